// GPU time of the presented picture's upscale (pictureUpscale: 960 x 540, the player's render
// scale of 1280 x 720, brought up to 1280 x 720), beside the plain full-screen pass at 1280 x 720
// measured in the same run (one draw into an rgba16f target that samples one texture). Each
// iteration records the pass, submits it and waits, so on lavapipe the wall time is the GPU time;
// the two alternate in short runs, and the fastest run of each is reported beside the mean (the
// least disturbed by other work on a shared machine). Run from the repository root.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/renderer/picture_scale.h"
#include "engine/shaders/shader.h"
#include "gpu_setup.h"
#include "plain_pass.h"

namespace {
constexpr uint32_t kWidth = 1280, kHeight = 720, kDrawnWidth = 960, kDrawnHeight = 540;

struct Setup {
  ShaderProgram* plain = nullptr;
  TextureDesc* source = nullptr;
  TextureDesc* drawn = nullptr;
  GFXAPI::Framebuffer* target = nullptr;
  bool ok = false;
};

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!benchGpuUp("assets/shaders/picture_upscale.fsh")) return s;
  s.plain = shaderProgramFromText("bench full-screen sample", kFullScreenVertex, kSampleFragment, {});
  s.source = txtCreate("bench plain source", TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_RGBA16F);
  s.drawn = txtCreate("bench drawn picture", TEXTURE_2D, kDrawnWidth, kDrawnHeight, IMAGE_TYPE_RGBA16F);
  const float grey[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  txtClearColor(s.source->id, grey);
  txtClearColor(s.drawn->id, grey);
  s.target = fbCreate("bench plain target");
  fbAttach(s.target, FB_SLOT_COLOR0, txtCreate("bench plain target", TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_RGBA16F));
  if (s.plain->error) return s;
  // Pipelines built once, outside the timed loops.
  s.ok = pictureUpscale(s.drawn, kWidth, kHeight) != nullptr;
  vkDeviceWaitIdle(gfxDevice());
  return s;
}

void BM_FullScreenSampleOneTexture(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  timeSubmitted(state, [&] { recordPlainPass(s.plain, s.source, s.target); });
}
void BM_PictureUpscale(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  timeSubmitted(state, [&] { pictureUpscale(s.drawn, kWidth, kHeight); });
}
double fastest(const std::vector<double>& runs) {
  return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
}

// Each benchmark twice in turn, each time in runs of 0.2 s.
void alternate(const char* name, void (*run)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name, run)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.2)
      ->Repetitions(6)
      ->ComputeStatistics("min", fastest);
}
[[maybe_unused]] const bool registered = [] {
  for (int i = 0; i < 2; ++i) {
    alternate("BM_FullScreenSampleOneTexture", BM_FullScreenSampleOneTexture);
    alternate("BM_PictureUpscale", BM_PictureUpscale);
  }
  return true;
}();

}  // namespace
