// The from-depth texture generator's dispatch at the reference size (1920 x 1080, an r16f target)
// beside two plain compute passes that write every texel of the same target (plain_compute.h),
// measured in the same run and the same way (each in a GPU profiler scope of its own). The depth
// it reads is the renderer's, cleared to 0.5, as an image buffer rendered by a camera. Every
// iteration waits for the device. Run from the repository root; the table goes to standard output.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/image/texgenfromdepthfx.h"
#include "gpu_setup.h"
#include "plain_compute.h"
#include "support/gpu/current_renderer.h"

namespace {
const char* kPlain[2] = {"Plain compute pass 1", "Plain compute pass 2"};
const char* kFromDepth = "texgenfromdepthfx:Depth";

struct Bench {
  ResourceManager resources;
  ImageBufferResource* depthImage = nullptr;
  texgenfromdepthfx* node = nullptr;
  ShaderProgram* plain = nullptr;
  bool ok = false;
};

Bench& bench() {
  static Bench b;
  static bool done = false;
  if (done) return b;
  done = true;
  if (!std::filesystem::exists("bench/plain_compute.comp") || !benchGpuUp("assets/shaders/post/from_depth.comp"))
    return b;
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
  txtClearDepth(r->currentDepth()->id, 0.5f);

  currentResources = &b.resources;
  b.depthImage = new ImageBufferResource("Bench Depth", &r->camera);
  b.depthImage->depth = r->currentDepth();
  resInsert(currentResources, b.depthImage);
  b.node = static_cast<texgenfromdepthfx*>(texgenfromdepthfx::Create("Depth"));
  b.node->depthImage.text = "Bench Depth";
  b.node->depthMax.value[0] = 10.0f;
  b.plain = plainComputeProgram(b.node->target->type);
  b.ok = texgenfromdepthfx::Program() && !texgenfromdepthfx::Program()->error && !b.plain->error;
  return b;
}

// The generator's dispatch, then two plain passes over its target; waits and advances, which
// reads back the timings of the iteration kFramesInFlight advances earlier.
void iteration(Bench& b) {
  b.node->Generate(frameContextOfGlobals());
  for (const char* name : kPlain) plainComputeDispatch(b.plain, b.node->target, name);
  vkDeviceWaitIdle(gfxDevice());
  gfxAdvanceFrame();
}

void BM_FromDepthDispatch(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  for (uint32_t i = 0; i < kFramesInFlight + 1; ++i) iteration(b);  // pipelines made, history filled
  std::map<std::string, std::pair<double, int>> rows;
  for (auto _ : state) {
    iteration(b);
    const GpuProfiler& profiler = gfxContext().profiler;
    for (int i = 0; i < profiler.resultCount; ++i)
      if (const char* name = profiler.results[i].name) {
        rows[name].first += double(profiler.results[i].duration);
        rows[name].second += 1;
      }
  }
  auto ms = [&](const char* name) {
    auto it = rows.find(name);
    return it == rows.end() || !it->second.second ? 0.0 : it->second.first / it->second.second / 1000.0;
  };
  const double plain = (ms(kPlain[0]) + ms(kPlain[1])) / 2;
  std::printf("\nFrom-depth generator at %d x %d (%zu iterations): GPU ms, and times one plain compute pass\n",
              referenceWidth, referenceHeight, size_t(state.iterations()));
  for (const char* name : {kFromDepth, kPlain[0], kPlain[1]})
    std::printf("  %-36s %9.3f ms %7.2f x\n", name, ms(name), plain > 0 ? ms(name) / plain : 0.0);
  std::fflush(stdout);
  state.counters["plain_ms"] = plain;
  state.counters["from_depth_ms"] = ms(kFromDepth);
}
BENCHMARK(BM_FromDepthDispatch)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
