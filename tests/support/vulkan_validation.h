#pragma once
// Validation-layer reports for GPU tests.
//
// GPU tests run on lavapipe (the ctest environment points the loader at its ICD only) with the
// Khronos validation layer. Every warning and error of the layer lands in validation_messages(),
// from instance creation to exit. The shared test main installs a strict check: after every
// test (TEST and TEST_F alike) each message collected since the previous check fails that test,
// unless the test said it expects it (validation_expect) or it is on the short allow-list of
// driver warnings in vulkan_validation.cpp; messages raised after the last test fail the run.
// Messages raised while a device is created land in the test that created it.
//
// A test that provokes a message on purpose:
//   validation_expect("VUID-vkGetImageSubresourceLayout-image-00996");
//   ... the faulty call ...
//   EXPECT_TRUE(validation_messages().contains("my-texture"));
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
  // The first message whose id or text contains `needle`; an empty one when none does.
  ValidationMessage find(const std::string& needle) const;
  std::string dump() const;
  void clear();
  // Takes every message collected so far out of the list.
  std::vector<ValidationMessage> take();

 private:
  mutable std::mutex mutex_;
  std::vector<ValidationMessage> messages_;
};

ValidationMessages& validation_messages();

// Takes the messages collected so far and fails the running test when there were any, naming
// how many and the first ("id: text").
void validation_expect_none_taken();

// The running test expects at least one message whose id or text contains `needle`: such
// messages do not fail it, and the test fails when none came by its end.
void validation_expect(const std::string& needle);

// The verdict on a batch of messages: what fails (neither expected nor allowed) and which
// expectations no message met. Used by the strict check; exposed for its own test.
struct ValidationVerdict {
  std::vector<ValidationMessage> unexpected;
  std::vector<std::string> unmet;
  bool clean() const { return unexpected.empty() && unmet.empty(); }
  std::string describe() const;
};
ValidationVerdict validation_judge(const std::vector<ValidationMessage>& messages,
                                   const std::vector<std::string>& expected);
// Whether a message is a known warning of the driver or the layer itself, not of our code.
bool validation_allowed(const ValidationMessage& message);

// Installs the strict check as a GoogleTest event listener (the shared test main does this).
void validation_install_strict_check();
// For the end of the run: false, after printing them, when messages came after the last test.
bool validation_check_at_exit();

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
