#pragma once
// Dynamic-rendering instances: the attachments of a graphics context, and the one pair that
// opens and closes its rendering instance.
//
// Contexts nest and share their root's command buffer, so the instance a graphics context opened
// may still be open when a nested context (or the same one) records a barrier, a layout
// transition, a transfer or a clear, none of which Vulkan allows inside an instance. The
// instance is therefore tracked per command buffer: every such command first closes whatever
// instance is open on its command buffer (grdCloseRendering), whichever context opened it, and
// that context's next draw opens a new one (grdOpenRendering; attachments load their contents,
// so nothing is lost). A graphics context that ends leaves its instance open for the next
// context drawing into the same attachments (grdLeaveRendering): consecutive draws into one
// target share one instance. Main thread only.
#include <cstdint>

#include "system/vulkan/vk_fwd.h"

struct RenderContext;
struct TextureDesc;

// Opens the dynamic-rendering instance of a graphics context on its command buffer (closing
// any other instance open there) and sets its scissor; attachments that left their attachment
// layouts since the Begin (a clear, another pass) are moved back first. Draws call it.
void grdOpenRendering(RenderContext& context);
// Ends the instance open on the context's command buffer, if any, whichever context opened it,
// and clears that context's rendering-begun flag.
void grdCloseRendering(RenderContext& context);
// The context is done drawing: the instance it draws in stays open, without an owner, and the
// next context on the same command buffer whose attachments are the same (views, layouts, size)
// draws in it; any other command closes it as before.
void grdLeaveRendering(RenderContext& context);
// Rendering instances the draws opened since start-up (the clears' own instances not counted).
uint64_t grdRenderingInstancesOpened();

// Attachment descriptions of a graphics Begin (written into its pipeline record) and the move of
// the attachment images into their attachment layouts, in one barrier (an open rendering
// instance on the command buffer is closed first).
void vk_prepare_rendering_attachments(RenderContext& context);
// The depth attachment a graphics context renders with: the depth slot's texture when it is a
// depth texture, else a depth-stencil texture in the stencil slot. The stencil attachment is
// always this same image (when its format has stencil).
TextureDesc* grdDepthAttachmentOf(const RenderContext& context);
// The layout (a VkImageLayout) the depth attachment of a graphics context renders in: a
// depth-stencil image under a render state without depth writes takes the read-only-depth,
// stencil-attachment layout, so the same draw may sample its depth while testing or writing its
// stencil; otherwise the depth (-stencil) attachment layout.
uint32_t grdDepthAttachmentLayout(const RenderContext& context);
