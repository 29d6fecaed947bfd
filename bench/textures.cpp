// Environment maps and mips. Run from the repository root (bench/run does), which gives the
// engine's shaders under assets/.
//
// - ConvertEqurectToCubemap of a 2048 x 1024 panorama on one thread and on every hardware
//   thread: the ratio is what the face tasks gain from running in parallel.
// - txtGenerateMips of a 2048 x 2048 rgba8 texture (one single-pass dispatch) against the same
//   chain made by eleven vkCmdBlitImage halvings of the same texture, each waiting for the one
//   before; both timed from recording to the GPU being idle.
// - txtFilterCubemap of the cube made from a 2048 x 1024 panorama (six 1024 x 1024 rgba16f
//   faces, 11 mips): the current filter (a box chain, then 64 samples a texel read at the
//   chain's matching level) beside the filter it replaced (64 samples a texel, all of mip 0;
//   shader bench/blurcube_before.comp) and beside plain mips of the same texels (txtGenerateMips
//   of a 1024 x 1024 rgba16f texture, six times: one per face). All timed from recording to
//   the GPU being idle.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/api/envmap.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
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
#include "engine/shaders/shader.h"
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

// The cube of the 2048 x 1024 panorama, filtered once (which builds the programs).
TextureDesc* benchCube() {
  static TextureDesc* cube = nullptr;
  if (cube) return cube;
  mipTexture();  // the device and the asset base
  std::vector<CpuImage*> faces = ConvertEqurectToCubemap(panorama());
  cube = txtCreateWithMips("bench cube", TEXTURE_CUBE, faces[0]->width, faces[0]->height, faces[0]->type);
  for (uint32_t i = 0; i < faces.size(); ++i) {
    txtUpdate(cube, faces[i], i);
    imgFree(faces[i]);
  }
  txtFilterCubemap(cube, 2.0f);
  vkDeviceWaitIdle(gfxDevice());
  return cube;
}

template <typename Work>
void timeOnGpu(benchmark::State& state, Work work) {
  for (auto _ : state) {
    const auto start = Clock::now();
    work();
    vkDeviceWaitIdle(gfxDevice());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    gfxAdvanceFrame();
  }
}

void BM_FilterCubemap(benchmark::State& state) {
  if (!shadersPresent()) {
    state.SkipWithError("run from the repository root: assets/shaders not found");
    return;
  }
  TextureDesc* cube = benchCube();
  timeOnGpu(state, [&] { txtFilterCubemap(cube, 2.0f); });
}
BENCHMARK(BM_FilterCubemap)->UseManualTime()->Unit(benchmark::kMillisecond);

// The filter it replaced: every mip and face from 64 bilinear samples of mip 0.
void BM_FilterCubemapBefore(benchmark::State& state) {
  if (!shadersPresent() || !std::filesystem::exists("bench/blurcube_before.comp")) {
    state.SkipWithError("run from the repository root: bench/blurcube_before.comp not found");
    return;
  }
  TextureDesc* cube = benchCube();
  static ShaderProgram* program = shaderProgramCompute("../bench/blurcube_before.comp", {});
  const TextureGpuRecord& r = txtTableGet(cube->id);
  timeOnGpu(state, [&] {
    RenderContext context;
    if (!BeginRenderCompute(context, program)) return;
    txtTransitionToGeneral(context, cube->id);
    for (uint32_t m = 1; m < r.mips; ++m) {
      const uint32_t size = std::max(1u, r.width >> m), groups = (size + 7) / 8;
      for (uint32_t f = 0; f < 6; ++f) {
        struct {
          float face, radius, one, unused;
          int32_t faceIndex;
          float epsilon, sourceMip;
          uint32_t size;
        } params{(float)f, m * 2.0f, 1.0f, 0.0f, (int32_t)f, 0.0001f, (float)m - 1, size};
        ResourceSet buffers;
        buffers["FilterCubemapParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
        BindBuffers(context, buffers);
        TextureSet images;
        images["sSourceCubemapMip"] = ImageBinding::fromTextureMip0(cube, SAMPLER_LINEAR_CLAMP);
        ImageBinding target = ImageBinding::fromTextureMip(cube, (int)m);
        target.flags |= IMAGE_BINDING_LAYER;
        target.layer = (int)f;
        images["imTarget"] = target;
        BindImages(context, images);
        Dispatch(context, groups, groups, 1);
      }
      BarrierImage(context, cube->id);
    }
    EndRender(context);
  });
}
BENCHMARK(BM_FilterCubemapBefore)->UseManualTime()->Unit(benchmark::kMillisecond);

// Plain mips of the same texels: a 1024 x 1024 rgba16f texture mipped six times.
void BM_GenerateMipsSixFaces(benchmark::State& state) {
  if (!shadersPresent()) {
    state.SkipWithError("run from the repository root: assets/shaders not found");
    return;
  }
  benchCube();
  static TextureDesc* face = [] {
    TextureDesc* t = txtCreateWithMips("bench face", TEXTURE_2D, 1024, 1024, IMAGE_TYPE_RGBA16F);
    CpuImage* image = imgCreate(1024, 1024, IMAGE_TYPE_RGBA16F);
    for (size_t i = 0; i < 1024u * 1024u * 8; ++i) image->pixels[i] = (uint8_t)(i * 13 % 59);
    txtUpdate(t, image);
    imgFree(image);
    return t;
  }();
  timeOnGpu(state, [&] {
    for (int f = 0; f < 6; ++f) txtGenerateMips(face);
  });
}
BENCHMARK(BM_GenerateMipsSixFaces)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
