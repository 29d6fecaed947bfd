// VulkanDevice's choices over made-up queue families and memory types.
#include <gtest/gtest.h>

#include <stdexcept>

#include "system/vulkan/VulkanDevice.h"

namespace {

// This builds a device whose only state is its queue families, one queue each, in the given order,
// so queueFamilyFor can be tested without a GPU.
VulkanDevice withFamilies(std::vector<VkQueueFlags> flags) {
  VulkanDevice d;
  for (VkQueueFlags f : flags) {
    VkQueueFamilyProperties p{};
    p.queueFlags = f;
    p.queueCount = 1;
    d.queueFamilyProperties.push_back(p);
  }
  return d;
}

TEST(VulkanDevice, QueueFamilyFor) {
  const VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
  struct Case {
    const char* what;
    std::vector<VkQueueFlags> families;
    VkQueueFlags ask;
    uint32_t want;
  } cases[] = {
      {"graphics: the first with graphics", {T, G | C | T, G}, G, 1},
      {"compute: a family without graphics first", {G | C | T, C | T, C}, C, 1},
      {"compute shared with graphics", {G | C | T}, C, 0},
      {"transfer: neither graphics nor compute first", {G | C | T, C | T, T}, T, 2},
      {"transfer falls back to the first that has it", {G | C | T, C | T}, T, 0},
  };
  // Each case checks the chosen family index; the case's description is printed if the check
  // fails.
  for (const Case& c : cases) EXPECT_EQ(withFamilies(c.families).queueFamilyFor(c.ask), c.want) << c.what;
  try {
    withFamilies({C | T}).queueFamilyFor(G);
    // This line is reached only if asking for graphics on a family list that has none returns
    // instead of throwing.
    ADD_FAILURE() << "no graphics family must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not find a matching queue family index");
  }
}

TEST(VulkanDevice, HostMemoryTypeIndex) {
  VulkanDevice d;
  const VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                              HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  VkMemoryPropertyFlags types[] = {DL, HV, HV | HC, DL | HV | HC};
  d.memoryProperties.memoryTypeCount = 4;
  for (int i = 0; i < 4; ++i) d.memoryProperties.memoryTypes[i].propertyFlags = types[i];
  // Mask 0xF allows all four types, and the test expects index 2, the first that is both
  // host-visible and coherent; mask 0x8 allows only index 3; mask 0x3 allows only types 0 and 1,
  // neither of which qualifies, so the call must throw.
  EXPECT_EQ(d.hostMemoryTypeIndex(0xF), 2u);
  EXPECT_EQ(d.hostMemoryTypeIndex(0x8), 3u);
  EXPECT_THROW(d.hostMemoryTypeIndex(0x3), std::runtime_error);
  d.supportedExtensions = {"VK_KHR_swapchain"};
  EXPECT_TRUE(d.offersExtension("VK_KHR_swapchain"));
  EXPECT_FALSE(d.offersExtension("VK_EXT_debug_marker"));
}

}  // namespace
