#pragma once
// Facts about the pixel formats of textures (VkFormat values), answered in one place: which
// aspects an image of the format has, which aspect its views show, its texel size, and whether
// this device filters it linearly. Barriers, views, attachments and samplers all ask here.
#include <cstdint>

// The format has a depth aspect (D32_SFLOAT, D32_SFLOAT_S8_UINT, D24_UNORM_S8_UINT,
// X8_D24_UNORM_PACK32, D16_UNORM, D16_UNORM_S8_UINT).
bool fmtHasDepth(uint32_t vkFormat);
// The format has a stencil aspect (the depth-stencil formats and S8_UINT).
bool fmtHasStencil(uint32_t vkFormat);
// Depth or stencil: images of it are depth-stencil attachments and get depth views.
bool fmtIsDepthStencil(uint32_t vkFormat);
// Every aspect of an image of the format (depth and stencil for a depth-stencil image): what
// layout barriers and transitions over the whole image name.
uint32_t fmtAspects(uint32_t vkFormat);
// The one aspect a view of the format shows: depth for formats with depth, stencil for the
// stencil-only format, colour otherwise.
uint32_t fmtViewAspect(uint32_t vkFormat);
// Bytes of one texel (of the depth aspect for depth formats, of the stencil aspect for
// S8_UINT) for the formats textures use; 0 for any other format.
uint32_t fmtTexelBytes(uint32_t vkFormat);
// The colour (or stencil-only) format holds integers: shaders read it through integer samplers
// only (R8/R16/R32 UINT and SINT in one to four channels, S8_UINT).
bool fmtIsInteger(uint32_t vkFormat);
// Whether this device filters optimally tiled images of the format linearly when sampling
// (asked once per format; a format that it cannot is reported once).
bool fmtFiltersLinearly(uint32_t vkFormat);
