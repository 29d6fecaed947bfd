// The player on a project whose files name a path outside the asset folder, one path a row:
// the path is refused with a message naming the file that names it and the path, nothing outside
// the asset folder is opened (watched with inotify), and a save of the file that named it does
// not write the path back (the file is moved aside with it, the saved file is without it).
// Paths whose ".." parts keep them inside the asset folder are read, and saved as spelled.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/scene/loaders/resources_file.h"
#include "engine/scene/resource_records.h"
#include "sequencer/sequencer.h"
#include "support/child_process.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/scene_project.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// A project "a" with a glTF scene (its buffer beside it) loaded on start-up, an empty graph and a
// timeline without music; the global project's gradients.
void writeProject(const fs::path& assets) {
  const fs::path project = sceneproject::writeProjectA(assets);
  testpaths::write_file(project / "graph.json", R"({"components": []})");
  testpaths::write_file(project / "sequencer.json", R"({"global": {"audio_track_name": "", "frame_current": 0,
      "frame_end": 1000, "loop_end": 0, "loop_start": 0}, "components": [],
      "projects": [{"name": "a", "ranges": [{"frame_start": 0, "frame_end": 1000}]}]})");
}

void editJson(const fs::path& file, const std::function<void(json&)>& edit) {
  json j = json::parse(testpaths::read_file(file));
  edit(j);
  testpaths::write_file(file, j.dump(2));
}

// Names `path` as a resources file entry of `key`.
std::function<void(const fs::path&)> resourceEntry(const char* key, const char* path) {
  return [key, path](const fs::path& assets) {
    editJson(assets / "projects/a/resources.json", [&](json& j) {
      json entry = {{"name", "outside"}, {"path", path}};
      if (std::string(key) == "scene_uri_resources") entry["load_on_startup"] = true;
      j[key].push_back(entry);
    });
  };
}

struct OutsideCase {
  const char* label;
  const char* file;  // the project file that names the path, under the asset folder
  const char* path;  // as the file names it
  std::function<void(const fs::path& assets)> point;
  bool savedBack;  // the file is saved by the editor: the path must not be written back
};

std::vector<OutsideCase> cases() {
  return {
      {"mesh", "projects/a/resources.json", "../outside/secret.lwo",
       resourceEntry("object_resources", "../outside/secret.lwo"), true},
      {"texture", "projects/a/resources.json", "../outside/secret.png",
       resourceEntry("texture_resources", "../outside/secret.png"), true},
      {"env map", "projects/a/resources.json", "../outside/secret.hdr",
       resourceEntry("envmap_resources", "../outside/secret.hdr"), true},
      {"glTF scene", "projects/a/resources.json", "projects/../../outside/secret.gltf",
       resourceEntry("scene_uri_resources", "projects/../../outside/secret.gltf"), true},
      {"glTF buffer", "projects/a/scene.gltf", "../../../outside/secret.bin",
       [](const fs::path& assets) {
         editJson(assets / "projects/a/scene.gltf",
                  [](json& j) { j["buffers"][0]["uri"] = "../../../outside/secret.bin"; });
       },
       false},
      {"glTF image", "projects/a/scene.gltf", "../../../outside/secret.png",
       [](const fs::path& assets) {
         editJson(assets / "projects/a/scene.gltf", [](json& j) {
           j["images"] = json::array({{{"uri", "../../../outside/secret.png"}}});
         });
       },
       false},
      {"music", "projects/a/sequencer.json", "../outside/secret.wav",
       [](const fs::path& assets) {
         editJson(assets / "projects/a/sequencer.json",
                  [](json& j) { j["global"]["audio_track_name"] = "../outside/secret.wav"; });
       },
       true},
  };
}

