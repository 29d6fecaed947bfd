// The whole show as the README's play command plays it (projects "titles" and "sample", loaded and
// prewarmed the way the player does) at 1280 x 720, at one time in each of its six sections: the
// frames per second, the GPU time of each pass of the frame (the profiler's scopes, named as the
// passes) and the engine's CPU share (the wall time of RenderFrame, which runs the graphs and
// records the frame, over the whole iteration), beside a plain full-screen pass of the same size
// measured in the same run and the same way (one draw into an rgba16f target that samples one
// texture, in a profiler scope of its own after each frame). The frame's figures are measured with
// only the frame and the plain pass timed, as the player draws; then as many frames again with
// every pass timed give the table of passes. Every iteration waits for the
// device, so its wall time is one frame's CPU and GPU time. The time advances by 1/60 s a frame
// from the section's time (by DREVLIN_BENCH_STEP seconds when set: the player's own steps); with
// DREVLIN_BENCH_STILL set it stays at the section's time, so every frame draws the same moment
// (nothing moves: what the frame's kept work saves on a still show).
// Run from the repository root; the tables go to standard output.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/core/cmdline.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/shaders/shader.h"
#include "gpu_setup.h"
#include "pass_times.h"
#include "plain_pass.h"
#include "support/gpu/program_run.h"

namespace {
const char* kPlainPass = "Plain full-screen pass";
constexpr int kWidth = 1280, kHeight = 720;

struct Show {
  ShaderProgram* plain = nullptr;
  TextureDesc* source = nullptr;
  GFXAPI::Framebuffer* target = nullptr;
  bool ok = false;
};

Show& show() {
  static Show s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!benchGpuUp("assets/projects/titles/graph.json") || !std::filesystem::exists("assets/projects/sample/graph.json"))
    return s;
  static char a0[] = "drevlin", a1[] = "-assets", a2[] = "assets/", a3[] = "-project", a4[] = "titles",
              a5[] = "-project", a6[] = "sample", a7[] = "-record";
  static char* argv[] = {a0, a1, a2, a3, a4, a5, a6, a7};
  cmdlineSet(8, argv);
  // Presented at 1280 x 720 and drawn at the render scale of it, as the player draws.
  referenceWidth = presentationWidth = kWidth;
  referenceHeight = presentationHeight = kHeight;
  loadProjectsAsThePlayerDoes({"titles", "sample"});
  prewarm();

  s.plain = shaderProgramFromText("bench plain full-screen pass", kFullScreenVertex, kSampleFragment, {});
  s.source = txtCreate("bench plain source", TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_RGBA16F);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  txtClearColor(s.source->id, grey);
  s.target = fbCreate("bench plain target");
  fbAttach(s.target, FB_SLOT_COLOR0, txtCreate("bench plain target", TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_RGBA16F));
  s.ok = !s.plain->error;
  return s;
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One frame of the show at `t`, then the plain pass; waits and advances, which reads back the
// timings of the frame kFramesInFlight advances earlier. Returns RenderFrame's wall time in ms.
double frame(Show& s, float t) {
  const Clock::time_point start = Clock::now();
  RenderFrame(t, false);
  const double engine = msSince(start);
  {
    GpuProfilerScope timing(kPlainPass);
    recordPlainPass(s.plain, s.source, s.target);
  }
  vkDeviceWaitIdle(gfxDevice());
  gfxAdvanceFrame();
  return engine;
}

// The time between two frames: 1/60 s, 0 with DREVLIN_BENCH_STILL set, or DREVLIN_BENCH_STEP
// seconds when set (the player's own steps on a slow device: 0.2 to 0.7 s).
float frameStep() {
  static const bool still = std::getenv("DREVLIN_BENCH_STILL") != nullptr;
  static const char* step = std::getenv("DREVLIN_BENCH_STEP");
  if (still) return 0.0f;
  const float seconds = step ? float(std::atof(step)) : 0.0f;
  return seconds > 0.0f ? seconds : 1.0f / 60.0f;
}

void BM_ShowFrame(benchmark::State& state) {
  Show& s = show();
  REQUIRE_SETUP(s);
  const float seconds = float(state.range(0));
  const float step = frameStep();
  float t = seconds;
  // First the frame as the player draws it, timed alone: a timestamp between two passes makes
  // the CPU driver finish the work queued before it, so timing every pass slows the frame.
  GpuProfilerSetTiming(GpuTiming::Frame);
  for (uint32_t i = 0; i < kFramesInFlight + 2; ++i, t += step) frame(s, t);  // variants built, history
  PassTimes times;
  double engineMs = 0, wallMs = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    engineMs += frame(s, t);
    wallMs += msSince(start);
    t += step;
    times.Add();
  }
  // Then as many frames with every pass timed, for where the time goes (the read-backs of the
  // first frames after the switch are still those of frames timed alone).
  GpuProfilerSetTiming(GpuTiming::Passes);
  for (uint32_t i = 0; i < kFramesInFlight; ++i, t += step) frame(s, t);
  PassTimes passes;
  for (int64_t i = 0; i < state.iterations(); ++i, t += step) {
    frame(s, t);
    passes.Add();
  }
  const double frames = double(state.iterations());
  const double plain = times.Average(kPlainPass);
  const double gpuFrame = times.Average("RenderFrame");
  const double frameMs = wallMs / frames;
  std::printf(
      "\nThe show at %.0f s (%d x %d, %.0f frames): %.1f frames per second, %.2f ms a frame, engine CPU %.2f ms "
      "(%.0f %%)\nGPU frame %.3f ms, %.2f x the plain pass (%.3f ms), worst %.3f ms, %.2f x\n",
      double(seconds), kWidth, kHeight, frames, frameMs > 0 ? 1000.0 / frameMs : 0.0, frameMs, engineMs / frames,
      frameMs > 0 ? 100.0 * engineMs / wallMs : 0.0, gpuFrame, plain > 0 ? gpuFrame / plain : 0.0, plain,
      times.Most("RenderFrame"), plain > 0 ? times.Most("RenderFrame") / plain : 0.0);
  const double passesPlain = passes.Average(kPlainPass);
  std::printf(
      "GPU ms per frame of each pass with every pass timed (the timestamps slow the frame), and times the "
      "plain pass:\n");
  passes.Print(passesPlain);
  state.counters["fps"] = frameMs > 0 ? 1000.0 / frameMs : 0.0;
  state.counters["cpu_share"] = wallMs > 0 ? engineMs / wallMs : 0.0;
  state.counters["plain_ms"] = plain;
  state.counters["gpu_frame_ms"] = gpuFrame;
  state.counters["gpu_frame_x"] = plain > 0 ? gpuFrame / plain : 0.0;
  state.counters["timed_passes_frame_x"] = passesPlain > 0 ? passes.Average("RenderFrame") / passesPlain : 0.0;
}
// Frames measured at each time: 20, or DREVLIN_BENCH_FRAMES when set (a shorter run on a busy
// machine).
int measuredFrames() {
  const char* text = std::getenv("DREVLIN_BENCH_FRAMES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 20;
}

// One time in each section: intro, A, B, break, drop, outro.
BENCHMARK(BM_ShowFrame)
    ->Arg(8)
    ->Arg(24)
    ->Arg(40)
    ->Arg(56)
    ->Arg(72)
    ->Arg(88)
    ->Iterations(measuredFrames())
    ->Unit(benchmark::kMillisecond);

}  // namespace
