// The player on a project whose resources file names broken meshes and scenes (an empty file,
// bytes that make assimp assert, a file that crashes assimp's reader, a folder and a FIFO in
// place of a file, a glTF 1.0 file): each is refused with its path and reason, the sound ones
// load, and the player presents its frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "fake_image_node.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(PlayerWithBrokenMeshes, LoadsTheRestAndPresentsFrames) {
  testpaths::TempDir assets;
  const fs::path project = assets.path / "projects/a";
  const fs::path meshes = assets.path / "meshes";
  fs::create_directories(project);
  fs::create_directories(meshes);
  const fs::path data = testpaths::data_dir() / "scene";
  fs::copy_file(data / "lwo/two_layers.lwo", meshes / "good.lwo");
  fs::copy_file(data / "lwo/damaged.lwo", meshes / "damaged.lwo");
  fs::copy_file(data / "gltf/scene.gltf", meshes / "good.gltf");
  testpaths::write_file(meshes / "empty.lwo", "");
  testpaths::write_file(meshes / "indexarray.lwo", std::string("\0indexarray", 11));
  testpaths::write_file(meshes / "faces.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n");
  fs::create_directories(meshes / "folder.lwo");
  fs::create_directories(meshes / "folder.gltf");
  ASSERT_EQ(mkfifo((meshes / "fifo.lwo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((meshes / "fifo.gltf").c_str(), 0600), 0);
  json v1 = json::parse(testpaths::read_file(data / "gltf/scene.gltf"));
  v1["asset"]["version"] = "1.0";
  testpaths::write_file(meshes / "v1.gltf", v1.dump());

  const std::vector<std::string> broken = {"empty.lwo", "indexarray.lwo", "damaged.lwo", "faces.off",
                                           "folder.lwo", "fifo.lwo"};
  json objects = json::array({{{"name", "good"}, {"path", "meshes/good.lwo"}}});
  for (const std::string& name : broken) objects.push_back({{"name", name}, {"path", "meshes/" + name}});
  json scenes = json::array();
  for (const char* name : {"good.gltf", "folder.gltf", "fifo.gltf", "v1.gltf"})
    scenes.push_back({{"load_on_startup", true}, {"name", name}, {"path", std::string("meshes/") + name}});
  testpaths::write_file(project / "resources.json",
                        json{{"object_resources", objects}, {"scene_uri_resources", scenes}}.dump(4));

  const ProgramHooks previousHooks = programHooksInstall({[](const std::string&, Scene* scene) -> EngineComponent* {
    static std::vector<Scene*> scenes;  // a scene player owns its scene for the run; so does the fake
    scenes.push_back(scene);
    const float green[4] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) FakeImageNode::nextColor[i] = green[i];
    return new FakeImageNode("Image");
  }});
  const fs::path logPath = assets.path / "app_log.txt";
  const ProgramRun run =
      runProgram({"-win", "-record", "-project", "a", "-assets", assets.str()}, logPath, 4, 0.0f, true);
  programHooksInstall(previousHooks);
  const std::string& err = run.err;
  const std::string log = testpaths::read_file(logPath);

  EXPECT_GE(run.frames, 4);
  ASSERT_FALSE(FakeImageNode::all.empty());
  FakeImageNode* node = FakeImageNode::all.back();
  EXPECT_EQ(presentColorImage(), node->texture);
  const std::vector<uint8_t> pixels = gpu_read_texture(node->texture->id);
  ASSERT_GE(pixels.size(), 4u);
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[1], 255);

  // The sound mesh and scene are there; every broken one was refused with its path and reason.
  ASSERT_NE(node->project, nullptr);
  const auto& records = node->project->resources->resources;
  EXPECT_TRUE(records.count("good"));
  EXPECT_TRUE(records.count("good.gltf/mesh/0/left"));
  // The refusals reach standard error too (the player shows no log).
  EXPECT_NE(err.find("Mesh file <meshes/empty.lwo> refused: the file is empty\n"), std::string::npos) << err;
  EXPECT_NE(err.find("glTF 1.0 is not supported"), std::string::npos) << err;
  // A refused mesh keeps its record (path, no object), so the save writes its entry back.
  for (const std::string& name : broken) {
    auto it = records.find(name);
    ASSERT_NE(it, records.end()) << name;
    ASSERT_EQ(it->second->type, ResourceType_Object) << name;
    EXPECT_EQ(static_cast<ObjectResource*>(it->second)->object, nullptr) << name;
  }
  for (const char* line :
       {"Mesh file <meshes/empty.lwo> refused: the file is empty",
        "Mesh file <meshes/indexarray.lwo> refused: the imported scene has no root node",
        "Mesh file <meshes/damaged.lwo> refused: assimp crashed while reading it",
        "Mesh file <meshes/faces.off> refused: face 1 of mesh 0 has no index",
        "LoadFile: Failed to read a file: meshes/folder.lwo: Is a directory",
        "LoadFile: Failed to read a file: meshes/fifo.lwo: not a regular file",
        "meshes/folder.gltf>: the file cannot be read: Is a directory",
        "meshes/fifo.gltf>: the file cannot be read: not a regular file",
        "meshes/v1.gltf>: glTF 1.0 is not supported"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
}

}  // namespace
