// The window's swapchain and its per-image objects.
#include "app/swapchain.h"

#include <algorithm>

#include "engine/api/grd_context.h"
#include "engine/core/log.h"
#include "system/vulkan/vk_result.h"

// ---- choices ----------------------------------------------------------------------------------

VkSurfaceFormatKHR swapchainChooseFormat(const std::vector<VkSurfaceFormatKHR>& offered,
                                         const std::vector<VkFormat>& requested, VkColorSpaceKHR colorSpace) {
  // A surface that reports only VK_FORMAT_UNDEFINED places no limit on the format, so the first
  // requested format is used, or B8G8R8A8_UNORM when the request list is empty; the colour space
  // is the one asked for.
  if (offered.size() == 1 && offered[0].format == VK_FORMAT_UNDEFINED) {
    VkSurfaceFormatKHR f{};
    f.format = requested.empty() ? VK_FORMAT_B8G8R8A8_UNORM : requested[0];
    f.colorSpace = colorSpace;
    return f;
  }
  // The requested list is the outer loop, so preference order wins over the surface's order: with
  // requested {B8G8R8A8, R8G8B8A8} and offered {R8G8B8A8, B8G8R8A8}, both in the asked colour
  // space, B8G8R8A8 is returned.
  for (VkFormat want : requested)
    for (const VkSurfaceFormatKHR& f : offered)
      if (f.format == want && f.colorSpace == colorSpace) return f;
  // No requested format matched in the colour space: the surface's first entry is returned, even
  // when its colour space differs from the one asked for.
  if (!offered.empty()) return offered[0];
  // An empty offer list gives VK_FORMAT_UNDEFINED, which no swapchain can be created with.
  return VkSurfaceFormatKHR{VK_FORMAT_UNDEFINED, colorSpace};
}

VkPresentModeKHR swapchainChoosePresentMode(const std::vector<VkPresentModeKHR>& offered, VkPresentModeKHR requested) {
  for (VkPresentModeKHR m : offered)
    if (m == requested) return m;
  // Vulkan requires every surface to support FIFO, so this fallback needs no check against the
  // offered list.
  return VK_PRESENT_MODE_FIFO_KHR;
}

uint32_t swapchainChooseImageCount(uint32_t wanted, const VkSurfaceCapabilitiesKHR& caps) {
  uint32_t n = std::max(wanted, caps.minImageCount);
  // A maximum of 0 means the surface has no upper limit. Examples: wanted 1 with minimum 2 gives
  // 2; wanted 5 with maximum 4 gives 4; wanted 3 with minimum 2 and maximum 0 gives 3.
  if (caps.maxImageCount != 0) n = std::min(n, caps.maxImageCount);
  return n;
}

VkExtent2D swapchainChooseExtent(int width, int height, const VkSurfaceCapabilitiesKHR& caps) {
  // 0xFFFFFFFF is Vulkan's marker that the swapchain chooses the size; any other current extent
  // must be used as it is, and the width and height arguments are ignored.
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  VkExtent2D e;
  // Negative sizes become 0 before the unsigned cast, then rise to the minimum: width -5 gives 0,
  // which clamps to minImageExtent.width.
  e.width = std::clamp((uint32_t)std::max(width, 0), caps.minImageExtent.width, caps.maxImageExtent.width);
  e.height = std::clamp((uint32_t)std::max(height, 0), caps.minImageExtent.height, caps.maxImageExtent.height);
  return e;
}

const std::vector<VkFormat>& swapchainRequestedFormats() {
  // Built on the first call; the returned reference stays valid for the rest of the run.
  static const std::vector<VkFormat> formats = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                                VK_FORMAT_B8G8R8_UNORM, VK_FORMAT_R8G8B8_UNORM};
  return formats;
}

// ---- swapchain ----------------------------------------------------------------------------------

namespace {

// The null-handle checks let this run on a window whose frames were never made. Each command
// buffer is freed before its pool is destroyed, and the device must already be idle.
void destroyPerImage(VkDevice device, EglutWindowData* wd) {
  for (EglutFrame& f : wd->frames) {
    if (f.fence) vkDestroyFence(device, f.fence, nullptr);
    if (f.commandBuffer) vkFreeCommandBuffers(device, f.commandPool, 1, &f.commandBuffer);
    if (f.commandPool) vkDestroyCommandPool(device, f.commandPool, nullptr);
    if (f.framebuffer) vkDestroyFramebuffer(device, f.framebuffer, nullptr);
    if (f.backbufferView) vkDestroyImageView(device, f.backbufferView, nullptr);
  }
  // Clearing before the later resize makes every frame and slot start again with null handles.
  wd->frames.clear();
  for (EglutFrameSemaphores& s : wd->semaphores) {
    if (s.imageAcquired) vkDestroySemaphore(device, s.imageAcquired, nullptr);
    if (s.renderComplete) vkDestroySemaphore(device, s.renderComplete, nullptr);
  }
  wd->semaphores.clear();
}

// The attachment starts in UNDEFINED layout because the pass clears it on load, and ends in
// PRESENT_SRC_KHR so the image can be presented right after the pass. The external dependency
// keeps the pass's colour writes behind the colour-output stage of earlier work.
void createRenderPass(VkDevice device, EglutWindowData* wd) {
  VkAttachmentDescription colour{};
  colour.format = wd->surfaceFormat.format;
  colour.samples = VK_SAMPLE_COUNT_1_BIT;
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  colour.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  VkSubpassDependency dependency{};
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.srcAccessMask = 0;
  dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 1;
  info.pAttachments = &colour;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &dependency;
  vkWindowCheck(vkCreateRenderPass(device, &info, nullptr, &wd->renderPass));
}

}  // namespace