TEST(PathsOutsideTheAssets, AreRefusedByNameAndNeverOpened) {
  for (const OutsideCase& c : cases()) {
    SCOPED_TRACE(c.label);
    testpaths::TempDir root;
    const fs::path assets = root.path / "assets";
    const fs::path outside = root.path / "outside";
    fs::create_directories(outside);
    for (const char* name : {"secret.lwo", "secret.png", "secret.hdr", "secret.gltf", "secret.bin", "secret.wav"})
      testpaths::write_file(outside / name, "not for the player");
    writeProject(assets);
    c.point(assets);
    const std::string named = testpaths::read_file(assets / c.file);

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS), 0);

    const fs::path log = root.path / "log.txt";
    const int status = inChildProcess([&] {
      const ProgramRun run = runProgram({"-win", "-project", "a", "-assets", assets.string() + "/"}, log, 5, 0.0f);
      EXPECT_EQ(run.code, 0);
      EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
      // The editor's save of the project's resources and timeline.
      SaveResources(dataFullPath("projects/a/resources.json"));
      SequencerManager::Save(dataFullPath("projects/a/sequencer.json"));
    });
    EXPECT_EQ(status, 0);

    char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    close(watch);
    EXPECT_LE(got, 0) << "a file outside the asset folder was opened";

    const std::string text = testpaths::read_file(log);
    bool refused = false;
    for (size_t at = 0; !refused && (at = text.find("not inside the asset folder", at)) != std::string::npos; ++at) {
      const size_t begin = text.rfind('\n', at) + 1;
      const std::string line = text.substr(begin, text.find('\n', at) - begin);
      refused = line.find(fs::path(c.file).filename().string()) != std::string::npos &&
                line.find(c.path) != std::string::npos;
    }
    EXPECT_TRUE(refused) << "no line naming " << c.file << " and " << c.path << "\n" << text;

    if (c.savedBack) {
      EXPECT_EQ(testpaths::read_file(assets / c.file).find("outside/secret"), std::string::npos)
          << "the saved file names the path again";
      bool kept = false;
      for (const fs::directory_entry& e : fs::directory_iterator(assets / fs::path(c.file).parent_path()))
        if (e.path().filename().string().rfind(fs::path(c.file).filename().string() + ".broken-", 0) == 0)
          kept = testpaths::read_file(e.path()) == named;
      EXPECT_TRUE(kept) << "the file as it was is moved aside before the save";
    }
  }
}

// A texture and the start-up glTF scene named through ".." parts that stay inside: both load with
// no refusal, and the save at close writes the resources file back with the paths as spelled
// (nothing moved aside).
TEST(PathsThatStayInsideTheAssets, AreReadAndSavedAsSpelled) {
  testpaths::TempDir root;
  const fs::path assets = root.path / "assets";
  writeProject(assets);
  fs::copy_file(testpaths::data_dir() / "scene/gltf/uri.png", assets / "projects/a/tex.png");
  editJson(assets / "projects/a/resources.json", [](json& j) {
    j["scene_uri_resources"][0]["path"] = "projects/../projects/a/./scene.gltf";
    j["texture_resources"] = json::array({{{"name", "tex"}, {"path", "projects/a/../a/tex.png"}}});
  });
  const std::string named = testpaths::read_file(assets / "projects/a/resources.json");

  const fs::path log = root.path / "log.txt";
  const int status = inChildProcess([&] {
    const ProgramRun run = runProgram({"-win", "-project", "a", "-assets", assets.string() + "/"}, log, 5, 0.0f);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
    ASSERT_EQ(projectList.size(), 1u);
    const auto& loaded = projectList[0]->resources->resources;
    auto tex = loaded.find("tex");
    ASSERT_NE(tex, loaded.end());
    EXPECT_NE(static_cast<TextureResource*>(tex->second)->texture, nullptr) << "the texture was decoded";
    const bool sceneLoaded = std::any_of(loaded.begin(), loaded.end(), [](const auto& entry) {
      return entry.first.rfind("scene.gltf/", 0) == 0 && entry.second->type == ResourceType_Object;
    });
    EXPECT_TRUE(sceneLoaded) << "the scene's meshes were loaded";
  });
  EXPECT_EQ(status, 0);

  const std::string text = testpaths::read_file(log);
  EXPECT_EQ(text.find("not inside the asset folder"), std::string::npos) << text;
  const json saved = json::parse(testpaths::read_file(assets / "projects/a/resources.json"));
  EXPECT_EQ(saved, json::parse(named)) << "the save writes every entry back as the file spelled it";
  for (const fs::directory_entry& e : fs::directory_iterator(assets / "projects/a"))
    EXPECT_EQ(e.path().filename().string().find(".broken-"), std::string::npos) << e.path();
}

}  // namespace
