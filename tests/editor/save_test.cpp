// The editor's save handler for the graph: a graph file whose nodes were not all loaded is kept
// beside the new one instead of being written over.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "engine/core/data.h"
#include "engine/graph/graph.h"
#include "engine/graph/graph_fixtures.h"
#include "engine/graph/project.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/shared_gradients.h"

namespace {
using namespace fake;
namespace fs = std::filesystem;

class GraphSaveTest : public GraphTest {
 protected:
  fs::path folder() const { return assets.path / "projects" / "test"; }
  std::vector<fs::path> setAside() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder()))
      if (entry.path().filename().string().rfind("graph.json.broken-", 0) == 0) out.push_back(entry.path());
    return out;
  }
};

TEST_F(GraphSaveTest, AFileWithNodesThisBuildCannotCreateIsMovedAsideBeforeSaving) {
  // "Meshrenderer" is creatable here (a fake); "NoSuchNode" is in no table, "Invalid" is a marker.
  const std::string creatable = R"({"type": "Meshrenderer", "id": 1, "name": "kept"})";
  struct Case {
    const char* label;
    std::string extra;  // a second entry, or nothing
    bool movedAside;
  } cases[] = {
      {"every node loaded", "", false},
      {"unknown type", R"(, {"type": "NoSuchNode", "id": 2, "name": "lost"})", true},
      {"marker type", R"(, {"type": "Invalid", "id": 3, "name": "lost"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder());
    fs::create_directories(folder());
    const std::string original = "{\"components\": [" + creatable + c.extra + "]}";
    testpaths::write_file(folder() / "graph.json", original);
    clearComponents();
    ASSERT_TRUE(Graph::Load("projects/test/graph.json"));
    ASSERT_EQ(currentComponents->size(), 1u);

    ui_save_project_files();

    const std::vector<fs::path> aside = setAside();
    ASSERT_EQ(aside.size(), c.movedAside ? 1u : 0u);
    if (c.movedAside) {
      EXPECT_EQ(testpaths::read_file(aside[0]), original);
      EXPECT_TRUE(log.has("loaded in part")) << log.text();
    }
    // The new file holds what was loaded.
    const std::string saved = testpaths::read_file(folder() / "graph.json");
    EXPECT_NE(saved.find("\"kept\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"lost\""), std::string::npos) << saved;

    // Saving again keeps no second copy: the file now holds only nodes this build knows.
    ui_save_project_files();
    EXPECT_EQ(setAside().size(), aside.size());
  }
}

// The save handler writes the project's resources and the shared gradients into the global
// project's file without dropping the resources that file holds; a project whose file is the
// global one gets one file with both.
TEST_F(GraphSaveTest, ResourcesAndGradientsAreSavedWithoutLosingEitherPart) {
  auto* texture = add_texture_resource(currentResources, "tex", nullptr);
  texture->path = "images/tex.png";
  fs::create_directories(folder());
  Project global("global");
  Project* savedGlobal = globalProject;
  globalProject = &global;
  auto* gradient = new GradientResource("sky");
  gradient->gradient = new Gradient();
  gradient->gradient->keys = {GradientKey{1.0f, 0.0f, 0.0f, 1.0f, 0.5f}};
  ASSERT_TRUE(sharedGradientAdd(gradient));
  const fs::path globalFile = assets.path / "projects/global/resources.json";
  testpaths::write_file(globalFile, R"({"object_resources": [{"name": "m", "path": "m.lwo"}]})");
  ui_save_project_files();
  const std::string own = testpaths::read_file(folder() / "resources.json");
  EXPECT_NE(own.find("\"images/tex.png\""), std::string::npos) << own;
  EXPECT_EQ(own.find("gradient_resources"), std::string::npos) << own;
  const std::string shared = testpaths::read_file(globalFile);
  EXPECT_NE(shared.find("\"ff0000ff\""), std::string::npos) << shared;
  EXPECT_NE(shared.find("\"m.lwo\""), std::string::npos) << shared;

  // The project named like the global one: its file holds its resources and the gradients.
  const std::string savedPath = project->path;
  project->path = global.path;
  ui_save_project_files();
  const std::string both = testpaths::read_file(globalFile);
  EXPECT_NE(both.find("\"images/tex.png\""), std::string::npos) << both;
  EXPECT_NE(both.find("\"ff0000ff\""), std::string::npos) << both;
  project->path = savedPath;
  sharedGradientsRelease();
  globalProject = savedGlobal;
  // The resource managers never free their records: the test frees what it and the loads made.
  for (ResourceManager* manager : {currentResources, global.resources}) {
    for (auto& [name, record] : manager->resources) delete record;
    manager->resources.clear();
  }
  delete global.resources;
  delete global.components;
}

// Bundled assets have no folder for the shared gradients' project: a gradient made in the
// editor is saved into a folder made for it, with no failed save.
TEST_F(GraphSaveTest, GradientsAreSavedWhenTheGlobalProjectHasNoFolderYet) {
  fs::create_directories(folder());
  Project global("global");
  Project* savedGlobal = globalProject;
  globalProject = &global;
  auto* gradient = new GradientResource("dusk");
  gradient->gradient = new Gradient();
  gradient->gradient->keys = {GradientKey{0.0f, 0.0f, 1.0f, 1.0f, 0.25f}};
  ASSERT_TRUE(sharedGradientAdd(gradient));
  const fs::path globalFolder = assets.path / "projects/global";
  fs::remove_all(globalFolder);
  const int failuresBefore = dataSaveFailureCount();

  ui_save_project_files();

  EXPECT_EQ(dataSaveFailureCount(), failuresBefore);
  ASSERT_TRUE(fs::exists(globalFolder / "resources.json"));
  const std::string shared = testpaths::read_file(globalFolder / "resources.json");
  EXPECT_NE(shared.find("\"dusk\""), std::string::npos) << shared;
  EXPECT_NE(shared.find("\"0000ffff\""), std::string::npos) << shared;
  sharedGradientsRelease();
  globalProject = savedGlobal;
  delete global.resources;
  delete global.components;
}

}  // namespace
