// The frame loop and the present paths.
//
// Every present follows one pattern: acquire an image with the slot's image-acquired semaphore,
// wait for that image's fence, record and submit work that waits on the acquire and signals the
// slot's render-complete semaphore and the image's fence, then present waiting on
// render-complete. A suboptimal acquire is still drawn and presented; the swapchain is rebuilt
// at the next loop start. An out-of-date acquire draws and presents nothing.
//
// Sections: helpers of the present pattern (acquire, fences, the UI pass); frame loop;
// present paths.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

#include "app/launch_marker.h"
#include "app/program.h"
#include "app/swapchain.h"
#include "app/ui_renderer.h"
#include "app/window.h"
#include "editor/editor.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/cmdline.h"
#include "engine/core/log.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "system/vulkan/vk_result.h"

namespace {

// Acquires the next image into wd->frameIndex. False when none was acquired (out of date: the
// swapchain is marked for a rebuild).
bool acquireImage(EglutWindowData* wd) {
  VkSemaphore acquired = wd->semaphores[wd->semaphoreIndex].imageAcquired;
  VkResult r = vkAcquireNextImageKHR(gfxDevice(), wd->swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &wd->frameIndex);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    eglutState.swapchainRebuild = true;
    return false;
  }
  if (r == VK_SUBOPTIMAL_KHR) {
    wd->rebuildAfterPresent = true;
  } else if (r != VK_SUCCESS) {
    vkWindowCheck(r);
    return false;
  }
  wd->imageAcquired = true;
  return true;
}

// Waits until the acquired image's previous submission has finished, and re-arms its fence.
void waitImageFence(EglutFrame& frame) {
  vkWindowCheck(vkWaitForFences(gfxDevice(), 1, &frame.fence, VK_TRUE, UINT64_MAX));
  vkWindowCheck(vkResetFences(gfxDevice(), 1, &frame.fence));
}

// Work submitted after this may touch the acquired image: a wait on a semaphore in a submission
// orders every later submission of the queue after it.
void waitForAcquire(VkSemaphore acquired) {
  VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &acquired;
  submit.pWaitDstStageMask = &stage;
  vkWindowCheck(vkQueueSubmit(gfxContext().queue, 1, &submit, VK_NULL_HANDLE));
}

void swapchainImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                           VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = srcAccess;
  barrier.dstAccessMask = dstAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
}

// The render pass over the whole image, cleared to the window data's clear colour; `drawData`
// (may be null) is drawn into it.
void recordUiPass(VkCommandBuffer cmd, EglutWindowData* wd, EglutFrame& frame, ImDrawData* drawData) {
  VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  info.renderPass = wd->renderPass;
  info.framebuffer = frame.framebuffer;
  info.renderArea.extent.width = (uint32_t)wd->width;
  info.renderArea.extent.height = (uint32_t)wd->height;
  info.clearValueCount = 1;
  info.pClearValues = &wd->clearValue;
  vkCmdBeginRenderPass(cmd, &info, VK_SUBPASS_CONTENTS_INLINE);
  if (drawData) uiRendererDraw(drawData, cmd, wd->renderPass);
  vkCmdEndRenderPass(cmd);
}

// FirstEditorFrame: the first editor frame handed to the presentation engine.
void firstEditorFrame() {
  static bool marked = false;
  if (marked) return;
  marked = true;
  LOG_INFO_AS("FirstEditorFrame", "The editor presented its first frame");
  if (eglutFirstEditorFrameMarker) eglutFirstEditorFrameMarker();
}

// A root context even when a frame context is still current, so its End can submit.
void beginRootContext(RenderContext& context) {
  context.clear();
  BeginRender(context);
}

}  // namespace

// ---- frame loop ----------------------------------------------------------------------------------

void (*eglutFirstEditorFrameMarker)() = nullptr;
void (*eglutAfterPresent)() = nullptr;

bool eglutRebuildSwapchainIfNeeded() {
  EglutWindowData* wd = eglutState.windowData;
  if (!eglutState.swapchainRebuild || !wd || !eglutState.window) return false;
  int width = 0, height = 0;
  glfwGetFramebufferSize(eglutState.window, &width, &height);
  if (width <= 0 || height <= 0) return false;  // minimised: wait for a size
  swapchainCreateOrResize(wd, width, height, eglutState.minImageCount);
  wd->frameIndex = 0;
  eglutState.swapchainRebuild = false;
  return true;
}

