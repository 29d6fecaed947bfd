// The GPU test environment itself: lavapipe is the device and the validation layer reports.
#include <gtest/gtest.h>

#include "support/vulkan_validation.h"

TEST(GpuHarness, LavapipeWithValidationReportsMisuse) {
  BareVulkan vk;
  std::string error;
  ASSERT_TRUE(vk.create(&error)) << error;
  EXPECT_NE(vk.deviceName.find("llvmpipe"), std::string::npos) << vk.deviceName;
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();

  // A zero-sized buffer is invalid usage: the layer must see it.
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = 0;
  bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCreateBuffer(vk.device, &bci, nullptr, &buffer);
  EXPECT_GE(validation_messages().errors(), 1);
  EXPECT_TRUE(validation_messages().contains("VUID-VkBufferCreateInfo-size-00912"))
      << validation_messages().dump();
  if (buffer) vkDestroyBuffer(vk.device, buffer, nullptr);
  validation_messages().clear();
  vk.destroy();
}
