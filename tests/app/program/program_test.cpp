// The program as a whole: command-line failures of the real binary, and a full player run in a
// window on lavapipe with two projects, closed after a few frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "fake_image_node.h"
#include "support/gpu_fixture.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {

struct BinaryRun {
  int exitCode;
  std::string log;
};

// Runs the real binary in a fresh folder (its log lands there).
BinaryRun runBinary(const std::string& args) {
  testpaths::TempDir dir;
  std::string cmd = "cd '" + dir.path.string() + "' && '" DREVLIN_BINARY "' " + args + " > /dev/null 2>&1";
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testpaths::read_file(dir.path / "app_log.txt")};
}

TEST(Program, OptionsWithoutTheirValueExitWith10) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"-project", "\x1b[31m[main : "},
      {"-win -project", "-project param requires a value"},
      {"-project a -assets", "-assets param requires a value"},
  };
  for (auto& c : cases) {
    BinaryRun run = runBinary(c.args);
    EXPECT_EQ(run.exitCode, 10) << c.args;
    EXPECT_NE(run.log.find(c.message), std::string::npos)
        << c.args << "\n" << run.log;
  }
}

TEST(Program, PlayerRunsTwoLayersPresentsAndSavesOnClose) {
  testpaths::TempDir assets;
  std::string base = assets.str();
  std::filesystem::create_directories(assets.path / "projects");

  // The default graph of each project gets a node that clears its image to a colour.
  createScenePlayer = [](const std::string&, Scene* scene) -> EngineComponent* {
    static std::vector<Scene*> scenes;  // a scene player owns its scene for the run; so does the fake
    scenes.push_back(scene);
    bool first = FakeImageNode::all.empty();
    float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) FakeImageNode::nextColor[i] = first ? red[i] : green[i];
    return new FakeImageNode("Image");
  };
  eglutVulkanExtras.validation = true;
  static VkDebugUtilsMessengerCreateInfoEXT messenger = validation_messenger_info();
  eglutVulkanExtras.messenger = &messenger;

  static int frames = 0;
  frameTimeOverride = [] {
    if (++frames >= 4) quitRequested = true;
    return float(frames) / 60.0f;
  };
  std::string logPath = (assets.path / "app_log.txt").string();
  log_reset(logPath.c_str());
  const char* argv[] = {"drevlin", "-win", "-record", "-project", "a", "-project", "b", "-assets", base.c_str()};
  int code = appMain(9, const_cast<char**>(argv));
  log_reset();
  EXPECT_EQ(code, 0);
  EXPECT_GE(frames, 4);

  ASSERT_EQ(FakeImageNode::all.size(), 2u);
  FakeImageNode* a = FakeImageNode::all[0];
  FakeImageNode* b = FakeImageNode::all[1];
  EXPECT_EQ(b->project, currentProject);
  // The presented image is b's green one; b saw a's records of the same frame.
  EXPECT_EQ(presentColorImage(), b->texture);
  std::vector<uint8_t> pixels = gpu_read_texture(b->texture->id);
  ASSERT_GE(pixels.size(), 4u);
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[1], 255);
  EXPECT_TRUE(b->project->resources->resources.count("layer/a/color"));
  EXPECT_EQ(static_cast<TextureResource*>(b->project->resources->resources["layer/a/color"])->texture, a->texture);

  // Closing ran every save handler for every project.
  for (const char* p : {"a", "b"}) {
    EXPECT_TRUE(std::filesystem::exists(assets.path / "projects" / p / "graph.json")) << p;
    EXPECT_TRUE(std::filesystem::exists(assets.path / "projects" / p / "variables.json")) << p;
  }
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
}

}  // namespace
