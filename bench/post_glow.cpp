// GPU time of the glow post effect's chain step at the reference size (1920 x 1080): three blur
// passes at half size and the merge, as the image output node calls it; and of the tonemap step;
// each beside a plain full-screen pass of the same size timed in the same iterations (one draw into
// an rgba16f target that samples one texture). The source is an HDR picture with bright points.
// Each recording is submitted and waited for, so on lavapipe the wall time is the GPU time.
// Run from the repository root.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/core/log.h"
#include "engine/graph/cvar.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/image/postglowfx.h"
#include "fx/image/posttonemapfx.h"
#include "gpu_setup.h"
#include "plain_pass.h"
#include "support/gpu/current_renderer.h"

namespace {
constexpr uint32_t kWidth = 1920, kHeight = 1080;

struct Setup {
  ShaderProgram* sample = nullptr;
  TextureDesc* source = nullptr;
  TextureDesc* destination = nullptr;
  GFXAPI::Framebuffer* sourceFb = nullptr;
  GFXAPI::Framebuffer* destinationFb = nullptr;
  postglowfx* glow = nullptr;
  posttonemapfx* tonemap = nullptr;
  bool ok = false;
};

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!benchGpuUp("assets/shaders/post/glow.fsh")) return s;
  referenceWidth = int(kWidth);
  referenceHeight = int(kHeight);
  deferredCreateGlobalTargets();
  currentDeferredRenderer = deferredCreateTargets();

  s.source = txtCreate("bench glow source", TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_RGBA16F);
  s.destination = txtCreate("bench glow destination", TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_RGBA16F);
  CpuImage* image = imgCreate(kWidth, kHeight, IMAGE_TYPE_RGBA16F);
  auto* halves = reinterpret_cast<uint16_t*>(image->pixels);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const bool bright = x % 97 == 0 && y % 89 == 0;
      const float v = bright ? 20.0f : 0.5f * float(x) / float(kWidth);
      uint16_t* p = halves + (size_t(y) * kWidth + x) * 4;
      p[0] = p[1] = p[2] = FloatToHalf(v);
      p[3] = FloatToHalf(1.0f);
    }
  const bool uploaded = txtUpdate(s.source, image);
  imgFree(image);
  s.sourceFb = fbCreate("bench glow src");
  fbAttach(s.sourceFb, FB_SLOT_COLOR0, s.source);
  s.destinationFb = fbCreate("bench glow dst");
  fbAttach(s.destinationFb, FB_SLOT_COLOR0, s.destination);
  setcurrent(s.sourceFb);
  setcurrent(s.destinationFb);

  s.sample = shaderProgramFromText("bench full-screen sample", kFullScreenVertex, kSampleFragment, {});
  s.glow = static_cast<postglowfx*>(postglowfx::Create("Glow"));
  s.tonemap = static_cast<posttonemapfx*>(posttonemapfx::Create("Tonemap"));
  s.tonemap->type.value[0] = 1.0f;
  if (!uploaded || s.sample->error || s.glow->blurProgram->error || s.glow->sourceBlurProgram->error ||
      s.glow->mergeProgram->error || s.tonemap->program->error)
    return s;
  s.ok = true;
  return s;
}

// The plain full-screen pass: one draw into the rgba16f destination sampling the source.
void plainPass(Setup& s) { recordPlainPass(s.sample, s.source, s.destinationFb); }

// Each iteration times the plain pass and then the step, so the machine's load of the moment
// weighs on both alike: the iteration time is the step's; the counters give the plain pass's
// mean time ("plain_ms") and the step's time over it ("x_plain").
template <class Step>
void timeBesidePlain(benchmark::State& state, Setup& s, Step step) {
  submittedSeconds([&] { plainPass(s); });  // pipelines and temporaries made outside the timed loop
  submittedSeconds(step);
  double plain = 0, stepped = 0;
  for (auto _ : state) {
    plain += submittedSeconds([&] { plainPass(s); });
    const double t = submittedSeconds(step);
    stepped += t;
    state.SetIterationTime(t);
  }
  const double n = double(state.iterations());
  state.counters["plain_ms"] = n > 0 ? 1e3 * plain / n : 0.0;
  state.counters["x_plain"] = plain > 0 ? stepped / plain : 0.0;
}

// The arguments are "Passes" and "Resolution Divisor": {3, 1} is the figure asked for; {1, 1} shows
// the share of the source pass; {6, 2} and {6, 4} are the sample show's glow at the reduced sizes.
void BM_GlowStep(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  s.glow->passes.value[0] = float(state.range(0));
  s.glow->resolutionDivisor.value[0] = float(state.range(1));
  timeBesidePlain(state, s, [&] {
    s.glow->Render(nullptr, s.sourceFb, s.destinationFb, Renderer::Deferred, frameContextOfGlobals());
  });
}
BENCHMARK(BM_GlowStep)
    ->Args({3, 1})
    ->Args({1, 1})
    ->Args({6, 2})
    ->Args({6, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_TonemapStep(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  timeBesidePlain(state, s, [&] {
    s.tonemap->Render(nullptr, s.sourceFb, s.destinationFb, Renderer::Deferred, frameContextOfGlobals());
  });
}
BENCHMARK(BM_TonemapStep)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
