// Start-up of the player on the sample show (the README's play command: projects "titles" and
// "sample", frame-number time) to its first presented frame, beside vkcube in the same run.
//   - the player: each run a process of its own (forked before any GPU work), timed from before
//     appMain to the start of its second frame, when the first has been handed to the
//     presentation engine; the process then ends at once (no save). Twice: with an empty shader
//     cache (a new user's first start) and with the cache the previous runs filled;
//   - vkcube --c 1: process start to exit (its start-up, one presented frame and its teardown).
// Both need a display (run under xvfb-run) and use the Vulkan driver bench/run selects. The
// sample's assets are read from "assets/" under the working directory (bench/run runs from the
// repository); the shader cache and the log go to a temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool haveDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no display: run under xvfb-run");
  return false;
}

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("drevlin_bench_startup_" + std::to_string(getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

// Runs the player in a child process; gives the seconds to its first presented frame (negative
// when it failed) and the milliseconds its log gives for ProjectLoading.
double playerToFirstFrame(const fs::path& shaderCache, const fs::path& workDir, double& loadingMs) {
  const std::string assets = fs::absolute("assets").string() + "/";
  int fds[2];
  if (pipe(fds) != 0) return -1.0;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (chdir(workDir.c_str()) != 0) _exit(2);
    const int out = fds[1];
    int frames = 0;
    frameTimeOverride = [out, start, &frames] {
      if (++frames == 2) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (write(out, &seconds, sizeof seconds) != sizeof seconds) _exit(3);
        _exit(0);
      }
      return 1.0f + float(frames) / 60.0f;
    };
    std::vector<std::string> words = {"drevlin",  "-assets", assets,    "-project",    "titles",
                                      "-project", "sample",  "-record", "-shader_tmp", shaderCache.string()};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    appMain(int(words.size()), argv.data());
    _exit(4);  // the loop ended before a second frame
  }
  close(fds[1]);
  double seconds = -1.0;
  if (pid < 0 || read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1.0;
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  std::ifstream log(workDir / "app_log.txt");
  std::stringstream text;
  text << log.rdbuf();
  const std::string s = text.str();
  const size_t at = s.find("ProjectLoading : ");
  loadingMs = at == std::string::npos ? -1.0 : std::atof(s.c_str() + at + 17);
  return seconds;
}

void runPlayer(benchmark::State& state, bool warmCache) {
  if (!haveDisplay(state)) return;
  const fs::path cache = scratch("warm_cache");
  if (warmCache) {
    double ms = 0;
    if (playerToFirstFrame(cache, scratch("warming"), ms) < 0) state.SkipWithError("the player did not start");
  }
  double loading = 0.0;
  int run = 0;
  for (auto _ : state) {
    const fs::path own = warmCache ? cache : scratch("cold_cache_" + std::to_string(run));
    double ms = 0;
    const double seconds = playerToFirstFrame(own, scratch("run_" + std::to_string(run++)), ms);
    if (seconds < 0) {
      state.SkipWithError("the player did not reach its second frame");
      break;
    }
    loading += ms;
    state.SetIterationTime(seconds);
  }
  if (run) state.counters["ProjectLoading_ms"] = loading / run;
}

void BM_PlayerFirstFrameEmptyShaderCache(benchmark::State& state) { runPlayer(state, false); }
BENCHMARK(BM_PlayerFirstFrameEmptyShaderCache)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_PlayerFirstFrameWarmShaderCache(benchmark::State& state) { runPlayer(state, true); }
BENCHMARK(BM_PlayerFirstFrameWarmShaderCache)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VkcubeOneFrame(benchmark::State& state) {
  if (!haveDisplay(state)) return;
  const char* const binary = "/usr/bin/vkcube";
  if (access(binary, X_OK) != 0) {
    state.SkipWithError("vkcube is not installed (package vulkan-tools)");
    return;
  }
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    char arg0[] = "vkcube", arg1[] = "--c", arg2[] = "1";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, binary, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("vkcube failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_VkcubeOneFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
