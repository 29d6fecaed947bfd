/*
 * Wraps one Vulkan physical device. The constructor caches its properties, features, memory types,
 * queue families and extension names, and the lookups answer from those caches. openDevice picks
 * the queue families, creates the logical device with the caller's extensions and features, then
 * makes a command pool on the graphics family. hostMemoryTypeIndex and queueFamilyFor throw
 * std::runtime_error when nothing matches, so openDevice can throw as well as return an error
 * code.
 */
#include "system/vulkan/VulkanDevice.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "system/vulkan/vk_result.h"

// Each enumeration is called twice: first for the count, then to fill a buffer of that size.
VulkanDevice::VulkanDevice(VkPhysicalDevice physical) : physicalDevice(physical) {
  vkGetPhysicalDeviceProperties(physical, &properties);
  vkGetPhysicalDeviceFeatures(physical, &features);
  vkGetPhysicalDeviceMemoryProperties(physical, &memoryProperties);
  uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  queueFamilyProperties.resize(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, queueFamilyProperties.data());
  uint32_t extCount = 0;
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &extCount, nullptr);
  std::vector<VkExtensionProperties> exts(extCount);
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &extCount, exts.data());
  for (auto& e : exts) supportedExtensions.emplace_back(e.extensionName);
}

// Bit i of typeBits allows memory type i; the lowest allowed type that is both host-visible and
// host-coherent wins. For example, typeBits 0b0110 with type 1 device-local only and type 2
// host-visible and coherent gives 2.
uint32_t VulkanDevice::hostMemoryTypeIndex(uint32_t typeBits) const {
  const VkMemoryPropertyFlags want =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  for (uint32_t i = 0; i < memoryProperties.memoryTypeCount; ++i)
    if ((typeBits & (1u << i)) && (memoryProperties.memoryTypes[i].propertyFlags & want) == want)
      return i;
  throw std::runtime_error("Could not find a matching memory type");
}

// A family matches when it shares any requested flag. A dedicated family is preferred: for a
// compute request, one without graphics; for a transfer request, one without graphics or compute.
// Otherwise the first matching family is returned.
uint32_t VulkanDevice::queueFamilyFor(VkQueueFlags flags) const {
  const uint32_t n = (uint32_t)queueFamilyProperties.size();
  if (flags & VK_QUEUE_COMPUTE_BIT) {
    for (uint32_t i = 0; i < n; ++i) {
      VkQueueFlags f = queueFamilyProperties[i].queueFlags;
      if ((f & flags) && !(f & VK_QUEUE_GRAPHICS_BIT)) return i;
    }
  }
  if (flags & VK_QUEUE_TRANSFER_BIT) {
    for (uint32_t i = 0; i < n; ++i) {
      VkQueueFlags f = queueFamilyProperties[i].queueFlags;
      if ((f & flags) && !(f & VK_QUEUE_GRAPHICS_BIT) && !(f & VK_QUEUE_COMPUTE_BIT)) return i;
    }
  }
  for (uint32_t i = 0; i < n; ++i)
    if (queueFamilyProperties[i].queueFlags & flags) return i;
  throw std::runtime_error("Could not find a matching queue family index");
}

bool VulkanDevice::offersExtension(const char* name) const {
  for (auto& e : supportedExtensions)
    if (e == name) return true;
  return false;
}

VkResult VulkanDevice::openDevice(const VkPhysicalDeviceFeatures& enabled,
                                  std::vector<const char*> extensions, void* featureChain) {
  // Vulkan forbids listing a queue family twice, so when compute falls back to the graphics family
  // only one queue create info is sent.
  const float priority = 0.0f;
  std::vector<VkDeviceQueueCreateInfo> queues;
  queueFamilyIndices.graphics = queueFamilyFor(VK_QUEUE_GRAPHICS_BIT);
  VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  q.queueFamilyIndex = queueFamilyIndices.graphics;
  q.queueCount = 1;
  q.pQueuePriorities = &priority;
  queues.push_back(q);
  queueFamilyIndices.compute = queueFamilyFor(VK_QUEUE_COMPUTE_BIT);
  if (queueFamilyIndices.compute != queueFamilyIndices.graphics) {
    q.queueFamilyIndex = queueFamilyIndices.compute;
    queues.push_back(q);
  }
  // Transfer work shares the graphics family; no queue of its own is requested.
  queueFamilyIndices.transfer = queueFamilyIndices.graphics;

  // The caller decides the extensions: the swapchain is valid only when the instance has a
  // surface extension, and debug markers are not wanted when the instance has debug utils.
  enableDebugMarkers = false;
  for (const char* e : extensions)
    if (std::strcmp(e, VK_EXT_DEBUG_MARKER_EXTENSION_NAME) == 0) enableDebugMarkers = true;
  for (const char* e : extensions)
    if (!offersExtension(e))
      std::fprintf(stderr, "Enabled device extension \"%s\" is not present at device level\n", e);

  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.queueCreateInfoCount = (uint32_t)queues.size();
  info.pQueueCreateInfos = queues.data();
  info.enabledExtensionCount = (uint32_t)extensions.size();
  info.ppEnabledExtensionNames = extensions.data();
  VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // With a chain, the core features travel inside VkPhysicalDeviceFeatures2 through pNext, and
  // pEnabledFeatures must stay null; Vulkan does not allow both.
  if (featureChain) {
    features2.features = enabled;
    features2.pNext = featureChain;
    info.pNext = &features2;
  } else {
    info.pEnabledFeatures = &enabled;
  }
  enabledFeatures = enabled;
  VkResult result = vkCreateDevice(physicalDevice, &info, nullptr, &logicalDevice);
  if (result != VK_SUCCESS) return result;

  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool.queueFamilyIndex = queueFamilyIndices.graphics;
  // Lets each command buffer from this pool be reset on its own.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  VK_CHECK(vkCreateCommandPool(logicalDevice, &pool, nullptr, &commandPool));
  return VK_SUCCESS;
}
