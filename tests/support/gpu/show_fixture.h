#pragma once
// A DrawTest for the pictures a project file reaches (scene player, camera node, output node): its
// asset folder holds a copy of the repository's "shaders" and "internal" folders and is the asset
// base, the reference size is the test's own (the previous one comes back after), and the test
// writes its projects with the helpers below, then loads them as the player does (program_run.h).
// Tests that include it define DREVLIN_SOURCE_DIR (the repository's root).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "support/gpu/draw_fixture.h"
#include "support/test_paths.h"

class ShowTest : public DrawTest {
 protected:
  ShowTest(int width, int height) : width_(width), height_(height) {}

  void SetUp() override {
    DrawTest::SetUp();
    for (const char* folder : {"shaders", "internal"})
      std::filesystem::copy(
          repositoryAssets() / folder, assets.path / folder,
          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    savedWidth_ = referenceWidth, savedHeight_ = referenceHeight;
    referenceWidth = width_;
    referenceHeight = height_;
    dataSetBasePath(assets.str().c_str());
  }
  void TearDown() override {
    gpu_finish();
    // The projects this test loaded stay alive for the process (nothing here tears a loaded
    // project down) but leave the list, so the next test's load does not load them again.
    static std::vector<Project*>* finished = new std::vector<Project*>();
    finished->insert(finished->end(), projectList.begin(), projectList.end());
    projectList.clear();
    referenceWidth = savedWidth_, referenceHeight = savedHeight_;
    DrawTest::TearDown();
  }

  static std::filesystem::path repositoryAssets() { return std::filesystem::path(DREVLIN_SOURCE_DIR) / "assets"; }

  // The folder of project `name` in the asset folder, made when missing.
  std::filesystem::path projectFolder(const std::string& name) {
    const std::filesystem::path folder = assets.path / "projects" / name;
    std::filesystem::create_directories(folder);
    return folder;
  }
  // These files of the repository's sample project, copied into project `name`'s folder.
  void copySampleFiles(const std::string& name, std::initializer_list<const char*> files) {
    const std::filesystem::path folder = projectFolder(name);
    for (const char* file : files)
      std::filesystem::copy(repositoryAssets() / "projects" / "sample" / file, folder / file,
                            std::filesystem::copy_options::overwrite_existing);
  }
  // The sample scene's glTF (scene.gltf, scene.bin) in project `name`, loaded at start-up as the
  // scene resource `title`.
  void sampleSceneIn(const std::string& name, const std::string& title) {
    copySampleFiles(name, {"scene.gltf", "scene.bin"});
    testpaths::write_file(projectFolder(name) / "resources.json",
                          R"({"scene_uri_resources": [{"load_on_startup": true, "name": ")" + title +
                              R"(", "path": "projects/)" + name + R"(/scene.gltf"}]})");
  }
  // A sequencer file in which project `name` plays over the whole timeline.
  void wholeTimelineSequencer(const std::string& name) {
    testpaths::write_file(projectFolder(name) / "sequencer.json",
                          R"({"global": {"frame_current": 0, "frame_end": 100000, "frame_start": 0},
                             "projects": [{"name": ")" +
                              name + R"(", "ranges": [{"frame_end": 100000, "frame_start": 0}]}]})");
  }
  // Project "sample" holding the sample's scene, resources and variables, a sequencer over the
  // whole timeline and `graph` as its graph file.
  void writeSampleProject(const nlohmann::json& graph) {
    copySampleFiles("sample", {"scene.gltf", "scene.bin", "resources.json", "variables.json"});
    wholeTimelineSequencer("sample");
    testpaths::write_file(projectFolder("sample") / "graph.json", graph.dump(2));
  }

 private:
  int width_, height_;
  int savedWidth_ = 0, savedHeight_ = 0;
};