TextureDesc* presentColorImage() {
  TextureDesc* chosen = nullptr;
  for (ImageBufferResource* record : get_image_buffer_resources())
    if (!record->excludedFromPresentation) chosen = record->colour;
  return chosen;
}

int eglutBackgroundSleepMs(bool foreground) {
  if (foreground) return 0;
  int ms = 0;
  if (cmdlineHasArg("-limit_bg_activity_high")) ms += 99;
  if (cmdlineHasArg("-limit_bg_activity_low")) ms += 66;
  return ms;
}

namespace {
// Written by the signal handler, read by the frame loop: the only thing the handler does.
volatile std::sig_atomic_t closeSignal = 0;

void onCloseSignal(int signal) { closeSignal = signal; }
}  // namespace

void eglutInstallCloseSignals() {
  struct sigaction action = {};
  action.sa_handler = onCloseSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted file reads and writes go on; the second signal takes the default action.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int eglutCloseSignal() { return int(closeSignal); }

void eglutRunFrame() {
  GLFWwindow* window = eglutState.window;
  EglutWindowData* wd = eglutState.windowData;
  glfwPollEvents();
  if (glfwWindowShouldClose(window) || closeSignal) quitRequested = true;
  eglutRebuildSwapchainIfNeeded();

  if (eglutState.display) eglutState.display();
  SubmitCurrentRenderContext();

  if (!cmdlineHasArg("-ui")) {
    blitTextureToSwapchain(presentedPicture());
    ++eglutState.presentCounter;
    presentSwapchainImage(wd, eglutState.presentCounter);
    if (eglutAfterPresent) eglutAfterPresent();
  } else {
    uiFrame();
    transitionUiTextures(gfxContext().uiTextures);
    SubmitCurrentRenderContext();
    ImGui::Render();
    ImDrawData* drawData = ImGui::GetDrawData();
    wd->clearValue.color = {{0.45f, 0.55f, 0.60f, 1.00f}};
    const bool minimised = !drawData || drawData->DisplaySize.x <= 0.0f || drawData->DisplaySize.y <= 0.0f;
    if (!minimised) drawUiToSwapchain(wd, drawData);
    ++eglutState.presentCounter;
    if (!minimised) {
      presentSwapchainImage(wd, eglutState.presentCounter);
      firstEditorFrame();
    }
  }

  const int sleepMs = eglutBackgroundSleepMs(glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0);
  if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));

  gfxAdvanceFrame();
}

void eglutRunLoop() {
  while (!quitRequested) eglutRunFrame();
  vkWindowCheck(vkDeviceWaitIdle(gfxDevice()));
}

void eglutPostRedisplay() {
  if (!eglutState.presentOverride) {
    LOG_WARN_AS("eglutPostRedisplay", "No present source override present. PostRedisplay() is a no-op in this case");
    return;
  }
  eglutRebuildSwapchainIfNeeded();
  SubmitCurrentRenderContext();
  blitTextureToSwapchain(eglutState.presentOverride);
  ++eglutState.presentCounter;
  presentSwapchainImage(eglutState.windowData, eglutState.presentCounter);
  gfxAdvanceFrame();
  eglutState.presentOverride = nullptr;
}

// ---- present paths -------------------------------------------------------------------------------

