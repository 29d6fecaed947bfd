// Launch and frame of the editor against those of the player, on the same sample show in the
// same run (the frames: see meanFrame below). The launches:
//   - the editor ("-ui -win"): from before appMain to its FirstEditorFrame marker, the moment its
//     first frame with the user interface was handed to the presentation engine;
//   - the player ("-win -record"): from before appMain to the start of its second frame, when the
//     first has been handed to the presentation engine (as bench/startup.cpp times it).
// Each run is a process of its own (forked before any GPU work) that ends at once (no save), on a
// copy of the sample's projects ("titles" and "sample", as the README's play command) with a
// shader cache the first run filled, so both are timed with a warm cache. Needs a display (run
// under xvfb-run) and the Vulkan driver bench/run selects; "assets/" is read under the working
// directory (bench/run runs from the repository).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/launch_marker.h"
#include "app/program.h"
#include "editor/editor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("drevlin_bench_editor_launch_" + std::to_string(getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

// The assets copied once per process: the editor may write its files at exit, never into the
// repository.
const fs::path& assetsCopy() {
  static const fs::path copy = [] {
    const fs::path to = scratch("assets");
    fs::copy(fs::absolute("assets"), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return to;
  }();
  return copy;
}

// The frame of each, in the same run: the mean wall time of a frame over frames 61 to 180 of a
// run of each (the editor with every window open: the event log, GPU queries, "Help" and
// "Graph Render Passes" switched on besides those always drawn), measured the same way.
constexpr int kFirstTimedFrame = 60, kTimedFrames = 120;

// Set in the child: where to write the seconds, and since when.
int resultPipe = -1;
Clock::time_point launchedAt;

void reportAndLeave() {
  const double seconds = std::chrono::duration<double>(Clock::now() - launchedAt).count();
  if (write(resultPipe, &seconds, sizeof seconds) != sizeof seconds) _exit(3);
  _exit(0);
}

// Runs the program with `editor` or as the player in a child process started at `start`, in the
// scratch folder `workName`, after `prepare` (run in the child) has set the frame hooks that
// report the seconds through reportAndLeave; those seconds, negative when it did not get there.
double runChild(bool editor, const fs::path& shaderCache, const std::string& workName, Clock::time_point start,
                const std::function<void()>& prepare) {
  int fds[2];
  if (pipe(fds) != 0) return -1.0;
  const fs::path work = scratch(workName);
  const std::string assets = assetsCopy().string() + "/";  // copied before the child changes folder
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (chdir(work.c_str()) != 0) _exit(2);
    resultPipe = fds[1];
    launchedAt = start;
    prepare();
    std::vector<std::string> words = {"drevlin",  "-assets", assets, "-project",    "titles",
                                      "-project", "sample",  "-win", "-shader_tmp", shaderCache.string()};
    words.push_back(editor ? "-ui" : "-record");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    appMain(int(words.size()), argv.data());
    _exit(4);  // the loop ended before the seconds were reported
  }
  close(fds[1]);
  double seconds = -1.0;
  if (pid < 0 || read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1.0;
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return seconds;
}

// The seconds from launch to the first presented frame (the editor's first frame with `editor`).
double launchToFirstFrame(bool editor, const fs::path& shaderCache) {
  assetsCopy();  // made before the clock starts
  return runChild(editor, shaderCache, editor ? "editor" : "player", Clock::now(), [editor] {
    static int frames = 0;
    if (editor) {
      eglutFirstEditorFrameMarker = reportAndLeave;
      frameTimeOverride = [] { return 1.0f + float(++frames) / 60.0f; };
    } else {
      frameTimeOverride = [] {
        if (++frames == 2) reportAndLeave();
        return 1.0f + float(frames) / 60.0f;
      };
    }
  });
}

// The mean seconds of one frame once the run has settled.
double meanFrame(bool editor, const fs::path& shaderCache) {
  return runChild(editor, shaderCache, editor ? "editor_frames" : "player_frames", Clock::now(), [editor] {
    static int frames = 0;
    frameTimeOverride = [editor] {
      ++frames;
      if (editor)
        uiState().showEventLog = uiState().showGpuQueries = uiState().showHelp = uiState().showGraphProcessing = true;
      if (frames == kFirstTimedFrame) launchedAt = Clock::now();
      if (frames == kFirstTimedFrame + kTimedFrames) {
        const double seconds = std::chrono::duration<double>(Clock::now() - launchedAt).count() / kTimedFrames;
        if (write(resultPipe, &seconds, sizeof seconds) != sizeof seconds) _exit(3);
        _exit(0);
      }
      return 1.0f + float(frames) / 60.0f;
    };
  });
}

// The shader cache both are timed with, filled by one run of each first.
const fs::path& warmCache() {
  static const fs::path cache = [] {
    const fs::path dir = scratch("shader_cache");
    launchToFirstFrame(false, dir);
    launchToFirstFrame(true, dir);
    return dir;
  }();
  return cache;
}

// Times `measure` once an iteration, on the shader cache both are timed with; `failure` when it
// does not report.
void timed(benchmark::State& state, bool editor, double (*measure)(bool, const fs::path&), const char* failure) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const fs::path& cache = warmCache();
  for (auto _ : state) {
    const double seconds = measure(editor, cache);
    if (seconds < 0) {
      state.SkipWithError(failure);
      break;
    }
    state.SetIterationTime(seconds);
  }
}

void launch(benchmark::State& state, bool editor) {
  timed(state, editor, launchToFirstFrame,
        editor ? "the editor did not show its first frame" : "the player did not show its first frame");
}

// The reference: the player's launch on the same sample.
void BM_PlayerLaunchToFirstFrame(benchmark::State& state) { launch(state, false); }
BENCHMARK(BM_PlayerLaunchToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_EditorLaunchToFirstEditorFrame(benchmark::State& state) { launch(state, true); }
BENCHMARK(BM_EditorLaunchToFirstEditorFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void frame(benchmark::State& state, bool editor) {
  timed(state, editor, meanFrame, "the run ended before its frames were timed");
}

// The reference: the player's frame on the same show.
void BM_PlayerFrame(benchmark::State& state) { frame(state, false); }
BENCHMARK(BM_PlayerFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_EditorFrameEveryWindowOpen(benchmark::State& state) { frame(state, true); }
BENCHMARK(BM_EditorFrameEveryWindowOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
