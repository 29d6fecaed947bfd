// The depth-of-field post effect's passes (at full size: circle of confusion, then the gather of
// 32 or 16 taps; at half size: the prefilter, the half-size gather and the upsample) and the
// aberration's (every tap at full size, as under the full-cost switch, or the reduced default:
// each pixel's own taps, the long lines at half size) at the reference size (1920 x 1080), beside
// two plain full-screen passes of the same size measured in the same run and the same way (one
// draw into an rgba16f target that samples one texture, each in a profiler scope of its own). The
// renderer's depth is cleared to 0.5, which with the settings below puts every pixel at the
// largest blur. Every iteration waits for the device. Run from the repository root; the table
// goes to standard output.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/render_quality.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/image/postaberrationfx.h"
#include "fx/image/postdepthoffieldfx.h"
#include "gpu_setup.h"
#include "plain_pass.h"
#include "support/gpu/current_renderer.h"

namespace {
const char* kPlain[2] = {"Plain full-screen pass 1", "Plain full-screen pass 2"};

struct Bench {
  ShaderProgram* plain = nullptr;
  TextureDesc* source = nullptr;
  GFXAPI::Framebuffer* src = nullptr;
  GFXAPI::Framebuffer* dst = nullptr;
  postdepthoffieldfx* dof = nullptr;
  postaberrationfx* aberration = nullptr;
  bool ok = false;
};

GFXAPI::Framebuffer* target(const char* name) {
  GFXAPI::Framebuffer* fb = fbCreate(name);
  fbAttach(fb, FB_SLOT_COLOR0,
           txtCreate(name, TEXTURE_2D, (uint32_t)referenceWidth, (uint32_t)referenceHeight, IMAGE_TYPE_RGBA16F));
  setcurrent(fb);
  return fb;
}

Bench& bench() {
  static Bench b;
  static bool done = false;
  if (done) return b;
  done = true;
  if (!benchGpuUp("assets/shaders/post/single_pass_depth_of_field_main.fsh")) return b;
  referenceWidth = 1920;
  referenceHeight = 1080;
  deferredCreateGlobalTargets();
  deferredCreateSharedRecords();
  currentDeferredRenderer = deferredCreateTargets();
  deferredStartFrameTargets();
  DeferredRenderer* r = currentDeferredRenderer;
  r->camera.fov = 60;
  r->camera.nearPlane = 0.1f;
  r->camera.farPlane = 100;
  txtClearDepth(r->currentDepth()->id, 0.5f);  // linear depth 0.2: far from the focus at 50

  b.plain = shaderProgramFromText("bench plain full-screen pass", kFullScreenVertex, kSampleFragment, {});
  b.source =
      txtCreate("bench source", TEXTURE_2D, (uint32_t)referenceWidth, (uint32_t)referenceHeight, IMAGE_TYPE_RGBA16F);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  txtClearColor(b.source->id, grey);
  b.src = fbCreate("bench chain source");
  fbAttach(b.src, FB_SLOT_COLOR0, b.source);
  setcurrent(b.src);
  b.dst = target("bench chain destination");
  b.dof = static_cast<postdepthoffieldfx*>(postdepthoffieldfx::Create("DoF"));
  b.dof->focusPoint.value[0] = 0.5f;
  b.dof->focusScale.value[0] = 0.1f;
  b.aberration = static_cast<postaberrationfx*>(postaberrationfx::Create("Aberration"));
  b.ok = !b.plain->error && postDepthOfFieldProgram(0) && !postDepthOfFieldProgram(0)->error &&
         !postDepthOfFieldProgram(1)->error;
  return b;
}

// The step's passes, then two plain passes; waits and advances, which reads back the timings of
// the iteration kFramesInFlight advances earlier.
template <typename Step>
void iteration(Bench& b, Step* step) {
  cachedTexturesReleaseAll();
  step->Render(nullptr, b.src, b.dst, Renderer::Deferred, frameContextOfGlobals());
  for (const char* name : kPlain) {
    GpuProfilerScope timing(name);
    recordPlainPass(b.plain, b.source, b.dst);
  }
  vkDeviceWaitIdle(gfxDevice());
  gfxAdvanceFrame();
}

// Times the step's passes (the profiler scopes whose names start with `prefix`) beside the plain
// passes and prints the table under `title`.
template <typename Step>
void timePasses(benchmark::State& state, Bench& b, Step* step, const std::string& prefix, const std::string& title) {
  for (uint32_t i = 0; i < kFramesInFlight + 1; ++i) iteration(b, step);  // pipelines made, history filled
  std::map<std::string, std::pair<double, int>> rows;
  for (auto _ : state) {
    iteration(b, step);
    const GpuProfiler& profiler = gfxContext().profiler;
    for (int i = 0; i < profiler.resultCount; ++i)
      if (const char* name = profiler.results[i].name) {
        rows[name].first += double(profiler.results[i].duration);
        rows[name].second += 1;
      }
  }
  auto ms = [&](const std::string& name) {
    auto it = rows.find(name);
    return it == rows.end() || !it->second.second ? 0.0 : it->second.first / it->second.second / 1000.0;
  };
  const double plain = (ms(kPlain[0]) + ms(kPlain[1])) / 2;
  std::printf("\n%s at %d x %d (%zu iterations): GPU ms, and times one plain pass\n", title.c_str(), referenceWidth,
              referenceHeight, size_t(state.iterations()));
  double total = 0.0;
  for (const auto& [name, row] : rows) {
    if (name.rfind(prefix, 0) != 0) continue;
    total += ms(name);
    std::printf("  %-40s %9.3f ms %7.2f x\n", name.c_str(), ms(name), plain > 0 ? ms(name) / plain : 0.0);
  }
  for (const char* name : kPlain)
    std::printf("  %-40s %9.3f ms %7.2f x\n", name, ms(name), plain > 0 ? ms(name) / plain : 0.0);
  std::printf("  %-40s %9.3f ms %7.2f x\n", "all the step's passes", total, plain > 0 ? total / plain : 0.0);
  std::fflush(stdout);
  state.counters["plain_ms"] = plain;
  state.counters["step_ms"] = total;
  state.counters["step_x"] = plain > 0 ? total / plain : 0.0;
}

// Arguments: the gather's "Taps" (32 the full cost, 16 the default) and "Resolution Divisor" (1
// full size, 2 half size, 4 the default).
void BM_DepthOfFieldPasses(benchmark::State& state) {
  Bench& b = bench();
  REQUIRE_SETUP(b);
  b.dof->taps.value[0] = float(state.range(0));
  b.dof->resolutionDivisor.value[0] = float(state.range(1));
  timePasses(state, b, b.dof, "postdepthoffieldfx:",
             "Depth of field, " + std::to_string(state.range(0)) + " taps, divisor " + std::to_string(state.range(1)));
}
BENCHMARK(BM_DepthOfFieldPasses)
    ->Args({32, 1})
    ->Args({16, 1})
    ->Args({16, 2})
    ->Args({16, 4})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// Arguments: ten times "Strength" (the sample's 0.5 and 3), and 1 for the full cost (every tap of
// every pixel at full size) or 0 for the defaults.
void BM_AberrationPasses(benchmark::State& state) {
  Bench& b = bench();
  REQUIRE_SETUP(b);
  b.aberration->strength.value[0] = float(state.range(0)) / 10.0f;
  renderQuality.fullCost = state.range(1) != 0;
  timePasses(state, b, b.aberration, "postaberrationfx:",
             "Aberration, strength " + std::to_string(state.range(0) / 10.0) +
                 (state.range(1) ? ", full cost" : ", defaults"));
  renderQuality.fullCost = false;
}
BENCHMARK(BM_AberrationPasses)->ArgsProduct({{5, 30}, {1, 0}})->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
