// The player's end of show, in a window on lavapipe (a process of its own: the program runs once
// per process).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/graph/project.h"
#include "fake_image_node.h"
#include "support/gpu/program_run.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {

// The player's show ends by itself past its last second: the loop ends as when the window is
// closed, and the program closes the same way (device idle, the closing report, every project
// saved, exit code 0), rather than ending the process from inside a frame.
TEST(Program, TheEndOfTheShowClosesAsClosingTheWindowDoes) {
  testpaths::TempDir assets;
  const std::string base = assets.str();
  std::filesystem::create_directories(assets.path / "projects/a");
  const ProgramHooks previousHooks = programHooksInstall({[](const std::string&, Scene* scene) -> EngineComponent* {
    static std::vector<Scene*> scenes;  // a scene player owns its scene for the run; so does the fake
    scenes.push_back(scene);
    return new FakeImageNode("Image");
  }});
  showEnded = false;
  const std::filesystem::path logPath = assets.path / "app_log.txt";
  // Frames 2 s apart from 90 s: the fourth, at 98 s, is past the end of the show (96 s).
  const ProgramRun run =
      runProgram({"-win", "-record", "-project", "a", "-assets", base}, logPath, 50, 90.0f, true, 2.0f);
  programHooksInstall(previousHooks);
  EXPECT_TRUE(showEnded);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.frames, 4);
  for (const char* file : {"graph.json", "variables.json"})
    EXPECT_TRUE(std::filesystem::exists(assets.path / "projects/a" / file)) << file;
  const std::string log = testpaths::read_file(logPath);
  EXPECT_NE(log.find("After the prewarm: 0 programs compiled, 0 pipelines created"), std::string::npos) << log;
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
  showEnded = false;
}

}  // namespace
