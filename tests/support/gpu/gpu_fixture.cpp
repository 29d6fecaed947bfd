/*
 * Brings the engine's Vulkan device up once per test process with validation and synchronization
 * validation, and gives GPU tests their base fixture and read-back helpers. gpu_fixture_device
 * keeps its outcome in file-level flags, so a missing layer or failed setup is reported to every
 * later test without another try. Read-backs record a copy into a staging buffer in a context of
 * their own, wait for the device to go idle, then copy from the mapped memory. A global test
 * environment waits for the GPU and releases the shared program library at the end of the run.
 */
#include "support/gpu/gpu_fixture.h"

#include <vulkan/vulkan.h>

#include <unistd.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/pipeline/program_library.h"
#include "support/vulkan_validation.h"

namespace {
// Standard output captured during SetupVulkan, returned by gpu_fixture_setup_output.
std::string g_setupOutput;
std::string g_error;
// g_tried lets setup run at most once; g_ok and g_error answer every later call.
bool g_tried = false;
bool g_ok = false;

// At the end of the run, with the GPU idle, the shared programs go, before the leak check looks
// for what is still held.
class ReleaseSharedPrograms : public testing::Environment {
 public:
  void TearDown() override {
    // The wait is skipped when no device came up.
    if (g_ok) gpu_finish();
    programLibraryReleaseAll();
  }
};
// Registered during static initialisation; gtest owns the environment from then on.
[[maybe_unused]] testing::Environment* const g_releaseSharedPrograms =
    testing::AddGlobalTestEnvironment(new ReleaseSharedPrograms);
}  // namespace

bool gpu_fixture_device(std::string* error) {
  if (!g_tried) {
    g_tried = true;
    if (!validation_layer_available()) {
      g_error = "the Khronos validation layer is not installed";
    } else {
      VulkanSetupOptions options;
      options.validation = true;
      options.synchronizationValidation = true;
      VkDebugUtilsMessengerCreateInfoEXT messenger = validation_messenger_info();
      options.messenger = &messenger;
      testing::internal::CaptureStdout();
      SetupVulkan(options);
      g_setupOutput = testing::internal::GetCapturedStdout();
      g_ok = gfxReady();
      // The pipelines are installed only on a ready device.
      if (g_ok) grdPipelinesInstall();
      if (!g_ok) g_error = "SetupVulkan did not bring a device up";
    }
  }
  // The reason is copied on every failing call, not only the first, so each test reports it.
  if (!g_ok && error) *error = g_error;
  return g_ok;
}

const std::string& gpu_fixture_setup_output() { return g_setupOutput; }

void GpuTest::SetUp() {
  std::string error;
  // A fatal failure in SetUp keeps the test body from running without a device.
  ASSERT_TRUE(gpu_fixture_device(&error)) << error;
}

void GpuTest::TearDown() {
  // Without a device there is nothing to wait for, and SetUp has already failed.
  if (!g_ok) return;
  if (currentRenderContext) ADD_FAILURE() << "a render context is still current at the end of the test";
  gpu_finish();  // the strict check of the test main then sees what the finished work raised
}

void gpu_finish() {
  if (gfxReady()) vkDeviceWaitIdle(gfxDevice());
}

// A read-back inside an open root would only record into it: refuse that.
static bool outsideFrame() {
  if (!currentRenderContext) return true;
  ADD_FAILURE() << "read-back while a render context is current (it would record into that context)";
  return false;
}

std::vector<uint8_t> gpu_read_buffer(const GpuBuffer* buffer, uint64_t offset, uint64_t size) {
  if (!outsideFrame()) return {};
  std::vector<uint8_t> out(size);
  GpuBuffer* staging = gpubufferCreateStaging("test readback", size);
  {
    RenderContext context;
    BeginRender(context);
    BarrierBuffers(context, {});
    VkBufferCopy region{offset, 0, size};
    vkCmdCopyBuffer(context.cmd(), gpubufferVk(buffer), gpubufferVk(staging), 1, &region);
    BarrierBuffers(context, {});
    EndRender(context);
  }
  // The host reads the mapped staging memory only after the device is idle, when the copy has
  // finished.
  gpu_finish();
  std::memcpy(out.data(), gpubufferFind(staging->id)->mapped, size);
  gpubufferDestroy(staging);
  return out;
}

uint32_t gpu_texel_bytes(uint32_t f) {
  // Bytes per texel of the formats the tests read; an unlisted format gives 0, so gpu_read_texture
  // reads zero bytes. D32_SFLOAT_S8_UINT counts 4 because only its depth aspect is copied.
  switch (f) {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_S8_UINT:
      return 1;
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R16_SFLOAT:
    case VK_FORMAT_R16_UINT:
      return 2;
    case VK_FORMAT_R8G8B8_UNORM:
      return 3;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R32_SFLOAT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT:
      return 4;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32G32_SFLOAT:
    case VK_FORMAT_R32G32_UINT:
      return 8;
    case VK_FORMAT_R32G32B32_SFLOAT:
      return 12;
    case VK_FORMAT_R32G32B32A32_SFLOAT:
      return 16;
    default:
      return 0;
  }
}

std::vector<uint8_t> gpu_read_texture(uint32_t textureId, uint32_t mip, uint32_t layer) {
  TextureGpuRecord* r = txtTableFind(textureId);
  // An unknown id, a record without an image, or a current render context returns an empty vector
  // before any staging buffer is made.
  if (!r || !r->image || !outsideFrame()) return {};
  // Each mip halves the size but never below 1: a 10x6 image reads 2x1 at mip 2 and 1x1 at mip 3.
  const uint32_t w = std::max(1u, r->width >> mip), h = std::max(1u, r->height >> mip);
  const uint32_t texel = gpu_texel_bytes(r->format);
  const uint64_t size = (uint64_t)w * h * texel;
  GpuBuffer* staging = gpubufferCreateStaging("test texture readback", size);
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  if (r->format == VK_FORMAT_D32_SFLOAT || r->format == VK_FORMAT_D32_SFLOAT_S8_UINT)
    aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  if (r->format == VK_FORMAT_S8_UINT) aspect = VK_IMAGE_ASPECT_STENCIL_BIT;
  {
    RenderContext context;
    BeginRender(context);
    // The image is moved to the transfer-source layout for the copy and is not moved back here.
    ImageTransition(context, *r, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
    VkBufferImageCopy region{};
    // One layer at `mip`; bufferRowLength stays 0, so rows land tightly packed in the staging
    // buffer.
    region.imageSubresource = {aspect, mip, layer, 1};
    region.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(context.cmd(), r->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, gpubufferVk(staging), 1,
                           &region);
    BarrierBuffers(context, {});
    EndRender(context);
  }
  gpu_finish();
  std::vector<uint8_t> out(size);
  std::memcpy(out.data(), gpubufferFind(staging->id)->mapped, size);
  gpubufferDestroy(staging);
  return out;
}
