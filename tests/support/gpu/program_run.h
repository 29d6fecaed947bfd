#pragma once
// The program reached as its users reach it, for the tests that judge the picture it presents:
// - runProgram: appMain with a command line, in a window (under xvfb-run), the validation layer's
//   messenger on (its reports are collected by support/vulkan_validation.h), frame times set by
//   the test and the log in a file of the test's choosing;
// - loadProjectAsThePlayerDoes: one project loaded in this process the way start-up loads it, for
//   tests that render frames themselves without a window (loadProjectsAsThePlayerDoes: several,
//   as a show's timeline lists them); PlayerPrewarm: the prewarm the player draws before its
//   show, for those tests to run after loading.
// What was presented is then presentColorImage(); readRgb (draw_fixture.h) reads it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/indirect_builders.h"
#include "sequencer/sequencer.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

struct ProgramRun {
  int code = 0;     // what appMain returned
  int frames = 0;   // how many frames asked for their time
  std::string err;  // standard error, when it was captured
};

// Runs the program with `args` (the words after its name) until frame `frames`: frame n (from 1)
// is at `start` + n * `step` seconds (a 60 Hz display unless told), and the run is asked to end at
// frame `frames`. The log goes to `logPath` for the run.
// `onFrame`, when given, runs as each frame asks for its time, with the frame's number from 1.
// The editor ("-ui") renders its projects at editorRunRenderSize in its full-size window, unless
// the test chose a size (referenceSizeOverride): the windows and the "Renderer" image are the
// editor's own, only the scene costs less on lavapipe.
inline int editorRunRenderSize[2] = {480, 270};

inline ProgramRun runProgram(const std::vector<std::string>& args, const std::filesystem::path& logPath, int frames,
                             float start, bool captureStderr = false, float step = 1.0f / 60.0f,
                             std::function<void(int)> onFrame = nullptr) {
  // The program always opens a window (full-screen without "-win"); under ctest only a test that
  // holds the display (engine_test's WINDOW) may, or its window can cover another test's.
  if (std::getenv("DREVLIN_TEST_NO_DISPLAY_LOCK")) {
    ADD_FAILURE() << "this test opens the program's window: register it with WINDOW (cmake/Engine.cmake)";
    return ProgramRun{-1, 0, {}};
  }
  eglutVulkanExtras.validation = true;
  static VkDebugUtilsMessengerCreateInfoEXT messenger = validation_messenger_info();
  eglutVulkanExtras.messenger = &messenger;
  auto count = std::make_shared<int>(0);
  frameTimeOverride = [count, frames, start, step, onFrame] {
    if (++*count >= frames) quitRequested = true;
    if (onFrame) onFrame(*count);
    return start + float(*count) * step;
  };
  std::vector<std::string> words = {"drevlin"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const bool editor = std::find(args.begin(), args.end(), "-ui") != args.end() && referenceSizeOverride[0] <= 0;
  if (editor) referenceSizeOverride[0] = editorRunRenderSize[0], referenceSizeOverride[1] = editorRunRenderSize[1];

  ProgramRun run;
  log_reset(logPath.string().c_str());
  if (captureStderr) testing::internal::CaptureStderr();
  run.code = appMain(int(words.size()), argv.data());
  if (captureStderr) run.err = testing::internal::GetCapturedStderr();
  log_reset();
  run.frames = *count;
  if (editor) referenceSizeOverride[0] = referenceSizeOverride[1] = 0;
  return run;
}

// Takes every loaded project out of the project list, so that the next load meets none of them,
// and keeps it alive for the process without its renderer (nothing tears a loaded project down).
inline void leaveLoadedProjects() {
  static std::vector<Project*>* left = new std::vector<Project*>();
  for (Project* p : projectList) p->renderer = nullptr;
  left->insert(left->end(), projectList.begin(), projectList.end());
  projectList.clear();
}

// Creates the project `name` from the current asset folder, makes it current and loads it the way
// the program's start-up does; frames are then the test's to render.
inline Project* loadProjectAsThePlayerDoes(const std::string& name) {
  Project* project = projectCreate(name);
  projectList.push_back(project);
  projectMakeCurrent(project);
  deferredCreateGlobalTargets();  // prewarms the renderer's programs too
  engineInit();
  ProjectLoading();
  return project;
}

// The player's prewarm of the loaded projects (prewarm(): its frames at an eighth of the presented
// size, or of the reference size without one), after which the test's frames play as the show's
// do; the switches the prewarm sets for the player's show (variables written from the timeline,
// music sync, no hot reload) go back to what they were.
inline void prewarmAsThePlayer() {
  const bool exported = export_variables, synced = syncToAudio, hot = hotReloadEnabled;
  const bool timeline = sequencerGet().export_time_to_global;
  prewarm();
  export_variables = exported, syncToAudio = synced, hotReloadEnabled = hot;
  sequencerGet().export_time_to_global = timeline;
}

// For tests that share one loaded show across a process: the first call copies `assets` (the
// repository's folder) into a temporary folder kept for the process, since the loaded project
// reads from it, makes that the asset base, sets the reference size and loads `project` as the
// player does; later calls do nothing.
inline void loadShowCopyOnce(const std::filesystem::path& assets, const std::string& project, int width, int height) {
  static testpaths::TempDir* copy = nullptr;
  if (copy) return;
  copy = new testpaths::TempDir();
  referenceWidth = width;
  referenceHeight = height;
  std::filesystem::copy(assets, copy->path, std::filesystem::copy_options::recursive);
  dataSetBasePath(copy->str().c_str());
  loadProjectAsThePlayerDoes(project);
}

// The projects `names` (a show's timeline, in the order of its "-project" words) created and loaded
// the way the program's start-up loads them, the last one current; frames are then the caller's.
inline void loadProjectsAsThePlayerDoes(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    Project* project = projectCreate(name);
    projectList.push_back(project);
    projectMakeCurrent(project);
  }
  deferredCreateGlobalTargets();  // prewarms the renderer's programs too
  engineInit();
  ProjectLoading();
}

// The player's prewarm (prewarm(): each arrangement of the loaded projects' layers drawn once at
// up to an eighth of the reference size, its targets let go after), run when made; the frames
// after it then run with the switches as the player's "-record" run leaves them (tracks written
// into their variables, time from the frame, no reload, no music). The switches are put back as
// they were when it goes.
class PlayerPrewarm {
 public:
  PlayerPrewarm()
      : exportVariables(export_variables),
        audio(syncToAudio),
        timeToGlobal(sequencerGet().export_time_to_global),
        reload(hotReloadEnabled) {
    prewarm();
    syncToAudio = false;
    sequencerGet().export_time_to_global = false;
  }
  ~PlayerPrewarm() {
    export_variables = exportVariables;
    syncToAudio = audio;
    sequencerGet().export_time_to_global = timeToGlobal;
    hotReloadEnabled = reload;
  }
  PlayerPrewarm(const PlayerPrewarm&) = delete;
  PlayerPrewarm& operator=(const PlayerPrewarm&) = delete;

 private:
  bool exportVariables, audio, timeToGlobal, reload;
};
