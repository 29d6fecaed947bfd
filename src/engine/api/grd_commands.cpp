// Barriers, layout transitions and clears.
#include "engine/api/grd_commands.h"

#include <vulkan/vulkan.h>

#include <algorithm>

#include "engine/api/format_info.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_rendering.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"

// Builds a barrier from the record's current layout to `layout`, over every mip and layer of the
// format's aspects, and writes the new layout and access back into the record at once. The
// returned barrier must be recorded, or the record no longer matches the image. The same family on
// both sides means no ownership transfer.
VkImageMemoryBarrier txtImageBarrier(TextureGpuRecord& r, uint32_t layout, uint32_t srcAccess, uint32_t dstAccess,
                                     uint32_t family) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = srcAccess;
  b.dstAccessMask = dstAccess;
  b.oldLayout = (VkImageLayout)r.layout;
  b.newLayout = (VkImageLayout)layout;
  b.srcQueueFamilyIndex = family;
  b.dstQueueFamilyIndex = family;
  b.image = r.image;
  b.subresourceRange = {fmtAspects(r.format), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  r.layout = layout;
  r.access = dstAccess;
  return b;
}

// CopyImage and the transfer clears leave the access at transfer write, and only a later barrier
// replaces it. So true means that write has not yet been made visible to anything after it.
bool txtWriteUnsynced(const TextureGpuRecord& r) { return (r.access & kAccessTransferWrite) != 0; }

namespace {

// A full execution and memory dependency between all command stages, with no global memory
// barriers, only the given buffer and image barriers.
void allToAll(VkCommandBuffer cmd, uint32_t bufferCount, const VkBufferMemoryBarrier* buffers, uint32_t imageCount,
              const VkImageMemoryBarrier* images) {
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                       bufferCount, buffers, imageCount, images);
}

// The layouts that the transfer clears below record into. An image in any other layout is moved to
// GENERAL first.
bool clearableLayout(uint32_t layout) {
  return layout == VK_IMAGE_LAYOUT_GENERAL || layout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL ||
         layout == VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR;
}

// The record of a texture that can take commands, or null (unknown id, no image, no command buffer).
TextureGpuRecord* usableRecord(RenderContext& context, uint32_t textureId) {
  // Each public entry point goes through this, so a destroyed texture or a context without a
  // command buffer records nothing and returns quietly.
  TextureGpuRecord* r = txtTableFind(textureId);
  if (!r || !r->image || !context.cmd()) return nullptr;
  return r;
}

// A clear of one mip of a flat, single-layer image that can be drawn into is recorded as an empty
// rendering instance that clears its attachment on load. A CPU driver clears such an attachment
// in its tiles, in parallel and in order with the draws around it; a transfer clear instead waits
// for every pass recorded before it and fills the image on one thread.
struct AttachmentClear {
  TextureGpuRecord* record = nullptr;
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  uint32_t access = 0;
  bool depth = false, stencil = false;  // a depth-stencil attachment's aspects; both false: colour
  uint32_t width = 0, height = 0;
};

// The clear of mip `mip` of the image as an attachment cleared on load; false when the image
// cannot be cleared that way.
bool describeClear(TextureGpuRecord& r, uint32_t textureId, uint32_t mip, const VkClearValue& value, bool depthStencil,
                   AttachmentClear& out) {
  const uint32_t usage =
      depthStencil ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Only 2D, single-layer, non-cube images with the matching attachment usage and an existing mip
  // qualify. Every other case falls back to the transfer clear.
  if (!(r.usage & usage) || r.is3D || r.cube || r.layers > 1 || mip >= r.mips) return false;
  out.depth = depthStencil && fmtHasDepth(r.format);
  out.stencil = depthStencil && fmtHasStencil(r.format);
  // A depth-stencil clear of a format with neither aspect cannot become an attachment.
  if (depthStencil && !out.depth && !out.stencil) return false;
  out.attachment.imageView = txtGetView(textureId, TextureViewKey{(int)mip, 1, -1, VIEW_STORAGE});
  // Without a view the image cannot be attached, so the transfer path is used instead.
  if (!out.attachment.imageView) return false;
  out.record = &r;
  // A depth-only format gets the depth-only layout, so that no stencil aspect is claimed.
  out.attachment.imageLayout = !depthStencil ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL
                               : out.stencil ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                             : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
  out.attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  out.attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  out.attachment.clearValue = value;
  out.access = depthStencil ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT : VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  // Each mip halves the extent, clamped to 1. For example, a width of 100 gives 12 at mip 3, and
  // 100 >> 7 = 0 becomes 1.
  out.width = std::max(r.width >> mip, 1u);
  out.height = std::max(r.height >> mip, 1u);
  return true;
}

