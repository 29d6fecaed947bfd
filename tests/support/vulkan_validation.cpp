// Sections: the message list; the strict check; layer and messenger.
#include "support/vulkan_validation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

// Every member takes the mutex because validation_callback adds from whatever thread the Vulkan
// call ran on, while tests read from their own.
void ValidationMessages::add(ValidationMessage m) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(m));
}

int ValidationMessages::count(VkDebugUtilsMessageSeverityFlagBitsEXT severity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Severity is compared exactly, so errors() counts only error-bit messages, never warnings.
  for (auto& m : messages_) n += (m.severity == severity);
  return n;
}

bool ValidationMessages::contains(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& m : messages_)
    if (m.text.find(needle) != std::string::npos || m.id.find(needle) != std::string::npos) return true;
  return false;
}

ValidationMessage ValidationMessages::find(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& m : messages_)
    if (m.text.find(needle) != std::string::npos || m.id.find(needle) != std::string::npos) return m;
  // validation_messenger_info asks only for warnings and errors, so a verbose result with an empty
  // id marks "none found" for messages from that messenger.
  return {VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, {}, {}};
}

std::vector<ValidationMessage> ValidationMessages::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ValidationMessage> out;
  // Swapping under the lock empties the list in one step: a message added concurrently lands in
  // this batch or the next, never in both and never lost.
  out.swap(messages_);
  return out;
}

std::string ValidationMessages::dump() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (auto& m : messages_) out += "[" + m.id + "] " + m.text + "\n";
  return out;
}

void ValidationMessages::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

ValidationMessages& validation_messages() {
  // Built on first use, so reports raised during instance creation, before any test starts,
  // already have a list to land in.
  static ValidationMessages messages;
  return messages;
}

// ---- the strict check ---------------------------------------------------------------------------

namespace {

// Warnings that come from the driver or the layer's own set-up, not from anything we call. Each
// entry matches a message id exactly; keep the reason beside it and keep the list short. Empty
// today: lavapipe (Mesa 22.3) under the layer of Vulkan SDK 1.3.239 raises nothing of its own.
struct AllowedMessage {
  std::string id;
  std::string reason;
};
const std::vector<AllowedMessage> kAllowed = {};

std::mutex g_expectedMutex;
// Needles registered by validation_expect since the last judgement; takeExpected hands them over
// and empties the list.
std::vector<std::string> g_expected;

std::vector<std::string> takeExpected() {
  std::lock_guard<std::mutex> lock(g_expectedMutex);
  std::vector<std::string> out;
  out.swap(g_expected);
  return out;
}

bool mentions(const ValidationMessage& m, const std::string& needle) {
  return m.id.find(needle) != std::string::npos || m.text.find(needle) != std::string::npos;
}

const char* severityName(VkDebugUtilsMessageSeverityFlagBitsEXT s) {
  switch (s) {
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT: return "error";
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT: return "warning";
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT: return "info";
    default: return "verbose";
  }
}

class StrictCheck : public ::testing::EmptyTestEventListener {
  // Runs while the test is still the current one, before the result printer reports it, so a
  // failure added here counts for the test.
  void OnTestEnd(const ::testing::TestInfo&) override {
    // Both lists are emptied here, so each test is judged only on messages and expectations since
    // the previous check, and an expectation never carries into the next test.
    ValidationVerdict verdict = validation_judge(validation_messages().take(), takeExpected());
    if (!verdict.clean()) ADD_FAILURE() << verdict.describe();
  }
};

}  // namespace

void validation_expect_none_taken() {
  const std::vector<ValidationMessage> taken = validation_messages().take();
  // GoogleTest builds the streamed message only when the check fails, so front() is read only when
  // the list is non-empty.
  EXPECT_TRUE(taken.empty()) << taken.size() << " validation report(s), the first: " << taken.front().id << ": "
                             << taken.front().text;
}

void validation_expect(const std::string& needle) {
  std::lock_guard<std::mutex> lock(g_expectedMutex);
  g_expected.push_back(needle);
}

bool validation_allowed(const ValidationMessage& message) {
  for (const AllowedMessage& a : kAllowed)
    if (message.id == a.id) return true;
  return false;
}

ValidationVerdict validation_judge(const std::vector<ValidationMessage>& messages,
                                   const std::vector<std::string>& expected) {
  ValidationVerdict verdict;
  // met[i] records whether any message mentioned expected[i]; each expectation needs at least one.
  std::vector<bool> met(expected.size(), false);
  for (const ValidationMessage& m : messages) {
    bool excused = false;
    for (size_t i = 0; i < expected.size(); ++i)
      if (mentions(m, expected[i])) {
        met[i] = true;
        excused = true;
      }
    // The allow-list is consulted only for messages no expectation excused.
    if (!excused && !validation_allowed(m)) verdict.unexpected.push_back(m);
  }
  for (size_t i = 0; i < expected.size(); ++i)
    if (!met[i]) verdict.unmet.push_back(expected[i]);
  return verdict;
}

