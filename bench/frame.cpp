// The bundled sample show's frame at the reference size (1920 x 1080), its two projects loaded and
// prewarmed the way the player loads them: the GPU time of each pass of the frame (the profiler's
// scopes, named as the passes) and of the whole frame, beside a plain full-screen pass of the same
// size measured in the same run and the same way (one draw into an rgba16f target that samples one
// texture, in a profiler scope of its own after each frame). Every frame waits for the device, so
// the wall time of an iteration is the frame's CPU and GPU time. The second benchmark is the same
// frame with the composite reading every input (the program before its variants), for comparison.
// Run from the repository root; the table goes to standard output.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/cmdline.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "pass_times.h"
#include "plain_pass.h"
#include "support/gpu/program_run.h"

namespace {
const char* kPlainPass = "Plain full-screen pass";

struct Show {
  ShaderProgram* plain = nullptr;
  TextureDesc* source = nullptr;
  GFXAPI::Framebuffer* target = nullptr;
  float time = 2.0f;  // both layers of the timeline are on
  bool ok = false;
};

Show& show() {
  static Show s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!std::filesystem::exists("assets/projects/sample/graph.json")) return s;
  consoleLogging = false;
  static char a0[] = "drevlin", a1[] = "-project", a2[] = "titles", a3[] = "-project", a4[] = "sample",
              a5[] = "-record";
  static char* argv[] = {a0, a1, a2, a3, a4, a5};
  cmdlineSet(6, argv);
  SetupVulkan(VulkanSetupOptions{});
  grdPipelinesInstall();
  dataSetBasePath("assets/");
  shaderResetCacheFolder();
  loadProjectsAsThePlayerDoes({"titles", "sample"});
  prewarm();

  s.plain = shaderProgramFromText("bench plain full-screen pass", kFullScreenVertex, kSampleFragment, {});
  s.source = txtCreate("bench plain source", TEXTURE_2D, (uint32_t)referenceWidth, (uint32_t)referenceHeight,
                       IMAGE_TYPE_RGBA16F);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  txtClearColor(s.source->id, grey);
  s.target = fbCreate("bench plain target");
  fbAttach(s.target, FB_SLOT_COLOR0,
           txtCreate("bench plain target", TEXTURE_2D, (uint32_t)referenceWidth, (uint32_t)referenceHeight,
                     IMAGE_TYPE_RGBA16F));
  s.ok = !s.plain->error;
  return s;
}

// One frame of the show, then the plain pass; waits and advances, which reads back the timings
// of the frame kFramesInFlight advances earlier.
void frame(Show& s) {
  RenderFrame(s.time, false);
  s.time += 1.0f / 60.0f;
  {
    GpuProfilerScope timing(kPlainPass);
    recordPlainPass(s.plain, s.source, s.target);
  }
  vkDeviceWaitIdle(gfxDevice());
  gfxAdvanceFrame();
}

void runFrames(benchmark::State& state, const char* title) {
  Show& s = show();
  REQUIRE_SETUP(s);
  for (uint32_t i = 0; i < kFramesInFlight + 1; ++i) frame(s);  // variants built, history filled
  PassTimes times;
  for (auto _ : state) {
    frame(s);
    times.Add();
  }
  auto average = [&](const char* name) { return times.Average(name); };
  const double plain = average(kPlainPass);
  std::printf("\n%s (%d x %d, %zu frames): GPU ms per frame, and times the plain pass\n", title, referenceWidth,
              referenceHeight, size_t(state.iterations()));
  times.Print(plain);
  state.counters["plain_ms"] = plain;
  state.counters["frame_ms"] = average("RenderFrame");
  state.counters["composite_x"] = plain > 0 ? average("Composite") / plain : 0.0;
  state.counters["lighting_x"] = plain > 0 ? average("Lighting") / plain : 0.0;
}

void BM_SampleShowFrame(benchmark::State& state) {
  compositeReadEveryInput(false);
  runFrames(state, "The sample show's frame");
}
BENCHMARK(BM_SampleShowFrame)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_SampleShowFrameCompositeReadingEveryInput(benchmark::State& state) {
  compositeReadEveryInput(true);
  runFrames(state, "The same frame, the composite reading every input");
  compositeReadEveryInput(false);
}
BENCHMARK(BM_SampleShowFrameCompositeReadingEveryInput)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
