// The three forms of Vulkan failure report.
#include <gtest/gtest.h>

#include "system/vulkan/vk_result.h"

namespace {

TEST(VkResultReport, NamesOfTheKnownCodes) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {1, "NOT_READY"}, {2, "TIMEOUT"}, {3, "EVENT_SET"}, {4, "EVENT_RESET"}, {5, "INCOMPLETE"},
      {-1, "ERROR_OUT_OF_HOST_MEMORY"}, {-2, "ERROR_OUT_OF_DEVICE_MEMORY"}, {-3, "ERROR_INITIALIZATION_FAILED"},
      {-4, "ERROR_DEVICE_LOST"}, {-5, "ERROR_MEMORY_MAP_FAILED"}, {-6, "ERROR_LAYER_NOT_PRESENT"},
      {-7, "ERROR_EXTENSION_NOT_PRESENT"}, {-8, "ERROR_FEATURE_NOT_PRESENT"}, {-9, "ERROR_INCOMPATIBLE_DRIVER"},
      {-10, "ERROR_TOO_MANY_OBJECTS"}, {-11, "ERROR_FORMAT_NOT_SUPPORTED"}, {-1000000000, "ERROR_SURFACE_LOST_KHR"},
      {-1000000001, "ERROR_NATIVE_WINDOW_IN_USE_KHR"}, {1000001003, "SUBOPTIMAL_KHR"},
      {-1000001004, "ERROR_OUT_OF_DATE_KHR"}, {-1000003001, "ERROR_INCOMPATIBLE_DISPLAY_KHR"},
      {-1000011001, "ERROR_VALIDATION_FAILED_EXT"}, {-1000012000, "ERROR_INVALID_SHADER_NV"},
      // Success and codes outside the list.
      {0, "UNKNOWN_ERROR"}, {-12, "UNKNOWN_ERROR"}, {-1000069000, "UNKNOWN_ERROR"},
  };
  for (const Case& c : cases) EXPECT_STREQ(vkResultToString((VkResult)c.code), c.name) << c.code;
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

TEST(VkResultReport, DeviceCreationFailureExitsWithTheResult) {
  EXPECT_EXIT(fatalExitVkResult("Could not create Vulkan device: \n", VK_ERROR_INITIALIZATION_FAILED),
              testing::ExitedWithCode(256 - 3), "Could not create Vulkan device: \nERROR_INITIALIZATION_FAILED");
}

}  // namespace
