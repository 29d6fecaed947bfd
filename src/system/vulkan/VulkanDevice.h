#pragma once
// VulkanDevice: the chosen GPU and the logical device made on it (one instance, made by
// SetupVulkan and never destroyed).
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

struct VulkanDevice {
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice logicalDevice = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures features{};
  VkPhysicalDeviceFeatures enabledFeatures{};
  VkPhysicalDeviceMemoryProperties memoryProperties{};
  std::vector<VkQueueFamilyProperties> queueFamilyProperties;
  std::vector<std::string> supportedExtensions;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  bool enableDebugMarkers = false;  // VK_EXT_debug_marker was among the enabled extensions
  struct {
    uint32_t graphics = 0;
    uint32_t compute = 0;
    uint32_t transfer = 0;
  } queueFamilyIndices;

  VulkanDevice() = default;
  // Reads the properties, features, memory and queue-family properties and the offered
  // device extensions of `physical`.
  explicit VulkanDevice(VkPhysicalDevice physical);

  // First memory type allowed by `typeBits` that is host-visible and host-coherent; throws
  // std::runtime_error("Could not find a matching memory type") when there is none.
  uint32_t hostMemoryTypeIndex(uint32_t typeBits) const;
  // Compute: first family sharing a bit without graphics; transfer: first family sharing a
  // bit without graphics or compute; else (or when none) the first family sharing a bit.
  // Throws std::runtime_error("Could not find a matching queue family index") when none does.
  uint32_t queueFamilyFor(VkQueueFlags flags) const;
  // Creates the logical device (graphics queue, plus a compute queue when that family differs)
  // and the graphics command pool, with exactly the given extensions (VK_KHR_swapchain only
  // when the instance has VK_KHR_surface: the caller knows). Extensions the GPU does not offer
  // are reported on stderr ("Enabled device extension \"X\" is not present at device level")
  // and still requested.
  // With a feature chain the core features travel in a VkPhysicalDeviceFeatures2 at its head.
  VkResult openDevice(const VkPhysicalDeviceFeatures& enabled, std::vector<const char*> extensions,
                      void* featureChain);
  bool offersExtension(const char* name) const;
};