// Records `count` described clears of one size (at most 8 colours and one depth-stencil) in one
// empty rendering instance, after one barrier that moves the images into their attachment layouts.
void recordClears(RenderContext& context, const AttachmentClear* clears, uint32_t count) {
  // Sized by the cap: up to 8 colour attachments, plus one depth-stencil, gives 9 barriers at
  // most.
  VkRenderingAttachmentInfo colors[8];
  const VkRenderingAttachmentInfo* depthStencil = nullptr;
  VkImageMemoryBarrier barriers[9];
  uint32_t colorCount = 0, barrierCount = 0;
  bool depth = false, stencil = false;
  for (uint32_t i = 0; i < count; ++i) {
    const AttachmentClear& c = clears[i];
    TextureGpuRecord& r = *c.record;
    // An image already in its attachment layout gets no barrier, but its access is still updated
    // below so that later barriers start from the clear's write.
    if (r.layout != (uint32_t)c.attachment.imageLayout)
      barriers[barrierCount++] =
          txtImageBarrier(r, c.attachment.imageLayout, r.access, c.access, VK_QUEUE_FAMILY_IGNORED);
    r.access = c.access;
    // A later depth-stencil member would replace an earlier one. Callers keep at most one per
    // call.
    if (c.depth || c.stencil) {
      depthStencil = &c.attachment;
      depth = c.depth;
      stencil = c.stencil;
    } else {
      colors[colorCount++] = c.attachment;
    }
  }
  // Any open rendering instance is ended first: the barrier and the new instance are recorded
  // outside it.
  grdCloseRendering(context);
  if (barrierCount) allToAll(context.cmd(), 0, nullptr, barrierCount, barriers);
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  // All members share one size, so the first member's extent is the render area.
  info.renderArea = {{0, 0}, {clears[0].width, clears[0].height}};
  info.layerCount = 1;
  info.colorAttachmentCount = colorCount;
  info.pColorAttachments = colors;
  // One attachment info serves as depth, stencil or both, according to the aspects the format has.
  if (depth) info.pDepthAttachment = depthStencil;
  if (stencil) info.pStencilAttachment = depthStencil;
  // Nothing is drawn. The load op clears and the store op keeps the result.
  vkCmdBeginRendering(context.cmd(), &info);
  vkCmdEndRendering(context.cmd());
}

// The clear by rendering of one image; false when it cannot be cleared that way (nothing is
// recorded then).
bool clearByRendering(RenderContext& context, TextureGpuRecord& r, uint32_t textureId, uint32_t mip,
                      const VkClearValue& value, bool depthStencil) {
  AttachmentClear clear;
  if (!describeClear(r, textureId, mip, value, depthStencil, clear)) return false;
  recordClears(context, &clear, 1);
  return true;
}
}  // namespace

// Makes every buffer and image this context has written visible to everything recorded after it.
// Images keep their layout, so this is a memory dependency only. Ids that no longer resolve are
// skipped.
void BarrierUsedResources(RenderContext& context) {
  if (!context.active) return;
  grdCloseRendering(context);
  const uint32_t family = gfxContext().queueFamily;
  std::vector<VkBufferMemoryBarrier> buffers;
  std::vector<VkImageMemoryBarrier> images;
  for (uint32_t id : context.writtenBuffers) {
    GpuBufferInfo* info = gpubufferFind(id);
    if (!info) continue;
    VkBufferMemoryBarrier b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    b.srcAccessMask = b.dstAccessMask = kAccessMemoryReadWrite;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = family;
    b.buffer = info->buffer;
    b.offset = 0;
    b.size = VK_WHOLE_SIZE;
    buffers.push_back(b);
  }
  for (uint32_t id : context.writtenImages) {
    TextureGpuRecord* r = txtTableFind(id);
    if (!r || !r->image) continue;
    // This also sets each image record's access to shader read/write.
    images.push_back(
        txtImageBarrier(*r, r->layout, kAccessShaderMemoryReadWrite, kAccessShaderMemoryReadWrite, family));
  }
  if (!buffers.empty() || !images.empty())
    allToAll(context.cmd(), (uint32_t)buffers.size(), buffers.data(), (uint32_t)images.size(), images.data());
}