PresentRect presentPictureRect(int pictureWidth, int pictureHeight, int targetWidth, int targetHeight) {
  PresentRect r{0, 0, targetWidth, targetHeight};
  if (pictureWidth <= 0 || pictureHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return r;
  // Compare pictureWidth / pictureHeight with targetWidth / targetHeight without rounding.
  const int64_t wide = int64_t(pictureWidth) * targetHeight;
  const int64_t tall = int64_t(pictureHeight) * targetWidth;
  if (wide > tall) {
    // Wider than the target: the full width, bars above and below.
    const int height = std::max(1, int((tall + pictureWidth / 2) / pictureWidth));
    r.y0 = (targetHeight - height) / 2;
    r.y1 = r.y0 + height;
  } else if (wide < tall) {
    // Narrower: the full height, bars beside.
    const int width = std::max(1, int((wide + pictureHeight / 2) / pictureHeight));
    r.x0 = (targetWidth - width) / 2;
    r.x1 = r.x0 + width;
  }
  return r;
}

void blitTextureToSwapchain(TextureDesc* texture) {
  EglutWindowData* wd = eglutState.windowData;
  if (!wd || eglutState.swapchainRebuild) return;
  if (!acquireImage(wd)) return;
  EglutFrame& frame = wd->frames[wd->frameIndex];
  waitImageFence(frame);
  EglutFrameSemaphores& semaphores = wd->semaphores[wd->semaphoreIndex];
  waitForAcquire(semaphores.imageAcquired);

  RenderContext context;
  beginRootContext(context);
  VkCommandBuffer cmd = context.cmd();
  if (wd->imageUsage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) {
    TextureGpuRecord* source = (texture && texture->id) ? txtTableFind(texture->id) : nullptr;
    if (source && !source->image) source = nullptr;
    if (source) ImageTransition(context, *source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_MEMORY_READ_BIT);
    swapchainImageBarrier(cmd, frame.backbuffer, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          VK_ACCESS_COLOR_ATTACHMENT_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    const PresentRect rect = source ? presentPictureRect((int)source->width, (int)source->height, wd->width, wd->height)
                                    : PresentRect{};
    const bool fills = source && rect == PresentRect{0, 0, wd->width, wd->height};
    if (!fills) {
      // Black where the picture does not reach (everything without a picture).
      const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
      const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdClearColorImage(cmd, frame.backbuffer, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
      if (source)
        swapchainImageBarrier(cmd, frame.backbuffer, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                              VK_ACCESS_TRANSFER_WRITE_BIT);
    }
    if (source) {
      // The whole source (mip 0, layer 0), scaled into its rectangle with its own proportions.
      VkImageBlit region{};
      region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.srcOffsets[1] = {(int32_t)source->width, (int32_t)source->height, 1};
      region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.dstOffsets[0] = {rect.x0, rect.y0, 0};
      region.dstOffsets[1] = {rect.x1, rect.y1, 1};
      vkCmdBlitImage(cmd, source->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame.backbuffer,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);
    }
    swapchainImageBarrier(cmd, frame.backbuffer, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                          VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_COLOR_ATTACHMENT_READ_BIT);
  } else {
    // Images that cannot be transfer destinations are only cleared, through the render pass.
    wd->clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    recordUiPass(cmd, wd, frame, nullptr);
  }
  EndRenderSubmit(context, semaphores.renderComplete, frame.fence);
}

void drawUiToSwapchain(EglutWindowData* wd, ImDrawData* drawData) {
  if (!wd || eglutState.swapchainRebuild) return;
  if (!acquireImage(wd)) return;
  EglutFrame& frame = wd->frames[wd->frameIndex];
  waitImageFence(frame);
  EglutFrameSemaphores& semaphores = wd->semaphores[wd->semaphoreIndex];

  vkWindowCheck(vkResetCommandPool(gfxDevice(), frame.commandPool, 0));
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkWindowCheck(vkBeginCommandBuffer(frame.commandBuffer, &begin));
  recordUiPass(frame.commandBuffer, wd, frame, drawData);
  vkWindowCheck(vkEndCommandBuffer(frame.commandBuffer));

  VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &semaphores.imageAcquired;
  submit.pWaitDstStageMask = &stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &frame.commandBuffer;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &semaphores.renderComplete;
  vkWindowCheck(vkQueueSubmit(gfxContext().queue, 1, &submit, VK_NULL_HANDLE));

  // The image's fence signals once everything submitted so far has finished.
  RenderContext context;
  beginRootContext(context);
  EndRenderSubmit(context, VK_NULL_HANDLE, frame.fence);
}

void presentSwapchainImage(EglutWindowData* wd, uint32_t counter) {
  (void)counter;
  if (!wd || !wd->imageAcquired) return;
  VkSemaphore renderComplete = wd->semaphores[wd->semaphoreIndex].renderComplete;
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &renderComplete;
  info.swapchainCount = 1;
  info.pSwapchains = &wd->swapchain;
  info.pImageIndices = &wd->frameIndex;
  VkResult r = vkQueuePresentKHR(gfxContext().queue, &info);
  wd->imageAcquired = false;
  const bool rebuildAfter = wd->rebuildAfterPresent;
  wd->rebuildAfterPresent = false;
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    eglutState.swapchainRebuild = true;
    return;
  }
  if (r != VK_SUCCESS) {
    vkWindowCheck(r);
    return;
  }
  wd->semaphoreIndex = (wd->semaphoreIndex + 1) % wd->imageCount;
  if (rebuildAfter) eglutState.swapchainRebuild = true;
}

void transitionUiTextures(const std::unordered_set<uint32_t>& textureIds) {
  RenderContext context;
  BeginRender(context);
  for (uint32_t id : textureIds) {
    TextureGpuRecord* record = txtTableFind(id);
    if (record) ImageTransition(context, *record, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT);
  }
  EndRender(context);
}
