// The three forms of Vulkan failure report.
#include <gtest/gtest.h>

#include "system/vulkan/vk_result.h"

namespace {

TEST(VkResultReport, NamesOfCodes) {
  EXPECT_STREQ(vkResultToString(VK_TIMEOUT), "TIMEOUT");
  EXPECT_STREQ(vkResultToString(VK_ERROR_DEVICE_LOST), "ERROR_DEVICE_LOST");
  EXPECT_STREQ(vkResultToString(VK_ERROR_OUT_OF_DATE_KHR), "ERROR_OUT_OF_DATE_KHR");
  // Success and codes outside the known list have no name of their own.
  EXPECT_STREQ(vkResultToString(VK_SUCCESS), "UNKNOWN_ERROR");
  EXPECT_STREQ(vkResultToString(VK_ERROR_FRAGMENTED_POOL), "UNKNOWN_ERROR");
}

TEST(VkResultReport, FatalFormOnStandardOutput) {
  EXPECT_EQ(vkFatalText(VK_ERROR_DEVICE_LOST, "/work/x/src/engine/api/grd_context.cpp", 90),
            "Fatal : VkResult is \"ERROR_DEVICE_LOST\" in src/engine/api/grd_context.cpp at line 90\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(vkReportResult(VK_SUCCESS, "a.cpp", 1), VK_SUCCESS);
  EXPECT_EQ(vkReportResult(VK_TIMEOUT, "a.cpp", 7), VK_TIMEOUT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fatal : VkResult is \"TIMEOUT\" in a.cpp at line 7\n");
}

TEST(VkResultReport, WindowLayerCheck) {
  testing::internal::CaptureStderr();
  vkWindowCheck(VK_SUCCESS);
  vkWindowCheck(VK_SUBOPTIMAL_KHR);  // positive: reported, work goes on
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vulkan] Error: VkResult = 1000001003\n");
  EXPECT_DEATH(vkWindowCheck(VK_ERROR_DEVICE_LOST), "\\[vulkan\\] Error: VkResult = -4");
}

// The exit code is the result itself, as the system sees it (the low byte of a negative code).
TEST(VkResultReport, DeviceCreationFailureExitsWithTheResult) {
  struct Case {
    VkResult result;
    int exitCode;
    const char* text;
  } cases[] = {
      {VK_ERROR_INITIALIZATION_FAILED, 256 - 3, "Could not create Vulkan device: \nERROR_INITIALIZATION_FAILED"},
      {VK_ERROR_EXTENSION_NOT_PRESENT, 256 - 7, "Could not create Vulkan device: \nERROR_EXTENSION_NOT_PRESENT"},
      {VK_ERROR_INCOMPATIBLE_DRIVER, 256 - 9, "Could not create Vulkan device: \nERROR_INCOMPATIBLE_DRIVER"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(fatalExitVkResult("Could not create Vulkan device: \n", c.result), testing::ExitedWithCode(c.exitCode),
                c.text);
}

}  // namespace