// A barrier over each bound buffer range. Inline-constant bindings and unknown ids are skipped.
// With none left, the barrier is still recorded, as an execution dependency alone.
void BarrierBuffers(RenderContext& context, const std::vector<BufferBinding>& bindings) {
  if (!context.active || !context.cmd()) return;
  grdCloseRendering(context);
  const uint32_t family = gfxContext().queueFamily;
  std::vector<VkBufferMemoryBarrier> barriers;
  barriers.reserve(bindings.size());
  for (const BufferBinding& binding : bindings) {
    GpuBuffer* buffer = binding.buffer();
    GpuBufferInfo* info = buffer ? gpubufferFind(buffer->id) : nullptr;
    if (!info) continue;
    VkBufferMemoryBarrier b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    b.srcAccessMask = b.dstAccessMask = kAccessMemoryReadWrite;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = family;
    b.buffer = info->buffer;
    b.offset = binding.offset;
    b.size = binding.size ? binding.size : VK_WHOLE_SIZE;  // size 0: to the end, as the bind reads it
    barriers.push_back(b);
  }
  allToAll(context.cmd(), (uint32_t)barriers.size(), barriers.data(), 0, nullptr);
}

// Unlike BarrierUsedResources, a missing active context is logged. An unusable texture is skipped
// quietly.
void BarrierImage(RenderContext& context, uint32_t textureId) {
  if (!context.active) {
    LOG_ERROR("BarrierImage needs an active context");
    return;
  }
  TextureGpuRecord* r = usableRecord(context, textureId);
  if (!r) return;
  grdCloseRendering(context);
  VkImageMemoryBarrier b = txtImageBarrier(*r, r->layout, kAccessShaderMemoryReadWrite, kAccessShaderMemoryReadWrite,
                                           gfxContext().queueFamily);
  allToAll(context.cmd(), 0, nullptr, 1, &b);
}

// Every listed image is moved to READ_ONLY_OPTIMAL, whatever layout it had. A later write or clear
// must move it out again, which ImageTransition and the clears do.
void BarrierImages(RenderContext& context, const std::vector<uint32_t>& textureIds) {
  if (!context.active) {
    LOG_ERROR("BarrierImages needs an active context");
    return;
  }
  if (!context.cmd()) return;
  grdCloseRendering(context);
  std::vector<VkImageMemoryBarrier> barriers;
  for (uint32_t id : textureIds) {
    TextureGpuRecord* r = txtTableFind(id);
    if (!r || !r->image) continue;
    barriers.push_back(txtImageBarrier(*r, VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL, kAccessShaderMemoryReadWrite,
                                       kAccessShaderMemoryReadWrite, gfxContext().queueFamily));
  }
  if (!barriers.empty()) allToAll(context.cmd(), 0, nullptr, (uint32_t)barriers.size(), barriers.data());
}

// The same memory dependency as BarrierImage, but only between compute stages, so graphics work is
// not ordered by it.
void BarrierImageCompute(RenderContext& context, uint32_t textureId) {
  if (!context.active) return;
  TextureGpuRecord* r = usableRecord(context, textureId);
  if (!r) return;
  grdCloseRendering(context);
  VkImageMemoryBarrier b =
      txtImageBarrier(*r, r->layout, kAccessMemoryReadWrite, kAccessMemoryReadWrite, gfxContext().queueFamily);
  vkCmdPipelineBarrier(context.cmd(), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                       0, nullptr, 0, nullptr, 1, &b);
}

void ImageTransition(RenderContext& context, TextureGpuRecord& record, uint32_t layout, uint32_t access) {
  // Nothing is recorded when the layout already matches, not even a memory dependency. Ordering
  // writes within one layout needs the Barrier functions.
  if (record.layout == layout || !record.image || !context.cmd()) return;
  grdCloseRendering(context);
  VkImageMemoryBarrier b = txtImageBarrier(record, layout, record.access, access, VK_QUEUE_FAMILY_IGNORED);
  allToAll(context.cmd(), 0, nullptr, 1, &b);
}

void txtTransitionToGeneral(RenderContext& context, uint32_t textureId) {
  if (TextureGpuRecord* r = txtTableFind(textureId))
    ImageTransition(context, *r, VK_IMAGE_LAYOUT_GENERAL, kAccessMemoryReadWrite);
}