void swapchainCreateOrResize(EglutWindowData* wd, int width, int height, uint32_t minImageCount) {
  VkDevice device = gfxDevice();
  VkPhysicalDevice physical = gfxContext().physicalDevice;
  // The wait stops any submission still in flight from using the views, framebuffers, fences or
  // swapchain destroyed below.
  vkWindowCheck(vkDeviceWaitIdle(device));

  destroyPerImage(device, wd);
  // The old swapchain is kept so it can be passed as oldSwapchain, and it is destroyed only after
  // its replacement exists.
  VkSwapchainKHR old = wd->swapchain;
  wd->swapchain = VK_NULL_HANDLE;

  VkSurfaceCapabilitiesKHR caps{};
  vkWindowCheck(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, wd->surface, &caps));

  // The player copies its image into the swapchain image with a blit, so the images are
  // transfer destinations as well as colour attachments.
  VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) {
    usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  } else if (wd->createCount == 0) {
    LOG_ERROR("The surface's images cannot be transfer destinations; the player presents cleared images");
  }
  wd->imageUsage = usage;

  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = wd->surface;
  info.minImageCount = swapchainChooseImageCount(minImageCount, caps);
  info.imageFormat = wd->surfaceFormat.format;
  info.imageColorSpace = wd->surfaceFormat.colorSpace;
  VkExtent2D extent = swapchainChooseExtent(width, height, caps);
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = usage;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The identity transform is used when the surface supports it; otherwise the surface's current
  // transform is used.
  info.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                          ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                          : caps.currentTransform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // Opaque is preferred. Otherwise the first supported mode of inherit, pre-multiplied and
  // post-multiplied is used; if none of them is supported, opaque stays set.
  if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)) {
    for (VkCompositeAlphaFlagBitsKHR a : {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                                          VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR})
      if (caps.supportedCompositeAlpha & a) {
        info.compositeAlpha = a;
        break;
      }
  }
  info.presentMode = wd->presentMode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = old;
  vkWindowCheck(vkCreateSwapchainKHR(device, &info, nullptr, &wd->swapchain));
  if (old) vkDestroySwapchainKHR(device, old, nullptr);
  // The stored size is the chosen extent, which can differ from the width and height passed in.
  wd->width = (int)extent.width;
  wd->height = (int)extent.height;
  ++wd->createCount;

  // The first call gets the count and the second call fills the list. The count can be higher than
  // the minImageCount that was asked for.
  uint32_t count = 0;
  vkWindowCheck(vkGetSwapchainImagesKHR(device, wd->swapchain, &count, nullptr));
  std::vector<VkImage> images(count);
  vkWindowCheck(vkGetSwapchainImagesKHR(device, wd->swapchain, &count, images.data()));
  wd->imageCount = count;
  // All per-image objects are new, so the current image and slot go back to 0 and no acquired
  // image is still pending.
  wd->frameIndex = 0;
  wd->semaphoreIndex = 0;
  wd->imageAcquired = false;
  wd->rebuildAfterPresent = false;

  // The render pass outlives resizes and is built from surfaceFormat, which this function does not
  // change.
  if (!wd->renderPass) createRenderPass(device, wd);

  wd->frames.resize(count);
  // There is one semaphore slot per image, so the slot count follows the image count.
  wd->semaphores.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    EglutFrame& f = wd->frames[i];
    f.backbuffer = images[i];

    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = f.backbuffer;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = wd->surfaceFormat.format;
    view.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkWindowCheck(vkCreateImageView(device, &view, nullptr, &f.backbufferView));

    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = wd->renderPass;
    fb.attachmentCount = 1;
    fb.pAttachments = &f.backbufferView;
    fb.width = extent.width;
    fb.height = extent.height;
    fb.layers = 1;
    vkWindowCheck(vkCreateFramebuffer(device, &fb, nullptr, &f.framebuffer));

    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // The reset flag lets each frame's command buffer be reset on its own without resetting the
    // whole pool.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = gfxContext().queueFamily;
    vkWindowCheck(vkCreateCommandPool(device, &pool, nullptr, &f.commandPool));
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = f.commandPool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    vkWindowCheck(vkAllocateCommandBuffers(device, &alloc, &f.commandBuffer));
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // The fence starts signalled, so a wait on it before the image's first submission returns at
    // once.
    fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    vkWindowCheck(vkCreateFence(device, &fence, nullptr, &f.fence));

    VkSemaphoreCreateInfo sem{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    vkWindowCheck(vkCreateSemaphore(device, &sem, nullptr, &wd->semaphores[i].imageAcquired));
    vkWindowCheck(vkCreateSemaphore(device, &sem, nullptr, &wd->semaphores[i].renderComplete));
  }
}
