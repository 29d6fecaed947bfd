// The GPU test environment itself: lavapipe is the device and the validation layer reports, and
// the strict check of the test main judges what it reports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/vulkan_validation.h"

namespace {

// A misuse the layer reports: a zero-sized buffer.
void createZeroSizedBuffer(VkDevice device) {
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = 0;
  bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCreateBuffer(device, &bci, nullptr, &buffer);
  if (buffer) vkDestroyBuffer(device, buffer, nullptr);
}

// With DREVLIN_PLANT_AFTER_LAST_TEST set, a message is raised after the last test has ended.
class PlantAfterLastTest : public ::testing::Environment {
  void TearDown() override {
    if (!std::getenv("DREVLIN_PLANT_AFTER_LAST_TEST")) return;
    BareVulkan vk;
    std::string error;
    if (vk.create(&error)) createZeroSizedBuffer(vk.device);
    vk.destroy();
  }
};
[[maybe_unused]] ::testing::Environment* const kPlant = ::testing::AddGlobalTestEnvironment(new PlantAfterLastTest);

struct ChildRun {
  int exitCode = -1;
  std::string output;
};

// Runs this test binary again with the given arguments (and environment prefix).
ChildRun runSelf(const std::string& env, const std::string& args) {
  std::array<char, 4096> self{};
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  ChildRun run;
  if (n <= 0) return run;
  std::string cmd = env + " '" + std::string(self.data(), (size_t)n) + "' " + args + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(GpuHarness, LavapipeWithValidationReportsMisuse) {
  BareVulkan vk;
  std::string error;
  ASSERT_TRUE(vk.create(&error)) << error;
  EXPECT_NE(vk.deviceName.find("llvmpipe"), std::string::npos) << vk.deviceName;
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();

  // A zero-sized buffer is invalid usage: the layer must see it, and this test expects it.
  validation_expect("VUID-VkBufferCreateInfo-size-00912");
  createZeroSizedBuffer(vk.device);
  EXPECT_GE(validation_messages().errors(), 1);
  vk.destroy();
}

// Run only as the child of the test below: a plain test with a message it does not expect.
TEST(GpuHarness, DISABLED_RaisesAMessageItDoesNotExpect) {
  BareVulkan vk;
  std::string error;
  ASSERT_TRUE(vk.create(&error)) << error;
  createZeroSizedBuffer(vk.device);
  vk.destroy();
}

// The test main's strict check, seen from outside: a plain test that raises a message fails, and
// so does a run in which a message comes after the last test.
TEST(GpuHarness, StrictCheckFailsPlainTestsAndLateMessages) {
  ChildRun planted =
      runSelf("", "--gtest_also_run_disabled_tests --gtest_filter=GpuHarness.DISABLED_RaisesAMessageItDoesNotExpect");
  EXPECT_EQ(planted.exitCode, 1) << planted.output;
  EXPECT_NE(planted.output.find("[  FAILED  ] GpuHarness.DISABLED_RaisesAMessageItDoesNotExpect"), std::string::npos)
      << planted.output;
  EXPECT_NE(planted.output.find("error [VUID-VkBufferCreateInfo-size-00912]"), std::string::npos) << planted.output;

  ChildRun late = runSelf("DREVLIN_PLANT_AFTER_LAST_TEST=1", "--gtest_filter=GpuHarness.StrictCheckFailsOnEveryMessageNotExpected");
  EXPECT_EQ(late.exitCode, 1) << late.output;
  EXPECT_NE(late.output.find("[  PASSED  ] 1 test"), std::string::npos) << late.output;
  EXPECT_NE(late.output.find("After the last test: 1 validation message(s)"), std::string::npos) << late.output;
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
