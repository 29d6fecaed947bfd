// Facts about pixel formats.
#include "engine/api/format_info.h"

#include <vulkan/vulkan.h>

#include <unordered_map>

#include "engine/api/grd_context.h"
#include "engine/core/log.h"

// A combined depth-stencil format answers true both here and in fmtHasStencil; S8_UINT is the only
// listed format that answers true only in fmtHasStencil.
bool fmtHasDepth(uint32_t f) {
  switch (f) {
    case VK_FORMAT_D32_SFLOAT: case VK_FORMAT_D32_SFLOAT_S8_UINT: case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_X8_D24_UNORM_PACK32: case VK_FORMAT_D16_UNORM: case VK_FORMAT_D16_UNORM_S8_UINT:
      return true;
    default:
      return false;
  }
}

bool fmtHasStencil(uint32_t f) {
  switch (f) {
    case VK_FORMAT_D32_SFLOAT_S8_UINT: case VK_FORMAT_D24_UNORM_S8_UINT: case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_S8_UINT:
      return true;
    default:
      return false;
  }
}

// True for depth-only formats such as D32_SFLOAT and X8_D24_UNORM_PACK32, and for the stencil-only
// S8_UINT.
bool fmtIsDepthStencil(uint32_t f) { return fmtHasDepth(f) || fmtHasStencil(f); }

// Example: D24_UNORM_S8_UINT gives DEPTH | STENCIL, D32_SFLOAT gives DEPTH alone, and any format
// in neither list, including unknown values, falls back to COLOR.
uint32_t fmtAspects(uint32_t f) {
  uint32_t aspects = 0;
  if (fmtHasDepth(f)) aspects |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (fmtHasStencil(f)) aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
  return aspects ? aspects : (uint32_t)VK_IMAGE_ASPECT_COLOR_BIT;
}

// Depth is checked first, so a view of a combined format such as D24_UNORM_S8_UINT shows depth;
// only S8_UINT yields the stencil aspect.
uint32_t fmtViewAspect(uint32_t f) {
  if (fmtHasDepth(f)) return VK_IMAGE_ASPECT_DEPTH_BIT;
  if (fmtHasStencil(f)) return VK_IMAGE_ASPECT_STENCIL_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

// A combined format counts only its depth part, so D32_SFLOAT_S8_UINT gives 4. A result of 0 tells
// the caller that the format is not in this list.
uint32_t fmtTexelBytes(uint32_t f) {
  switch (f) {
    case VK_FORMAT_R8_UNORM: case VK_FORMAT_R8_UINT: case VK_FORMAT_R8_SRGB: case VK_FORMAT_S8_UINT:
      return 1;
    case VK_FORMAT_R8G8_UNORM: case VK_FORMAT_R8G8_SRGB: case VK_FORMAT_R16_SFLOAT: case VK_FORMAT_R16_UINT:
    case VK_FORMAT_D16_UNORM:
      return 2;
    case VK_FORMAT_R8G8B8_UNORM: case VK_FORMAT_R8G8B8_SRGB:
      return 3;
    case VK_FORMAT_R8G8B8A8_UNORM: case VK_FORMAT_R8G8B8A8_SRGB: case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R32_SFLOAT: case VK_FORMAT_R32_UINT: case VK_FORMAT_R16G16_SFLOAT: case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: case VK_FORMAT_X8_D24_UNORM_PACK32: case VK_FORMAT_D24_UNORM_S8_UINT:
      return 4;
    case VK_FORMAT_R16G16B16_SFLOAT:
      return 6;
    case VK_FORMAT_R16G16B16A16_SFLOAT: case VK_FORMAT_R16G16B16A16_UINT: case VK_FORMAT_R32G32_SFLOAT:
    case VK_FORMAT_R32G32_UINT:
      return 8;
    case VK_FORMAT_R32G32B32_SFLOAT:
      return 12;
    case VK_FORMAT_R32G32B32A32_SFLOAT:
      return 16;
    default:
      return 0;
  }
}

// UNORM, SRGB, SFLOAT and depth formats all answer false; S8_UINT is the one stencil format that
// counts as integer.
bool fmtIsInteger(uint32_t f) {
  switch (f) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8_UINT:
    case VK_FORMAT_R8G8B8_SINT:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16B16_UINT:
    case VK_FORMAT_R16G16B16_SINT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R32G32B32_UINT:
    case VK_FORMAT_R32G32B32_SINT:
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_S8_UINT:
      return true;
    default:
      return false;
  }
}

// The device is queried at most once per format. Values below 256 are cached in a flat table and
// larger values in a hash map; the tables are function statics shared by every caller.
bool fmtFiltersLinearly(uint32_t f) {
  // Asked for every sampled image bound: the core formats (below 256) answer from a flat table.
  static int8_t core[256];  // 0 not asked yet, 1 linear, -1 not
  static std::unordered_map<uint32_t, bool> others;
  // A zero entry means the format has not been asked yet, so only a nonzero entry returns early.
  if (f < 256 && core[f]) return core[f] > 0;
  if (f >= 256) {
    auto it = others.find(f);
    if (it != others.end()) return it->second;
  }
  VkFormatProperties p{};
  // Needs the device context's physical device; only the optimal-tiling features are looked at.
  vkGetPhysicalDeviceFormatProperties(gfxContext().physicalDevice, (VkFormat)f, &p);
  const bool linear = (p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
  if (f < 256) core[f] = linear ? 1 : -1;
  else others.emplace(f, linear);
  // Because the answer is cached before this point, the warning appears once per format.
  if (!linear)
    LOG_WARN_AS("BindImages", "Format %u is not filtered linearly on this device; its linear samplers sample nearest",
                f);
  return linear;
}
