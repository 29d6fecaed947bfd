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
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {

struct BinaryRun {
  int exitCode;
  std::string log;
  std::string err;  // standard error
};

// Runs the real binary in a fresh folder (its log lands there), after `env` (a prefix such as
// "env -u DISPLAY").
BinaryRun runBinary(const std::string& args, const std::string& env = "") {
  testpaths::TempDir dir;
  std::string cmd = "cd '" + dir.path.string() + "' && " + env + " '" DREVLIN_BINARY "' " + args +
                    " > /dev/null 2> err.txt";
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testpaths::read_file(dir.path / "app_log.txt"),
          testpaths::read_file(dir.path / "err.txt")};
}

// Command-line errors end the run with exit code 10 before any window opens, in the log under
// "main" and on standard error, which the player's console shows.
TEST(Program, CommandLineErrorsExitWith10OnStandardErrorToo) {
  struct Case {
    const char* args;
    std::string message;
  } cases[] = {
      {"-project", "-project param requires a value"},
      {"-win -project", "-project param requires a value"},
      {"-project a -assets", "-assets param requires a value"},
      // Names that would write into projects/ itself, or an option taken for a name.
      {"-project ''", "-project <>: a project name cannot be empty or \".\", nor contain \"/\", \"\\\" or \"..\""},
      {"-project .", "-project <.>: a project name cannot be empty or \".\", nor contain \"/\", \"\\\" or \"..\""},
      {"-project -assets .", "-project <-assets>: a project name cannot begin with \"-\" (is the name missing?)"},
      {"-project a -project ../x", "-project <../x>: a project name cannot be empty or \".\", nor contain \"/\", \"\\\" or \"..\""},
      // A name that is not UTF-8 would lose its timeline row at every save.
      {"-project \"$(printf 'caf\\351')\" -assets .", "-project <caf\\xE9>: a project name must be UTF-8 text"},
      {"-project \"$(printf 'a\\303')\"", "-project <a\\xC3>: a project name must be UTF-8 text"},
      {"-project Th\u00e9\u00e2tre -assets nowhere", "Asset folder <nowhere> does not exist"},  // UTF-8 is fine
      // An asset folder that is not there would play black and be created at close.
      {"-project a -assets ''", "-assets: the asset folder cannot be empty"},
      {"-project a -assets nowhere", "Asset folder <nowhere> does not exist"},
      {"-project a -assets err.txt", "Asset folder <err.txt> is not a folder"},
      {"-project a", "Asset folder <assets/> does not exist"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args);
    BinaryRun run = runBinary(c.args);
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_TRUE(logHas(run.log, "\x1b[31m", "main", c.message)) << run.log;
    EXPECT_EQ(run.err, c.message + "\n");
    EXPECT_EQ(run.log.find("Rendering Window"), std::string::npos);
  }
}

// Without a window nothing can be shown: the run ends with the code of a device that cannot be
// made (VK_ERROR_INITIALIZATION_FAILED, -3, seen as 253) and says so on standard error.
TEST(Program, AWindowThatCannotOpenEndsTheRun) {
  BinaryRun run = runBinary("-win -project a -assets .", "env -u DISPLAY -u WAYLAND_DISPLAY");
  EXPECT_EQ(run.exitCode, 253) << run.err;
  EXPECT_NE(run.err.find("The window could not be opened; nothing can be shown\n"), std::string::npos) << run.err;
}

