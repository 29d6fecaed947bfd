#pragma once
// Dynamic-rendering instances open on command buffers.
//
// Contexts nest and share their root's command buffer, so the instance a graphics context opened
// may still be open when a nested context (or the same one) records a barrier, a layout
// transition, a transfer or a clear, none of which Vulkan allows inside an instance. The
// instance is therefore tracked per command buffer: every such command first closes whatever
// instance is open on its command buffer, whichever context opened it, and that context's next
// draw opens a new one (attachments load their contents, so nothing is lost). Main thread only.
#include "system/vulkan/vk_fwd.h"

struct RenderContext;

// Records that `context` has just begun a rendering instance on its command buffer.
void grdRenderingOpened(RenderContext& context);
// Ends the instance open on `cmd`, if any, and clears its context's rendering-begun flag.
void grdCloseRendering(VkCommandBuffer cmd);
// The context whose instance is open on `cmd`, or null.
RenderContext* grdRenderingOwner(VkCommandBuffer cmd);