// Copies mip 0, layer 0 only. Both images must exist, be distinct, have the same extent and
// format, and carry transfer source and destination usage. Otherwise false is returned and nothing
// is recorded.
bool CopyImage(RenderContext& context, uint32_t sourceId, uint32_t targetId) {
  TextureGpuRecord* s = usableRecord(context, sourceId);
  TextureGpuRecord* d = usableRecord(context, targetId);
  if (!s || !d || s == d || s->width != d->width || s->height != d->height || s->format != d->format ||
      !(s->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) || !(d->usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT))
    return false;
  grdCloseRendering(context);
  // The target's barrier also orders the copy after every earlier read of it.
  VkImageMemoryBarrier barriers[2];
  uint32_t n = 0;
  // A source already in TRANSFER_SRC needs a barrier only if its last access was an unsynchronised
  // transfer write, for example being the target of an earlier copy.
  if (s->layout != VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL || txtWriteUnsynced(*s))
    barriers[n++] = txtImageBarrier(*s, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s->access, VK_ACCESS_TRANSFER_READ_BIT,
                                    VK_QUEUE_FAMILY_IGNORED);
  barriers[n++] = txtImageBarrier(*d, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, d->access, VK_ACCESS_TRANSFER_WRITE_BIT,
                                  VK_QUEUE_FAMILY_IGNORED);
  allToAll(context.cmd(), 0, nullptr, n, barriers);
  VkImageCopy region{};
  region.srcSubresource = {fmtAspects(s->format), 0, 0, 1};
  region.dstSubresource = region.srcSubresource;
  region.extent = {s->width, s->height, 1};
  vkCmdCopyImage(context.cmd(), s->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // Left as transfer write so that txtWriteUnsynced makes the next copy from this image barrier
  // first.
  d->access = kAccessTransferWrite;
  return true;
}

// A `mip` of -1 means every mip. Any other value selects that single mip.
static void clearColorImpl(RenderContext& context, uint32_t textureId, int mip, const VkClearColorValue& value) {
  TextureGpuRecord* r = usableRecord(context, textureId);
  if (!r) return;
  // A mip past the end is logged and ignored rather than clamped.
  if (mip >= 0 && (uint32_t)mip >= r->mips) {
    LOG_ERROR("Clear of mip %d of texture <%s>, which has %u mips; ignored", mip, r->name.c_str(), r->mips);
    return;
  }
  // A render clear covers one mip. So only a single-mip request, or an image with one mip, tries
  // it. Clearing all mips of a multi-mip image always takes the transfer path.
  if (mip >= 0 || r->mips == 1) {
    VkClearValue clear{};
    clear.color = value;
    if (clearByRendering(context, *r, textureId, mip < 0 ? 0u : (uint32_t)mip, clear, false)) return;
  }
  if (!clearableLayout(r->layout)) ImageTransition(context, *r, VK_IMAGE_LAYOUT_GENERAL, kAccessMemoryReadWrite);
  grdCloseRendering(context);
  // For example, with 5 mips: -1 gives base 0, count 5; mip 2 gives base 2, count 1. Layer 0 only.
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, mip < 0 ? 0u : (uint32_t)mip,
                                mip < 0 ? r->mips : 1u, 0, 1};
  vkCmdClearColorImage(context.cmd(), r->image, (VkImageLayout)r->layout, &value, 1, &range);
  // Marks the transfer write so that a following copy from this image barriers first.
  r->access = kAccessTransferWrite;
}

// Every mip, unlike txtClearColor, which clears mip 0 only.
void ClearColor(RenderContext& context, uint32_t textureId, const float color[4]) {
  ClearColorMip(context, textureId, -1, color);
}

void ClearColorMip(RenderContext& context, uint32_t textureId, int mip, const float color[4]) {
  VkClearColorValue v;
  for (int i = 0; i < 4; ++i) v.float32[i] = color[i];
  clearColorImpl(context, textureId, mip, v);
}

void ClearColorMipUint(RenderContext& context, uint32_t textureId, int mip, const uint32_t color[4]) {
  VkClearColorValue v;
  for (int i = 0; i < 4; ++i) v.uint32[i] = color[i];
  clearColorImpl(context, textureId, mip, v);
}

// Mip 0 only. The stencil value is always 0.
void ClearDepth(RenderContext& context, uint32_t textureId, float depth) {
  TextureGpuRecord* r = usableRecord(context, textureId);
  if (!r) return;
  VkClearValue clear{};
  clear.depthStencil = {depth, 0};
  if (clearByRendering(context, *r, textureId, 0, clear, true)) return;
  if (!clearableLayout(r->layout)) ImageTransition(context, *r, VK_IMAGE_LAYOUT_GENERAL, kAccessMemoryReadWrite);
  grdCloseRendering(context);
  VkClearDepthStencilValue v{depth, 0};
  // The format's aspects, so a depth-stencil image's stencil is zeroed too.
  VkImageSubresourceRange range{fmtAspects(r->format), 0, 1, 0, 1};
  vkCmdClearDepthStencilImage(context.cmd(), r->image, (VkImageLayout)r->layout, &v, 1, &range);
  r->access = kAccessTransferWrite;
}

