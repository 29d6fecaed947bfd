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
// What a rendering instance was opened with: a later context whose attachments give the same
// draws in it instead of opening one of its own.
struct InstanceAttachments {
  VkImageView views[7] = {};
  VkImageLayout layouts[7] = {};
  uint32_t colorCount = 0;
  uint8_t hasDepth = 0;
  uint8_t hasStencil = 0;
  uint32_t width = 0, height = 0;

  bool operator==(const InstanceAttachments& o) const {
    if (colorCount != o.colorCount || hasDepth != o.hasDepth || hasStencil != o.hasStencil || width != o.width ||
        height != o.height)
      return false;
    for (uint32_t i = 0; i < 7; ++i)
      if (views[i] != o.views[i] || layouts[i] != o.layouts[i]) return false;
    return true;
  }
};

struct OpenInstance {
  VkCommandBuffer cmd;
  // The context drawing in the instance; null once that context ended: the instance stays open
  // for the next context with the same attachments (or until a command closes it).
  RenderContext* owner;
  InstanceAttachments attachments;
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
    if (list[i].owner) list[i].owner->renderingBegun = 0;
    list[i] = list.back();
    list.pop_back();
    return;
  }
}

void opened(RenderContext& context, const InstanceAttachments& attachments) {
  VkCommandBuffer cmd = context.cmd();
  if (!cmd) return;
  for (OpenInstance& o : openInstances())
    if (o.cmd == cmd) {
      o.owner = &context;
      o.attachments = attachments;
      return;
    }
  openInstances().push_back({cmd, &context, attachments});
}

uint64_t instancesOpened = 0;

// The instance open on `cmd` that no context draws in, when it was opened with `attachments`.
OpenInstance* keptInstance(VkCommandBuffer cmd, const InstanceAttachments& attachments) {
  for (OpenInstance& o : openInstances())
    if (o.cmd == cmd) return !o.owner && o.attachments == attachments ? &o : nullptr;
  return nullptr;
}
}  // namespace

void grdCloseRendering(RenderContext& context) {
  // The instance may belong to another context recording into the same command buffer.
  closeOn(context.cmd());
}

uint64_t grdRenderingInstancesOpened() { return instancesOpened; }

void grdLeaveRendering(RenderContext& context) {
  for (OpenInstance& o : openInstances())
    if (o.owner == &context) {
      o.owner = nullptr;
      context.renderingBegun = 0;
      return;
    }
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
  AttachmentSet set;
  describeAttachments(context, set);
  // Attachments out of their layouts are moved back, which closes any open instance first.
  moveAttachments(context, set);
  InstanceAttachments attachments;
  attachments.colorCount = (uint32_t)context.colorCount;
  for (int i = 0; i < context.colorCount; ++i) {
    attachments.views[i] = set.color[i].imageView;
    attachments.layouts[i] = set.color[i].imageLayout;
  }
  if (set.hasDepth) {
    attachments.views[6] = set.depth.imageView;
    attachments.layouts[6] = set.depth.imageLayout;
  }
  attachments.hasDepth = set.hasDepth;
  attachments.hasStencil = set.hasStencil;
  attachments.width = context.width;
  attachments.height = context.height;
  // The instance an ended context left open on the same attachments takes this context's draws
  // too: the attachments load what the earlier draws left, so one instance gives the same as two,
  // and a CPU driver rasterises the draws of both together instead of one after the other.
  if (OpenInstance* kept = keptInstance(cmd, attachments)) {
    kept->owner = &context;
    VkRect2D scissor{{0, 0}, {context.width, context.height}};
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    context.renderingBegun = 1;
    return;
  }
  // One rendering instance per command buffer: another context's instance closes first.
  grdCloseRendering(context);
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {context.width, context.height}};
  info.layerCount = 1;
  info.colorAttachmentCount = (uint32_t)context.colorCount;
  info.pColorAttachments = set.color;
  if (set.hasDepth) info.pDepthAttachment = &set.depth;
  if (set.hasStencil) info.pStencilAttachment = &set.depth;
  vkCmdBeginRendering(cmd, &info);
  ++instancesOpened;
  VkRect2D scissor{{0, 0}, {context.width, context.height}};
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  context.renderingBegun = 1;
  opened(context, attachments);
}
