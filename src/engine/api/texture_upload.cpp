#include "engine/api/texture_upload.h"

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_rendering.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"

namespace {
constexpr uint64_t kStagingLimit = 0x40000;

// Bytes of one texel of the colour formats textures are made in; 0 for the depth and stencil
// formats, which take no pixel uploads.
uint32_t texelBytes(uint32_t format) {
  switch (format) {
    case VK_FORMAT_R8_UNORM: case VK_FORMAT_R8_UINT: return 1;
    case VK_FORMAT_R8G8_UNORM: case VK_FORMAT_R16_SFLOAT: case VK_FORMAT_R16_UINT: return 2;
    case VK_FORMAT_R8G8B8_UNORM: return 3;
    case VK_FORMAT_R8G8B8A8_UNORM: case VK_FORMAT_R8G8B8A8_UINT: case VK_FORMAT_R32_SFLOAT:
    case VK_FORMAT_R32_UINT: case VK_FORMAT_R16G16_SFLOAT: return 4;
    case VK_FORMAT_R16G16B16A16_SFLOAT: case VK_FORMAT_R16G16B16A16_UINT: case VK_FORMAT_R32G32_SFLOAT:
    case VK_FORMAT_R32G32_UINT: return 8;
    case VK_FORMAT_R32G32B32_SFLOAT: return 12;
    case VK_FORMAT_R32G32B32A32_SFLOAT: return 16;
    default: return 0;
  }
}

// Three-channel pixels (rgb8, rgb16f, rgb32f) going into a four-channel texture (the GPU has no
// three-channel format, or the type names a four-channel one) gain an alpha of one.
bool widenable(int type, uint32_t gpuTexel, uint32_t bpp) {
  return (type == IMAGE_TYPE_RGB8 || type == IMAGE_TYPE_RGB16F || type == IMAGE_TYPE_RGB32F) && gpuTexel * 3 == bpp * 4;
}

void widenToFour(const uint8_t* source, uint8_t* out, uint64_t count, uint32_t bpp) {
  const uint32_t channel = bpp / 3;
  uint8_t one[4] = {0xff, 0, 0, 0};
  if (channel == 2) {
    const uint16_t half = 0x3c00;
    std::memcpy(one, &half, 2);
  } else if (channel == 4) {
    const float f = 1.0f;
    std::memcpy(one, &f, 4);
  }
  for (uint64_t i = 0; i < count; ++i, source += bpp, out += bpp + channel) {
    std::memcpy(out, source, bpp);
    std::memcpy(out + bpp, one, channel);
  }
}

// Whether the staging ring's current block still holds `bytes`. A full ring would grow by a
// block for the rest of the frame; an upload that does not fit takes the temporary buffer.
bool stagingRingHolds(uint64_t bytes) {
  const GpuBufferRingState ring = gpubufferRingState(RING_STAGING);
  return ring.count && ring.offset <= ring.slotSize && bytes <= ring.slotSize - ring.offset;
}
}  // namespace

bool txtUploadRegion(uint32_t textureId, uint32_t layer, uint32_t firstRow, uint32_t width, uint32_t height,
                     const CpuImage* image) {
  TextureGpuRecord* record = txtTableFind(textureId);
  if (!record || !record->image || !image || !image->pixels) return false;
  if (layer >= record->layers || uint64_t(firstRow) + height > image->height || width > image->width ||
      uint64_t(firstRow) + height > record->height || width > record->width) {
    LOG_ERROR("Upload of %ux%u pixels at row %u, layer %u does not fit texture <%s>", width, height, firstRow,
              layer, record->name.c_str());
    return false;
  }
  const uint32_t bpp = uint32_t(GFXAPI::imgBytesForImageType(image->type));
  const uint32_t texel = texelBytes(record->format);
  const bool widen = texel != bpp && widenable(image->type, texel, bpp);
  if (texel != bpp && !widen) {
    LOG_ERROR("Image type %s does not match the pixels of texture <%s>; not uploaded",
              GFXAPI::imgGetInternalImageTypeName(image->type), record->name.c_str());
    return false;
  }
  const uint64_t bytes = uint64_t(width) * height * texel;
  const uint8_t* source = image->pixels + uint64_t(firstRow) * image->width * bpp;
  std::vector<uint8_t> widened;
  if (widen || width != image->width) {
    // Rows tightly packed at the texel size of the texture.
    widened.resize(bytes);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = source + uint64_t(y) * image->width * bpp;
      uint8_t* out = widened.data() + uint64_t(y) * width * texel;
      if (widen) widenToFour(row, out, width, bpp);
      else std::memcpy(out, row, uint64_t(width) * bpp);
    }
    source = widened.data();
  }

  RenderContext context;
  BeginRender(context);
  grdCloseRendering(context);
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  GpuBuffer* temporary = nullptr;
  // Ring offsets are multiples of 256, which a copy needs to be a multiple of the texel size.
  if (bytes < kStagingLimit && 256 % texel == 0 && stagingRingHolds(bytes)) {
    BufferBinding slot = gpubufferAllocStaging(source, bytes);
    buffer = gpubufferVk(slot.buffer());
    offset = slot.offset;
  } else if (context.parent) {
    // Inside work that is being recorded (a pass) nothing may wait or submit its command buffer:
    // the ring grows instead, with room to start the copy at a multiple of the texel size.
    BufferBinding slot = gpubufferAllocStaging(nullptr, bytes + texel);
    auto* mapped = static_cast<uint8_t*>(gpubufferMapped(slot));
    buffer = gpubufferVk(slot.buffer());
    if (!mapped || !buffer) {
      LOG_ERROR("No staging memory for the upload to texture <%s>; not uploaded", record->name.c_str());
      EndRender(context);
      return false;
    }
    offset = (uint64_t(slot.offset) + texel - 1) / texel * texel;
    std::memcpy(mapped + (offset - slot.offset), source, bytes);
  } else {
    temporary = gpubufferCreateStaging("TextureUpload", bytes);
    gpubufferUpdate(temporary, 0, bytes, source);
    buffer = gpubufferVk(temporary);
  }
  ImageTransition(context, *record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
  VkBufferImageCopy region{};
  region.bufferOffset = offset;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, 1};
  region.imageOffset = {0, int32_t(firstRow), 0};
  region.imageExtent = {width, height, 1};
  vkCmdCopyBufferToImage(context.cmd(), buffer, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // Uploaded pixels are there to be sampled: the image is left in the layout shaders read it in,
  // so that a draw binding it needs no barrier (one in the middle of a pass costs that pass its
  // overlap on the CPU driver).
  if (record->usage & VK_IMAGE_USAGE_SAMPLED_BIT)
    ImageTransition(context, *record, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
  else BarrierImage(context, textureId);
  if (temporary) {
    // The flush waits for the copy: the staging goes at once, not with the release ring, so
    // uploads in a row (a cube's faces at load, before any frame turns the ring) never hold
    // their staging buffers together.
    EndRenderFlush(context);
    const uint32_t staging = temporary->id;
    temporary->id = 0;
    gpubufferDestroy(temporary);
    gpubufferDestroyNow(staging);
  } else {
    EndRender(context);
  }
  return true;
}

bool txtUpdate(TextureDesc* texture, const CpuImage* image, uint32_t layer) {
  if (!texture || !image) return false;
  gpuMarkerBegin(fmt::format("TextureUpdate {0} {1}", texture->id, texture->name).c_str());
  bool ok = txtUploadRegion(texture->id, layer, 0, image->width, image->height, image);
  gpuMarkerEnd();
  return ok;
}
