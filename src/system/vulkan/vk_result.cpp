/*
 * Turns VkResult codes into text and carries out the program's three ways of reporting a failed
 * Vulkan call: printing and continuing, printing and aborting, or printing and exiting.
 * vkFatalText builds the text that vkReportResult prints, and the fatal exits append
 * vkResultToString's name.
 */
#include "system/vulkan/vk_result.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* vkResultToString(VkResult result) {
  switch ((int)result) {
    case 1: return "NOT_READY";
    case 2: return "TIMEOUT";
    case 3: return "EVENT_SET";
    case 4: return "EVENT_RESET";
    case 5: return "INCOMPLETE";
    case -1: return "ERROR_OUT_OF_HOST_MEMORY";
    case -2: return "ERROR_OUT_OF_DEVICE_MEMORY";
    case -3: return "ERROR_INITIALIZATION_FAILED";
    case -4: return "ERROR_DEVICE_LOST";
    case -5: return "ERROR_MEMORY_MAP_FAILED";
    case -6: return "ERROR_LAYER_NOT_PRESENT";
    case -7: return "ERROR_EXTENSION_NOT_PRESENT";
    case -8: return "ERROR_FEATURE_NOT_PRESENT";
    case -9: return "ERROR_INCOMPATIBLE_DRIVER";
    case -10: return "ERROR_TOO_MANY_OBJECTS";
    case -11: return "ERROR_FORMAT_NOT_SUPPORTED";
    case -1000000000: return "ERROR_SURFACE_LOST_KHR";
    case -1000000001: return "ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case 1000001003: return "SUBOPTIMAL_KHR";
    case -1000001004: return "ERROR_OUT_OF_DATE_KHR";
    case -1000003001: return "ERROR_INCOMPATIBLE_DISPLAY_KHR";
    case -1000011001: return "ERROR_VALIDATION_FAILED_EXT";
    case -1000012000: return "ERROR_INVALID_SHADER_NV";
    default: return "UNKNOWN_ERROR";
  }
}

static const char* shortPath(const char* file) {
  // The first "src/" in the path starts the shown part, so "build/../src/system/a.cpp" shows as
  // "src/system/a.cpp". Without one, the full path is kept.
  const char* src = std::strstr(file, "src/");
  return src ? src : file;
}

std::string vkFatalText(VkResult result, const char* file, int line) {
  std::string text = "Fatal : VkResult is \"";
  text += vkResultToString(result);
  text += "\" in ";
  text += shortPath(file);
  text += " at line ";
  text += std::to_string(line);
  text += "\n";
  return text;
}

VkResult vkReportResult(VkResult result, const char* file, int line) {
  if (result != VK_SUCCESS) {
    std::string text = vkFatalText(result, file, line);
    std::fputs(text.c_str(), stdout);
    // The output is flushed so the line is out before any later crash or abort.
    std::fflush(stdout);
  }
  return result;
}

void vkWindowCheck(VkResult result) {
  if (result == VK_SUCCESS) return;
  std::fprintf(stderr, "[vulkan] Error: VkResult = %d\n", (int)result);
  // Positive codes such as SUBOPTIMAL_KHR are printed, but the program goes on.
  if (result < 0) std::abort();
}

void fatalExit(const std::string& message, int code) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(code);
}

void fatalExitVkResult(const std::string& message, VkResult result) {
  // The negative result becomes the exit status; on POSIX only its low 8 bits reach the parent.
  fatalExit(message + vkResultToString(result), (int)result);
}
