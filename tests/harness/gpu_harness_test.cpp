// The GPU test environment itself: lavapipe is the device and the validation layer reports, and
// the strict check of the test main judges what it reports.
#include <gtest/gtest.h>

#include "support/vulkan_validation.h"

TEST(GpuHarness, LavapipeWithValidationReportsMisuse) {
  BareVulkan vk;
  std::string error;
  ASSERT_TRUE(vk.create(&error)) << error;
  EXPECT_NE(vk.deviceName.find("llvmpipe"), std::string::npos) << vk.deviceName;
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();

  // A zero-sized buffer is invalid usage: the layer must see it, and this test expects it.
  validation_expect("VUID-VkBufferCreateInfo-size-00912");
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = 0;
  bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCreateBuffer(vk.device, &bci, nullptr, &buffer);
  EXPECT_GE(validation_messages().errors(), 1);
  if (buffer) vkDestroyBuffer(vk.device, buffer, nullptr);
  vk.destroy();
}

// How the strict check judges a test's messages.
TEST(GpuHarness, StrictCheckFailsOnEveryMessageNotExpected) {
  const ValidationMessage error{VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "VUID-A-1", "object a"};
  const ValidationMessage warning{VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, "UNASSIGNED-B", "object b"};
  struct Case {
    const char* what;
    std::vector<ValidationMessage> messages;
    std::vector<std::string> expected;
    size_t unexpected;
    size_t unmet;
  } cases[] = {
      {"nothing", {}, {}, 0, 0},
      {"an error", {error}, {}, 1, 0},
      {"a warning counts too", {warning}, {}, 1, 0},
      {"the expected one by id", {error}, {"VUID-A-1"}, 0, 0},
      {"the expected one by text", {error, warning}, {"object b"}, 1, 0},
      {"an expected message that never came", {}, {"VUID-A-1"}, 0, 1},
  };
  for (const Case& c : cases) {
    ValidationVerdict v = validation_judge(c.messages, c.expected);
    EXPECT_EQ(v.unexpected.size(), c.unexpected) << c.what;
    EXPECT_EQ(v.unmet.size(), c.unmet) << c.what;
    EXPECT_EQ(v.clean(), c.unexpected + c.unmet == 0) << c.what;
  }
  EXPECT_NE(validation_judge({warning}, {}).describe().find("warning [UNASSIGNED-B] object b"), std::string::npos);
}
