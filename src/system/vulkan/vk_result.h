#pragma once
// Reporting of failed Vulkan calls. Three forms exist, one function each:
//   window-layer check  vkWindowCheck: "[vulkan] Error: VkResult = %d\n" on stderr; a negative
//                       result aborts (the window layer, its swapchain and the UI library)
//   fatal form          vkReportResult / VK_CHECK: "Fatal : VkResult is \"<NAME>\" in <file> at
//                       line <n>\n" on stdout; work goes on (the GPU layer)
//   device creation     fatalExitVkResult: message box text on stderr, exit with the result
#include <vulkan/vulkan.h>

#include <string>

// The VkResult enumerator's name without "VK_" for the known codes, else "UNKNOWN_ERROR".
const char* vkResultToString(VkResult result);

// The fatal form's text for a failed call (no output); `file` is shown from "src/" on.
std::string vkFatalText(VkResult result, const char* file, int line);
// Prints the fatal form to standard output when `result` is not VK_SUCCESS; returns the result.
VkResult vkReportResult(VkResult result, const char* file, int line);
// The window layer's check: prints "[vulkan] Error: VkResult = %d\n" to stderr for a non-zero
// result and aborts for a negative one.
void vkWindowCheck(VkResult result);

// Shows the message (standard error stands in for the message box) and exits with `code`.
[[noreturn]] void fatalExit(const std::string& message, int code);
// fatalExit with the message followed by vkResultToString(result), exit code = result.
[[noreturn]] void fatalExitVkResult(const std::string& message, VkResult result);

// VK_CHECK(call): the fatal form with this file and line; evaluates to the VkResult.
#define VK_CHECK(call) vkReportResult((call), __FILE__, __LINE__)
