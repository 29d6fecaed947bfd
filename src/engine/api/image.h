#pragma once
// CPU images: decoded PNG and Radiance HDR files, generated lookup tables and atlases, and the
// source of every texture upload.
//
// Pixels are width x height, rows top to bottom, no padding, GFXAPI::imgBytesForImageType bytes
// per pixel, channels in the order of the type's name. Depth types carry no pixels.

#include <cstdint>
#include <string>

struct CpuImage {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;
  uint32_t layers = 1;
  int type = 0;  // ImageType
};

// A new image with zeroed pixels; null when the storage cannot be had (also when
// width x height does not fit in 32 bits).
CpuImage* imgCreate(uint32_t width, uint32_t height, int type);
void imgFree(CpuImage* image);

// Converts `count` pixels between the 8-bit types (rgba8, rgb8, r8, rg8); equal types copy.
void imgConvert(const void* src, int srcType, void* dst, int dstType, uint32_t count);

// PNG decoder over bytes in memory.
CpuImage* imgLoadPNGMemory(const void* bytes, size_t size);

namespace GFXAPI {
// Opens the file below the asset base and decodes it as PNG; null on failure.
CpuImage* imgLoad(const char* path);
// Reads a Radiance HDR file below the asset base into a new image; pixels filled for rgb32f (6).
CpuImage* imgLoadTypeHDR(const char* path, int type);
}  // namespace GFXAPI
