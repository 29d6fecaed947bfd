#pragma once
// Validation-layer reports for GPU tests.
//
// GPU tests run on lavapipe (the ctest environment points the loader at its ICD only) with the
// Khronos validation layer. Every report of the layer lands in validation_messages(), so a test
// can assert that nothing of a kind was reported:
//   EXPECT_EQ(validation_messages().count(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT), 0)
//       << validation_messages().dump();
// Engine code that creates its own instance chains validation_messenger_info() into the
// instance's pNext (and creates a messenger with it) when a test asks for validation.

#include <vulkan/vulkan.h>

#include <mutex>
#include <string>
#include <vector>

struct ValidationMessage {
  VkDebugUtilsMessageSeverityFlagBitsEXT severity;
  std::string id;
  std::string text;
};

class ValidationMessages {
 public:
  void add(ValidationMessage m);
  int count(VkDebugUtilsMessageSeverityFlagBitsEXT severity) const;
  int errors() const { return count(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT); }
  bool contains(const std::string& needle) const;
  std::string dump() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<ValidationMessage> messages_;
};

ValidationMessages& validation_messages();

inline constexpr const char* kValidationLayerName = "VK_LAYER_KHRONOS_validation";
bool validation_layer_available();
VKAPI_ATTR VkBool32 VKAPI_CALL validation_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void* user);
// Warning and error reports of every type, into validation_messages().
VkDebugUtilsMessengerCreateInfoEXT validation_messenger_info();

// A bare instance and device on lavapipe with validation, for tests below the engine's own
// device layer.
struct BareVulkan {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::string deviceName;
  bool create(std::string* error);
  void destroy();
};
