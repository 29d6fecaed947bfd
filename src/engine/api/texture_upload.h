#pragma once
// CPU pixels into textures.
#include <cstdint>

struct CpuImage;
struct TextureDesc;

// Copies width x height pixels of `image`, from its row `firstRow` on, into mip 0 of `layer`
// at the same rows. Small uploads go through the staging ring, large ones through a temporary
// buffer and a flush. Three-channel pixels going into a four-channel texture gain an alpha of
// one. False (and a report) when the layer or the rows do not fit or the image's pixels do not
// match the texture's.
bool txtUploadRegion(uint32_t textureId, uint32_t layer, uint32_t firstRow, uint32_t width, uint32_t height,
                     const CpuImage* image);
// The whole image into mip 0 of the layer.
bool txtUpdate(TextureDesc* texture, const CpuImage* image, uint32_t layer = 0);
