// Environment maps and mips. Run from the repository root (bench/run does), which gives the
// engine's shaders under assets/.
//
// - ConvertEqurectToCubemap of a 2048 x 1024 panorama on one thread and on every hardware
//   thread: the ratio is what the face tasks gain from running in parallel.
// - txtGenerateMips of a 2048 x 2048 rgba8 texture (one single-pass dispatch) against the same
//   chain made by eleven vkCmdBlitImage halvings of the same texture, each waiting for the one
//   before; both timed from recording to the GPU being idle.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/api/envmap.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/texture_mips.h"
#include "engine/api/texture_upload.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/shaders/shader_compile.h"

namespace {

using Clock = std::chrono::steady_clock;

CpuImage* panorama() {
  static CpuImage* image = nullptr;
  if (image) return image;
  image = imgCreate(2048, 1024, IMAGE_TYPE_RGB32F);
  float* f = reinterpret_cast<float*>(image->pixels);
  for (size_t i = 0; i < 2048u * 1024u * 3; ++i) f[i] = (float)(i % 977) / 977.0f;
  return image;
}

void BM_ConvertEqurectToCubemap(benchmark::State& state) {
  consoleLogging = false;
  const unsigned threads = state.range(0) ? (unsigned)state.range(0) : std::max(1u, std::thread::hardware_concurrency());
  CpuImage* source = panorama();
  for (auto _ : state) {
    std::vector<CpuImage*> faces = ConvertEqurectToCubemap(source, threads);
    for (CpuImage* face : faces) imgFree(face);
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_ConvertEqurectToCubemap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

TextureDesc* mipTexture() {
  static TextureDesc* texture = nullptr;
  if (texture) return texture;
  consoleLogging = false;
  if (!gfxReady()) {
    SetupVulkan(VulkanSetupOptions{});
    grdPipelinesInstall();
  }
  dataSetBasePath("assets/");
  shaderResetCacheFolder();
  texture = txtCreateWithMips("bench mips", TEXTURE_2D, 2048, 2048, IMAGE_TYPE_RGBA8);
  CpuImage* image = imgCreate(2048, 2048, IMAGE_TYPE_RGBA8);
  for (size_t i = 0; i < 2048u * 2048u * 4; ++i) image->pixels[i] = (uint8_t)(i * 31 + (i >> 13));
  txtUpdate(texture, image);
  imgFree(image);
  txtGenerateMips(texture);  // builds the program
  vkDeviceWaitIdle(gfxDevice());
  return texture;
}

bool shadersPresent() { return std::filesystem::exists("assets/shaders/ffx/SPDIntegrationLinearSampler.glsl"); }

void BM_GenerateMips2048(benchmark::State& state) {
  if (!shadersPresent()) {
    state.SkipWithError("run from the repository root: assets/shaders not found");
    return;
  }
  TextureDesc* texture = mipTexture();
  for (auto _ : state) {
    const auto start = Clock::now();
    txtGenerateMips(texture);
    vkDeviceWaitIdle(gfxDevice());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    gfxAdvanceFrame();
  }
}
BENCHMARK(BM_GenerateMips2048)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reference: each mip blitted (linear filter) from the one above, a barrier between.
void BM_BlitChain2048(benchmark::State& state) {
  if (!shadersPresent()) {
    state.SkipWithError("run from the repository root: assets/shaders not found");
    return;
  }
  TextureDesc* texture = mipTexture();
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      RenderContext context;
      BeginRender(context);
      txtTransitionToGeneral(context, texture->id);
      const TextureGpuRecord& r = txtTableGet(texture->id);
      for (uint32_t m = 1; m < r.mips; ++m) {
        BarrierImage(context, texture->id);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, m - 1, 0, 1};
        blit.srcOffsets[1] = {(int32_t)std::max(1u, r.width >> (m - 1)), (int32_t)std::max(1u, r.height >> (m - 1)), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, m, 0, 1};
        blit.dstOffsets[1] = {(int32_t)std::max(1u, r.width >> m), (int32_t)std::max(1u, r.height >> m), 1};
        vkCmdBlitImage(context.cmd(), r.image, VK_IMAGE_LAYOUT_GENERAL, r.image, VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                       VK_FILTER_LINEAR);
      }
      BarrierImage(context, texture->id);
      EndRender(context);
    }
    vkDeviceWaitIdle(gfxDevice());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    gfxAdvanceFrame();
  }
}
BENCHMARK(BM_BlitChain2048)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