std::string ValidationVerdict::describe() const {
  std::string out;
  if (!unexpected.empty()) {
    out += std::to_string(unexpected.size()) + " validation message(s):\n";
    for (const ValidationMessage& m : unexpected)
      out += std::string("  ") + severityName(m.severity) + " [" + m.id + "] " + m.text + "\n";
  }
  for (const std::string& needle : unmet) out += "expected a validation message with \"" + needle + "\"; none came\n";
  return out;
}

// Each call appends another listener; a second one would find both lists already emptied by the
// first and always pass.
void validation_install_strict_check() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new StrictCheck);  // owned by GoogleTest
}

bool validation_check_at_exit() {
  // Catches reports raised after the last test's check, such as those from teardown of shared
  // devices, plus any expectations still pending.
  ValidationVerdict verdict = validation_judge(validation_messages().take(), takeExpected());
  if (verdict.clean()) return true;
  std::fprintf(stderr, "After the last test: %s", verdict.describe().c_str());
  return false;
}

// ---- layer and messenger ------------------------------------------------------------------------

bool validation_layer_available() {
  uint32_t count = 0;
  // The first call only counts layers and the second fills the sized vector.
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  for (auto& l : layers)
    if (std::strcmp(l.layerName, kValidationLayerName) == 0) return true;
  return false;
}

VKAPI_ATTR VkBool32 VKAPI_CALL validation_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void*) {
  // Null id or text pointers become empty strings, so stored messages always hold valid strings.
  validation_messages().add({severity, data->pMessageIdName ? data->pMessageIdName : "",
                             data->pMessage ? data->pMessage : ""});
  // VK_FALSE lets the Vulkan call that raised the report go on normally. The strict check, not the
  // layer, decides failure.
  return VK_FALSE;
}

VkDebugUtilsMessengerCreateInfoEXT validation_messenger_info() {
  VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = validation_callback;
  return info;
}

bool BareVulkan::create(std::string* error) {
  // Checking first gives a readable reason instead of a vkCreateInstance failure code.
  if (!validation_layer_available()) {
    *error = "the Khronos validation layer is not installed";
    return false;
  }
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_3;
  const char* layers[] = {kValidationLayerName};
  const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
  auto messengerInfo = validation_messenger_info();
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  // Chaining the messenger info into pNext reports messages raised inside vkCreateInstance and
  // vkDestroyInstance, which a separate messenger cannot see.
  ici.pNext = &messengerInfo;
  ici.pApplicationInfo = &app;
  ici.enabledLayerCount = 1;
  ici.ppEnabledLayerNames = layers;
  ici.enabledExtensionCount = 1;
  ici.ppEnabledExtensionNames = extensions;
  if (VkResult r = vkCreateInstance(&ici, nullptr, &instance); r != VK_SUCCESS) {
    *error = "vkCreateInstance failed: " + std::to_string(r);
    return false;
  }
  // The debug-utils functions are extension entry points fetched through the instance. When the
  // lookup fails, no messenger is made and creation still goes on.
  auto createMessenger = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(
      instance, "vkCreateDebugUtilsMessengerEXT");
  if (createMessenger) createMessenger(instance, &messengerInfo, nullptr, &messenger);

  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  if (devices.empty()) {
    *error = "no Vulkan device (is the lavapipe ICD installed?)";
    return false;
  }
  // The first listed device is taken; its name is kept for test output.
  physical = devices[0];
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(physical, &props);
  deviceName = props.deviceName;

  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  // One queue from family 0, with no device extensions or features enabled.
  qci.queueFamilyIndex = 0;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  if (VkResult r = vkCreateDevice(physical, &dci, nullptr, &device); r != VK_SUCCESS) {
    *error = "vkCreateDevice failed: " + std::to_string(r);
    return false;
  }
  return true;
}

void BareVulkan::destroy() {
  // The device and messenger are children of the instance, so both go before it.
  if (device) vkDestroyDevice(device, nullptr);
  if (messenger) {
    auto destroyMessenger = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(
        instance, "vkDestroyDebugUtilsMessengerEXT");
    if (destroyMessenger) destroyMessenger(instance, messenger, nullptr);
  }
  if (instance) vkDestroyInstance(instance, nullptr);
  // Resetting the handles makes a second destroy(), or one after a failed create, skip what is
  // already gone.
  device = VK_NULL_HANDLE;
  messenger = VK_NULL_HANDLE;
  instance = VK_NULL_HANDLE;
}
