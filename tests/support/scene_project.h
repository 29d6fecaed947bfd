#pragma once
// Project files on disk for tests that run the program on a small project: project "a" whose
// resources load a glTF scene on start-up, and what every file below a folder holds.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/test_paths.h"

namespace sceneproject {

// Writes project "a" under `assets`: its resources file loading the scene "scene"
// (projects/a/scene.gltf, its binary buffer beside it) on start-up, and the global project's
// gradients (one, "sky"). The project's other files are the caller's. Answers the project's folder.
inline std::filesystem::path writeProjectA(const std::filesystem::path& assets) {
  namespace fs = std::filesystem;
  using json = nlohmann::json;
  const fs::path project = assets / "projects/a";
  fs::create_directories(project);
  fs::create_directories(assets / "projects/global");
  const fs::path gltf = testpaths::data_dir() / "scene/gltf";
  json scene = json::parse(testpaths::read_file(gltf / "uri.gltf"));
  scene["buffers"][0]["uri"] = "scene.bin";
  scene.erase("images");
  testpaths::write_file(project / "scene.gltf", scene.dump(1));
  fs::copy_file(gltf / "uri.bin", project / "scene.bin");
  testpaths::write_file(
      project / "resources.json",
      json{{"scene_uri_resources",
            json::array({{{"load_on_startup", true}, {"name", "scene"}, {"path", "projects/a/scene.gltf"}}})}}
          .dump(4));
  testpaths::write_file(assets / "projects/global/resources.json",
                        R"({"gradient_resources": [{"name": "sky", "interpolation": 1}]})");
  return project;
}

// A regular file's bytes as a folder's state records them: `root` and the file's name relative
// to it.
using FileContents = std::function<std::string(const std::filesystem::path& root, const std::string& name)>;

// What each file below `root` is, by its name relative to `root`: "file: " and its contents
// (`contents`, its bytes when none is given), "fifo", "folder" or "other". Links are not followed.
inline std::map<std::string, std::string> folderState(const std::filesystem::path& root,
                                                      const FileContents& contents = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    const fs::file_status status = it->symlink_status();
    if (status.type() == fs::file_type::regular)
      state[name] = "file: " + (contents ? contents(root, name) : testpaths::read_file(it->path()));
    else if (status.type() == fs::file_type::fifo) state[name] = "fifo";
    else if (status.type() == fs::file_type::directory) state[name] = "folder";
    else state[name] = "other";
  }
  return state;
}

}  // namespace sceneproject