// A one-off context: the clear is begun and ended around mip 0 alone.
void txtClearColor(uint32_t textureId, const float color[4]) {
  RenderContext context;
  BeginRender(context);
  ClearColorMip(context, textureId, 0, color);
  EndRender(context);
}

void txtClearDepth(uint32_t textureId, float depth) {
  RenderContext context;
  BeginRender(context);
  ClearDepth(context, textureId, depth);
  EndRender(context);
}

namespace {
// One clear of the list, alone.
void clearAlone(RenderContext& context, const TargetClear& c) {
  // The same mips that the single calls would clear: depth and float colour at mip 0, integer
  // colour at every mip.
  if (c.kind == TargetClear::Depth) ClearDepth(context, c.textureId, c.depth);
  else if (c.kind == TargetClear::Uint) ClearColorMipUint(context, c.textureId, -1, c.colorUint);
  else ClearColorMip(context, c.textureId, 0, c.color);
}
}  // namespace

// Clears a list of targets with as few empty rendering instances as possible. Clears that cannot
// be grouped are recorded immediately. The groups are recorded later, on a repeated texture or at
// the end, so the recording order can differ from the list's order.
void txtClearTogether(const std::vector<TargetClear>& clears) {
  RenderContext context;
  BeginRender(context);
  // Textures that can be cleared by rendering, grouped by size in the list's order; the others
  // alone.
  struct Group {
    std::vector<AttachmentClear> members;
    int colors = 0;
    bool depthStencil = false;
  };
  std::vector<Group> groups;
  // Each group becomes one rendering instance, in the order the groups were created. The list is
  // then emptied, so later clears start new groups.
  auto recordGroups = [&] {
    for (const Group& g : groups) recordClears(context, g.members.data(), (uint32_t)g.members.size());
    groups.clear();
  };
  for (const TargetClear& c : clears) {
    TextureGpuRecord* r = usableRecord(context, c.textureId);
    if (!r) continue;
    const bool isDepth = c.kind == TargetClear::Depth;
    VkClearValue value{};
    if (isDepth) value.depthStencil = {c.depth, 0};
    else if (c.kind == TargetClear::Uint) std::copy(c.colorUint, c.colorUint + 4, value.color.uint32);
    else std::copy(c.color, c.color + 4, value.color.float32);
    AttachmentClear clear;
    // Every mip of an integer colour clear (as its single clear does): with one mip only.
    if ((c.kind == TargetClear::Uint && r->mips != 1) || !describeClear(*r, c.textureId, 0, value, isDepth, clear)) {
      clearAlone(context, c);
      continue;
    }
    // A texture already in a group: the groups so far are recorded first, so its last value wins.
    bool twice = false;
    for (const Group& g : groups)
      for (const AttachmentClear& m : g.members) twice = twice || m.record == r;
    // Flushing before a texture is added again keeps one record per instance. It also makes the
    // later value land last, for example clearing A to red and then A to blue leaves blue.
    if (twice) recordGroups();
    Group* into = nullptr;
    // The first group with the same extent and room is chosen: no depth-stencil yet for a depth
    // clear, fewer than 8 colours for a colour. For example, A 512² colour, B 256² colour and C
    // 512² depth give the groups {A, C} and {B}.
    for (Group& g : groups)
      if (g.members[0].width == clear.width && g.members[0].height == clear.height &&
          (isDepth ? !g.depthStencil : g.colors < 8)) {
        into = &g;
        break;
      }
    if (!into) into = &groups.emplace_back();
    into->members.push_back(clear);
    if (isDepth) into->depthStencil = true;
    else ++into->colors;
  }
  // Pending groups must be recorded before EndRender closes the context.
  recordGroups();
  EndRender(context);
}

void txtClearColorUint(TextureDesc* texture, const uint32_t color[4]) {
  // A null texture does nothing. Otherwise every mip is cleared in a one-off context.
  if (!texture) return;
  RenderContext context;
  BeginRender(context);
  ClearColorMipUint(context, texture->id, -1, color);
  EndRender(context);
}
