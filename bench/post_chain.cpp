// GPU time of one custom post step (the "Post: Custom" node with its default program, drawn from
// an rgba16f source into an rgba16f destination as the image output node's chain draws it) at
// the reference size 1920 x 1080, beside the floor of any full-screen pass measured in the same
// run: one full-screen draw into a target of the same size that samples one texture. Each
// iteration records the pass, submits it and waits, so on lavapipe the wall time is the GPU time.
// Run from the repository root.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <filesystem>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/image/postcustomfx.h"
#include "gpu_setup.h"
#include "plain_pass.h"

namespace {
constexpr uint32_t kWidth = 1920, kHeight = 1080;

struct Setup {
  ShaderProgram* plain = nullptr;
  postcustomfx* custom = nullptr;
  TextureDesc* source = nullptr;
  GFXAPI::Framebuffer* sourceFramebuffer = nullptr;
  GFXAPI::Framebuffer* target = nullptr;
  bool ok = false;
};

GFXAPI::Framebuffer* framebufferOver(const char* name, TextureDesc* colour) {
  GFXAPI::Framebuffer* fb = fbCreate(name);
  fbAttach(fb, FB_SLOT_COLOR0, colour);
  setcurrent(fb);
  return fb;
}

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!benchGpuUp("assets/shaders/materials/commons.glsl")) return s;
  s.plain = shaderProgramFromText("bench full-screen sample", kFullScreenVertex, kSampleFragment, {});
  s.source = txtCreate("bench post source", TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_RGBA16F);
  const float grey[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  txtClearColor(s.source->id, grey);
  s.sourceFramebuffer = framebufferOver("bench post source", s.source);
  s.target = framebufferOver("bench post target",
                             txtCreate("bench post target", TEXTURE_2D, kWidth, kHeight, IMAGE_TYPE_RGBA16F));
  s.custom = static_cast<postcustomfx*>(postcustomfx::Create("Bench custom post"));
  s.custom->setup_frame();  // builds the default program
  if (s.plain->error || !s.custom->builtProgram || s.custom->builtProgram->error) return s;
  // Pipelines built once, outside the timed loops.
  s.custom->Render(s.sourceFramebuffer, s.target);
  vkDeviceWaitIdle(gfxDevice());
  s.ok = true;
  return s;
}

void BM_FullScreenSampleOneTexture(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  timeSubmitted(state, [&] { recordPlainPass(s.plain, s.source, s.target); });
}
BENCHMARK(BM_FullScreenSampleOneTexture)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_CustomPostStep(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  timeSubmitted(state, [&] { s.custom->Render(s.sourceFramebuffer, s.target); });
}
BENCHMARK(BM_CustomPostStep)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