// The player without an audio server cannot play the show to its music: exit code 10, and the
// reason on standard error as well as in the log (the player's console shows no log).
TEST(Program, APlayerWithoutAnAudioServerSaysWhyItEnds) {
  // The run ends at once with what start-up made still held: a sanitizer build is told not to
  // report that as leaked, which would change the exit code and add to standard error.
  BinaryRun run = runBinary("-win -project a -assets .",
                            "env PULSE_SERVER=unix:/nonexistent/native ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"");
  EXPECT_EQ(run.exitCode, 10) << run.err;
  EXPECT_EQ(run.err, "Failed to init bass!\n");
  EXPECT_TRUE(logHas(run.log, "\x1b[31m", "die", "Failed to init bass!")) << run.log;
}

// The player with two projects: both drawn as layers, the last one presented, every project
// saved at close (its timeline left as it was, resources whose files are missing kept). Project
// b's folder is taken by a file, so its files cannot be saved: each failure is printed on
// standard error and the exit code says that something was not saved.
TEST(Program, PlayerRunsTwoLayersPresentsAndSavesOnClose) {
  testpaths::TempDir assets;
  std::string base = assets.str();
  std::filesystem::create_directories(assets.path / "projects");
  testpaths::write_file(assets.path / "projects/b", "a file, not a folder");
  // What a save killed before its rename left: removed at start-up.
  std::filesystem::create_directories(assets.path / "projects/a/backup_202401011200");
  for (const char* leftover : {"projects/a/graph.json.tmp-q7Rk2z", "projects/a/backup_202401011200/graph.json.tmp-0aB9cD"})
    testpaths::write_file(assets.path / leftover, "{\"partial");
  // The player changes nothing in a timeline, so it leaves the file as it was, switches and
  // cursor included.
  const std::string timeline = R"({
  "global": {
    "audio_track_name": "",
    "auto_keyframe_enabled": false,
    "export_time_to_global": false,
    "export_variables": false,
    "frame_current": 1234,
    "frame_end": 26300,
    "frame_start": 0,
    "loop_enabled": false,
    "loop_end": 0,
    "loop_start": 0,
    "preview_selected_layer": false,
    "view_frame_range": 1.25,
    "view_frame_start": 0
  },
  "projects": [
    {
      "name": "a",
      "ranges": [
        {
          "frame_end": 26300,
          "frame_start": 0
        }
      ]
    }
  ]
})";
  testpaths::write_file(assets.path / "projects/a/sequencer.json", timeline);
  // Assets missing for this run keep their entries in the resources file written at close.
  const std::string resources = R"({
    "envmap_resources": [
        {
            "name": "sky",
            "path": "env/on_a_missing_disk.hdr"
        }
    ],
    "object_resources": [
        {
            "name": "ship",
            "path": "objects/on_a_missing_disk.lwo"
        }
    ]
})";
  testpaths::write_file(assets.path / "projects/a/resources.json", resources);

  // The default graph of each project gets a node that clears its image to a colour.
  const ProgramHooks previousHooks = programHooksInstall({[](const std::string&, Scene* scene) -> EngineComponent* {
    static std::vector<Scene*> scenes;  // a scene player owns its scene for the run; so does the fake
    scenes.push_back(scene);
    bool first = FakeImageNode::all.empty();
    float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) FakeImageNode::nextColor[i] = first ? red[i] : green[i];
    return new FakeImageNode("Image");
  }});
  const std::filesystem::path logPath = assets.path / "app_log.txt";
  const ProgramRun run =
      runProgram({"-win", "-record", "-project", "a", "-project", "b", "-assets", base}, logPath, 4, 0.0f, true);
  programHooksInstall(previousHooks);
  const std::string& err = run.err;
  EXPECT_EQ(run.code, kExitNotSaved);
  EXPECT_GE(run.frames, 4);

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
  for (const char* file : {"graph.json", "variables.json"}) {
    EXPECT_TRUE(std::filesystem::exists(assets.path / "projects/a" / file)) << file;
    EXPECT_NE(err.find("Not saved: " + base + "projects/b/" + file + ": Not a directory\n"), std::string::npos)
        << err;
  }
  EXPECT_EQ(testpaths::read_file(assets.path / "projects/b"), "a file, not a folder");
  const std::string log = testpaths::read_file(logPath);
  for (const char* leftover : {"projects/a/graph.json.tmp-q7Rk2z", "projects/a/backup_202401011200/graph.json.tmp-0aB9cD"}) {
    EXPECT_FALSE(std::filesystem::exists(assets.path / leftover)) << leftover;
    EXPECT_NE(log.find("Removed <" + base + leftover + ">, left by a save that did not finish"), std::string::npos)
        << leftover;
  }
  EXPECT_EQ(testpaths::read_file(assets.path / "projects/a/sequencer.json"), timeline);
  EXPECT_EQ(testpaths::read_file(assets.path / "projects/a/resources.json"), resources);
  EXPECT_EQ(err.find("sequencer.json"), std::string::npos) << err;
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
}

}  // namespace
