#include "engine/api/texture_upload.h"

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"

namespace {
constexpr uint64_t kStagingLimit = 0x40000;
}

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
  uint64_t bpp = uint64_t(GFXAPI::imgBytesForImageType(image->type));
  uint64_t bytes = uint64_t(width) * height * bpp;
  const uint8_t* source = image->pixels + uint64_t(firstRow) * image->width * bpp;

  RenderContext context;
  BeginRender(context);
  EndRenderingIfOpen(context);
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  GpuBuffer* temporary = nullptr;
  if (bytes < kStagingLimit) {
    BufferBinding slot = gpubufferAllocStaging(source, bytes);
    buffer = gpubufferVk(slot.buffer());
    offset = slot.offset;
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
  BarrierImage(context, textureId);
  if (temporary) {
    EndRenderFlush(context);
    gpubufferDestroy(temporary);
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
