#pragma once
// Barriers, layout transitions and clears recorded into a context's command buffer.
// Synchronisation is coarse: all commands to all commands, full memory access masks.
#include <cstdint>
#include <vector>

#include "engine/api/grd_buffer.h"

struct RenderContext;
struct TextureDesc;
struct TextureGpuRecord;
struct VkImageMemoryBarrier;

inline constexpr uint32_t kAccessMemoryReadWrite = 0x18000;
inline constexpr uint32_t kAccessShaderMemoryReadWrite = 0x18060;
inline constexpr uint32_t kAccessShaderRead = 0x20;
// The tracked access of an image a clear has just written: no barrier has made that write
// available yet, so the next bind of the image records one even when its layout stays.
inline constexpr uint32_t kAccessTransferWrite = 0x1000;

// A barrier over every mip, layer and aspect of the record's image, from its tracked layout
// and `srcAccess` to `layout` and `dstAccess` (queue family `family` on both sides; pass
// VK_QUEUE_FAMILY_IGNORED for none). The tracked layout and access become the new ones. Every
// whole-image barrier of the engine is built here.
VkImageMemoryBarrier txtImageBarrier(TextureGpuRecord& record, uint32_t layout, uint32_t srcAccess, uint32_t dstAccess,
                                     uint32_t family);
// True when a write recorded on the image (a clear) still waits for its barrier.
bool txtWriteUnsynced(const TextureGpuRecord& record);

void BarrierUsedResources(RenderContext& context);
// Orders each GPU-buffer range (size 0: to the buffer's end); inline constants are skipped.
void BarrierBuffers(RenderContext& context, const std::vector<BufferBinding>& bindings);
void BarrierImage(RenderContext& context, uint32_t textureId);
void BarrierImages(RenderContext& context, const std::vector<uint32_t>& textureIds);
void BarrierImageCompute(RenderContext& context, uint32_t textureId);
// Moves the image to `layout` (nothing when it is there already or the record has no image).
void ImageTransition(RenderContext& context, TextureGpuRecord& record, uint32_t layout, uint32_t access);
void txtTransitionToGeneral(RenderContext& context, uint32_t textureId);

// Copies mip 0, layer 0 of one image into another of the same size and format (every aspect),
// as a transfer: the source then waits in its transfer-source layout, the target's next use
// records its barrier. False, nothing recorded, when either image cannot take part (unknown,
// the same one, another size or format, a usage the copy needs missing).
bool CopyImage(RenderContext& context, uint32_t sourceId, uint32_t targetId);

void ClearColor(RenderContext& context, uint32_t textureId, const float color[4]);
// `mip` -1 clears every mip; a mip the texture lacks is reported and nothing is recorded.
void ClearColorMip(RenderContext& context, uint32_t textureId, int mip, const float color[4]);
void ClearColorMipUint(RenderContext& context, uint32_t textureId, int mip, const uint32_t color[4]);
// Depth (and stencil 0) of mip 0, layer 0; a stencil-only image has its stencil cleared to 0.
void ClearDepth(RenderContext& context, uint32_t textureId, float depth);
void txtClearColor(uint32_t textureId, const float color[4]);
void txtClearDepth(uint32_t textureId, float depth);
// One clear of a list: each texture to its value (colour as floats or as unsigned integers, or
// depth with stencil 0). Textures of one size that can be drawn into are cleared together, in
// one rendering instance of up to 8 colours and a depth (a CPU driver clears them in one go
// instead of one after the other); any other texture is cleared as its single clear does.
struct TargetClear {
  uint32_t textureId = 0;
  enum Kind : uint8_t { Float, Uint, Depth } kind = Float;
  float color[4] = {0, 0, 0, 0};
  uint32_t colorUint[4] = {0, 0, 0, 0};
  float depth = 1.0f;
};
void txtClearTogether(const std::vector<TargetClear>& clears);
void txtClearColorUint(TextureDesc* texture, const uint32_t color[4]);
