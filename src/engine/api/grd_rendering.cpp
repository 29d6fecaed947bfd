// Dynamic-rendering instances: attachments, opening and closing.
#include "engine/api/grd_rendering.h"

#include <vulkan/vulkan.h>

#include <vector>

#include "engine/api/format_info.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_pipeline.h"
#include "engine/api/render_context.h"

namespace {
struct OpenInstance {
  VkCommandBuffer cmd;
  RenderContext* owner;
};
// A handful of command buffers record at once; a flat list is the cheapest lookup.
std::vector<OpenInstance>& openInstances() {
  static std::vector<OpenInstance> list;
  return list;
}

void closeOn(VkCommandBuffer cmd) {
  if (!cmd) return;
  auto& list = openInstances();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].cmd != cmd) continue;
    vkCmdEndRendering(cmd);
    list[i].owner->renderingBegun = 0;
    list[i] = list.back();
    list.pop_back();
    return;
  }
}

void opened(RenderContext& context) {
  VkCommandBuffer cmd = context.cmd();
  if (!cmd) return;
  for (OpenInstance& o : openInstances())
    if (o.cmd == cmd) {
      o.owner = &context;
      return;
    }
  openInstances().push_back({cmd, &context});
}
}  // namespace

void grdCloseRendering(RenderContext& context) {
  // The instance may belong to another context recording into the same command buffer.
  closeOn(context.cmd());
}

TextureDesc* grdDepthAttachmentOf(const RenderContext& c) {
  if (c.depthAttachment && imgIsDepthType(c.depthAttachment->type)) return c.depthAttachment;
  if (c.stencilAttachment && c.stencilAttachment->type == IMAGE_TYPE_DEPTH32_STENCIL8) return c.stencilAttachment;
  return nullptr;
}

uint32_t grdDepthAttachmentLayout(const RenderContext& c) {
  const TextureDesc* t = grdDepthAttachmentOf(c);
  const TextureGpuRecord* r = t ? txtTableFind(t->id) : nullptr;
  if (!r || !fmtHasStencil(r->format)) return VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
  return c.renderState.depthWrite ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                  : VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL;
}

// ---- attachments ----------------------------------------------------------------------------------

namespace {
// The attachment descriptions of a graphics context, from its own attachments (a record may be
// shared by nested contexts that render into different targets of the same formats).
struct AttachmentSet {
  VkRenderingAttachmentInfo color[6];
  VkRenderingAttachmentInfo depth;
  TextureGpuRecord* colorRecords[6];
  TextureGpuRecord* depthRecord = nullptr;
  uint8_t hasDepth = 0;
  uint8_t hasStencil = 0;
};

void describeAttachments(const RenderContext& context, AttachmentSet& out) {
  for (int i = 0; i < context.colorCount; ++i) {
    VkRenderingAttachmentInfo& a = out.color[i];
    a = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    out.colorRecords[i] = nullptr;
    const TextureDesc* t = context.colorAttachments[i];
    TextureGpuRecord* r = t ? txtTableFind(t->id) : nullptr;
    if (!r || !r->image) continue;
    // Storage-kind views: attachments need the identity swizzle that sampled views may lack.
    TextureViewKey key{context.colorAttachmentMips[i], 1, (r->layers > 1 || r->cube) ? 0 : -1, VIEW_STORAGE};
    a.imageView = txtGetView(t->id, key);
    a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.clearValue.color = {{1.0f, 0.0f, 1.0f, 1.0f}};
    out.colorRecords[i] = r;
  }
  out.depth = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  out.depthRecord = nullptr;
  out.hasDepth = out.hasStencil = 0;
  const TextureDesc* t = grdDepthAttachmentOf(context);
  TextureGpuRecord* r = t ? txtTableFind(t->id) : nullptr;
  if (!r || !r->image) return;
  const bool stencil = fmtHasStencil(r->format);
  out.depth.imageView = txtGetView(t->id, TextureViewKey{0, 1, -1, VIEW_STORAGE});
  out.depth.imageLayout = (VkImageLayout)grdDepthAttachmentLayout(context);
  out.depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  out.depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  out.depth.clearValue.depthStencil = {1.0f, 0};
  out.depthRecord = r;
  out.hasDepth = 1;
  out.hasStencil = stencil ? 1 : 0;
}

// Moves the attachment images that are not in the layouts the rendering instance names into
// them, in one barrier (closing an open instance first). Clears, transfers and other passes
// may have moved them since the Begin.
void moveAttachments(RenderContext& context, const AttachmentSet& set) {
  VkImageMemoryBarrier barriers[7];
  uint32_t n = 0;
  for (int i = 0; i < context.colorCount; ++i) {
    TextureGpuRecord* r = set.colorRecords[i];
    if (r && r->layout != VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL)
      barriers[n++] = txtImageBarrier(*r, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, r->access,
                                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_QUEUE_FAMILY_IGNORED);
  }
  // A read-only depth may be sampled by the pass that tests against it (the ray tracer's trace
  // reads the depth it tests the stencil of): the move makes it visible to those reads as well.
  if (TextureGpuRecord* r = set.depthRecord; r && r->layout != (uint32_t)set.depth.imageLayout) {
    const bool readOnly = set.depth.imageLayout == VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL;
    barriers[n++] =
        txtImageBarrier(*r, set.depth.imageLayout, r->access,
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                            (readOnly ? VkAccessFlags(VK_ACCESS_SHADER_READ_BIT) : VkAccessFlags(0)),
                        VK_QUEUE_FAMILY_IGNORED);
  }
  if (!n) return;
  grdCloseRendering(context);
  vkCmdPipelineBarrier(context.cmd(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                       nullptr, 0, nullptr, n, barriers);
}
}  // namespace

void vk_prepare_rendering_attachments(RenderContext& context) {
  PipelineRecord* record = context.pipeline;
  VkCommandBuffer cmd = context.cmd();
  if (!record || !cmd) return;
  AttachmentSet set;
  describeAttachments(context, set);
  record->colorAttachments.assign(set.color, set.color + context.colorCount);
  record->depthAttachment = set.depth;
  record->hasDepth = set.hasDepth;
  record->hasStencil = set.hasStencil;
  moveAttachments(context, set);
}

void grdOpenRendering(RenderContext& context) {
  VkCommandBuffer cmd = context.cmd();
  if (!context.pipeline || !cmd) return;
  // One rendering instance per command buffer: another context's instance closes first.
  grdCloseRendering(context);
  AttachmentSet set;
  describeAttachments(context, set);
  moveAttachments(context, set);
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {context.width, context.height}};
  info.layerCount = 1;
  info.colorAttachmentCount = (uint32_t)context.colorCount;
  info.pColorAttachments = set.color;
  if (set.hasDepth) info.pDepthAttachment = &set.depth;
  if (set.hasStencil) info.pStencilAttachment = &set.depth;
  vkCmdBeginRendering(cmd, &info);
  VkRect2D scissor{{0, 0}, {context.width, context.height}};
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  context.renderingBegun = 1;
  opened(context);
}
