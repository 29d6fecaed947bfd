#pragma once
// ImageType: the pixel-format enumeration shared by textures, CPU images, framebuffer checks
// and pipeline attachment formats, with its per-type facts.
//   1 rgba8  2 depth (3 bytes counted)  3 depth  4 depth+stencil  5 rgb8  6 rgb32f  7 rgb16f
//   8 rgba32f  9 rgba16f  10 r8  11 r16f  12 r32f  13 rg8  14 (rg32f, no name)  15 rg16f
//   16 (none)  17 rgba8ui  18 rgba16ui  19 rg32ui  20 r32ui  21 r16ui  22 r8ui  23 stencil
#include <cstdint>

enum ImageType : int {
  IMAGE_TYPE_NONE = 0,
  IMAGE_TYPE_RGBA8 = 1,
  IMAGE_TYPE_DEPTH24 = 2,
  IMAGE_TYPE_DEPTH32 = 3,
  IMAGE_TYPE_DEPTH32_STENCIL8 = 4,
  IMAGE_TYPE_RGB8 = 5,
  IMAGE_TYPE_RGB32F = 6,
  IMAGE_TYPE_RGB16F = 7,
  IMAGE_TYPE_RGBA32F = 8,
  IMAGE_TYPE_RGBA16F = 9,
  IMAGE_TYPE_R8 = 10,
  IMAGE_TYPE_R16F = 11,
  IMAGE_TYPE_R32F = 12,
  IMAGE_TYPE_RG8 = 13,
  IMAGE_TYPE_RG32F = 14,
  IMAGE_TYPE_RG16F = 15,
  IMAGE_TYPE_UNUSED16 = 16,
  IMAGE_TYPE_RGBA8UI = 17,
  IMAGE_TYPE_RGBA16UI = 18,
  IMAGE_TYPE_RG32UI = 19,
  IMAGE_TYPE_R32UI = 20,
  IMAGE_TYPE_R16UI = 21,
  IMAGE_TYPE_R8UI = 22,
  IMAGE_TYPE_STENCIL8 = 23,
};

// Depth types 2, 3, 4 and the stencil type 23 are attachments of the depth-stencil kind.
inline bool imgIsDepthType(int type) { return type == 2 || type == 3 || type == 4; }
inline bool imgIsDepthStencilType(int type) { return imgIsDepthType(type) || type == 23; }

// The VkFormat value of a type (0 for 0, 16 and values outside 1..23).
uint32_t txtFormatToVkFormat(int type);

namespace GFXAPI {
// "rgba8", "r32f", ...; invalid types log "Invalid image type:0x%x (%d)" and give "<unsupported>".
const char* imgGetInternalImageTypeName(int type);
// True for 17..23; invalid types log "Invalid image type:0x%x (%d)" and give false.
bool imgIsImageTypeInteger(int type);
// Bytes per CPU pixel; unknown types log "Unknown image type used:0x%x" and give 1.
int imgBytesForImageType(int type);
}  // namespace GFXAPI
