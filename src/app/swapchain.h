#pragma once
// The window's surface and swapchain, with the per-image and per-slot objects the present
// paths use.
//
//   EglutWindowData ......... surface, swapchain, render pass, per-image frames, semaphore slots
//   choices ................. surface format, present mode, image count and extent (pure)
//   swapchainCreateOrResize . (re)creates the swapchain and everything made per image
//
// Swapchain images are colour attachments (the editor draws its user interface into them
// through the render pass) and transfer destinations (the player blits its image into them).
// Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

// Objects of one swapchain image.
struct EglutFrame {
  VkCommandPool commandPool = VK_NULL_HANDLE;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;  // signals when the image's last submission has finished
  VkImage backbuffer = VK_NULL_HANDLE;
  VkImageView backbufferView = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
};

// One semaphore slot: acquiring signals the first, the frame's submission the second, and the
// present waits on the second.
struct EglutFrameSemaphores {
  VkSemaphore imageAcquired = VK_NULL_HANDLE;
  VkSemaphore renderComplete = VK_NULL_HANDLE;
};

struct EglutWindowData {
  int width = 0;  // swapchain extent
  int height = 0;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSurfaceFormatKHR surfaceFormat{};
  VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
  VkImageUsageFlags imageUsage = 0;  // what the swapchain images were created for
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkClearValue clearValue{};
  uint32_t frameIndex = 0;      // the acquired (current) image
  uint32_t imageCount = 0;
  uint32_t semaphoreIndex = 0;  // current semaphore slot
  std::vector<EglutFrame> frames;
  std::vector<EglutFrameSemaphores> semaphores;

  // Between an acquire and its present.
  bool imageAcquired = false;
  // The acquire reported a suboptimal swapchain: present the image, then rebuild.
  bool rebuildAfterPresent = false;
  uint32_t createCount = 0;  // swapchains created so far (the first one included)
};

// ---- choices ----------------------------------------------------------------------------------

// The first requested format offered with the colour space; a surface that offers only
// VK_FORMAT_UNDEFINED takes the first requested one; otherwise the first offered format.
VkSurfaceFormatKHR swapchainChooseFormat(const std::vector<VkSurfaceFormatKHR>& offered,
                                         const std::vector<VkFormat>& requested, VkColorSpaceKHR colorSpace);
// The requested mode when offered, else first-in-first-out (always offered).
VkPresentModeKHR swapchainChoosePresentMode(const std::vector<VkPresentModeKHR>& offered, VkPresentModeKHR requested);
// The wanted count raised to the surface's minimum and lowered to its maximum (0: none).
uint32_t swapchainChooseImageCount(uint32_t wanted, const VkSurfaceCapabilitiesKHR& caps);
// The surface's current extent, or the wanted size within its limits when the surface lets the
// swapchain decide.
VkExtent2D swapchainChooseExtent(int width, int height, const VkSurfaceCapabilitiesKHR& caps);

// The formats the window asks for, in order of preference, all in sRGB non-linear colour space.
const std::vector<VkFormat>& swapchainRequestedFormats();

// ---- swapchain ----------------------------------------------------------------------------------

// Waits for the device to be idle, then (re)creates the swapchain for the size (the old one is
// handed over and destroyed), the render pass (once), and per image the view, framebuffer,
// command pool, command buffer and a signalled fence, and one semaphore slot per image. The
// image index and the semaphore slot start at 0.
void swapchainCreateOrResize(EglutWindowData* wd, int width, int height, uint32_t minImageCount);

// The window layer checks its Vulkan calls, and the user-interface library's, with vkWindowCheck
// (system/vulkan/vk_result.h): an abnormal end for a negative result.
