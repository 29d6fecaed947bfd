#pragma once
// GPU test fixture: the engine's own device (SetupVulkan) on lavapipe with the Khronos
// validation layer (synchronization validation on: missing barriers inside a command buffer
// are errors), brought up once per test process and kept (the engine never tears its
// device down). The shared test main fails any test during which the layer reported a warning or
// an error, device creation included (support/vulkan_validation.h); a GpuTest also waits at its
// end for the GPU, so what its work raises is counted for it.
//
//   class MyTest : public GpuTest {};
//   TEST_F(MyTest, Something) { ... gpu_read_texture(tex->id) ... }
#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <cstdint>
#include <string>
#include <vector>

struct GpuBuffer;

// Brings the device up on first call; false (with the reason) when it cannot be had.
bool gpu_fixture_device(std::string* error);
// What SetupVulkan printed to standard output (the GPU list) when the fixture brought it up.
const std::string& gpu_fixture_setup_output();

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Waits until the GPU has finished everything submitted so far.
void gpu_finish();
// Copies the bytes back to the host through a root context of its own and waits (a test
// failure when a render context is current).
std::vector<uint8_t> gpu_read_buffer(const GpuBuffer* buffer, uint64_t offset, uint64_t size);
// Bytes of one mip of layer `layer`, tightly packed (texel size of the image's format; the
// depth aspect for depth formats, the stencil aspect for the stencil-only format).
std::vector<uint8_t> gpu_read_texture(uint32_t textureId, uint32_t mip = 0, uint32_t layer = 0);
// Texel size of a VkFormat value as read back by gpu_read_texture.
uint32_t gpu_texel_bytes(uint32_t vkFormat);
