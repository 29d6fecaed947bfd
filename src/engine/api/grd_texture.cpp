// Textures (creation, table, deferred release), views and the built-in samplers.
//
// Sections: the texture table, formats and views; textures; samplers.
#include "engine/api/grd_texture.h"

#include <vulkan/vulkan.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/api/format_info.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/core/log.h"
#include "system/vulkan/VulkanDevice.h"
#include "system/vulkan/vk_result.h"

namespace {
// The map is allocated once and never deleted, so it stays usable even from code that runs during
// static destruction. Ids are the keys; each record owns its image, allocation and cached views.
std::unordered_map<uint32_t, TextureGpuRecord>& table() {
  static auto* t = new std::unordered_map<uint32_t, TextureGpuRecord>();
  return *t;
}
// Ids start at 1 and 0 means "no image": createImage returns 0 on any failure, and callers test
// desc.id before looking it up.
uint32_t g_nextTextureId = 1;

// Declared ahead because srgbTwin, above its definition, asks for the features of the twin format.
VkFormatFeatureFlags optimalFeatures(VkFormat format);

// Maps the 8-bit UNORM formats of one to four channels, and their sRGB forms, to the sRGB form, so
// an sRGB format maps to itself; any other format gives VK_FORMAT_UNDEFINED.
VkFormat srgbTwinOf(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_SRGB:
      return VK_FORMAT_R8_SRGB;
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R8G8_SRGB:
      return VK_FORMAT_R8G8_SRGB;
    case VK_FORMAT_R8G8B8_UNORM:
    case VK_FORMAT_R8G8B8_SRGB:
      return VK_FORMAT_R8G8B8_SRGB;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
      return VK_FORMAT_R8G8B8A8_SRGB;
    default:
      return VK_FORMAT_UNDEFINED;
  }
}

// The sRGB twin, when this device can sample it (lavapipe has no R8_SRGB, for one).
VkFormat srgbTwin(VkFormat f) {
  VkFormat twin = srgbTwinOf(f);
  if (twin == VK_FORMAT_UNDEFINED || !(optimalFeatures(twin) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
    return VK_FORMAT_UNDEFINED;
  return twin;
}

// Only optimal-tiling features are asked for, because every image here is created with
// VK_IMAGE_TILING_OPTIMAL.
VkFormatFeatureFlags optimalFeatures(VkFormat format) {
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(gfxContext().physicalDevice, format, &p);
  return p.optimalTilingFeatures;
}

// Formats logged once when the device lacks what a texture of them would ask for.
bool firstReport(uint32_t format, uint32_t what) {
  // The key packs the format into the high 32 bits and the reason into the low ones. deviceFormat
  // passes 0 and imageUsage passes the dropped usage mask, so each pair is logged once. For
  // example, format 37 with dropped STORAGE (0x8) logs once, and again only if a different mask is
  // dropped.
  static std::unordered_set<uint64_t> seen;
  return seen.insert(((uint64_t)format << 32) | what).second;
}

// The device format for a type: three-channel formats without optimal-tiling support are made
// in their four-channel twin (uploads widen the pixels, as they do for rgb16f).
VkFormat deviceFormat(int type) {
  // A type that names no Vulkan format comes back undefined, and createImage refuses it with its
  // own message.
  VkFormat f = (VkFormat)txtFormatToVkFormat(type);
  if (f == VK_FORMAT_UNDEFINED) return f;
  const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  // Depth with stencil is made in the packed 24-bit form where the device has it: 4 bytes a texel
  // where the float form takes 8 (its stencil padded to a word). Both are read as [0, 1]; near 1,
  // where a perspective depth lies, their steps are the same (2^-24).
  if (type == IMAGE_TYPE_DEPTH32_STENCIL8) {
    const VkFormatFeatureFlags depthNeed = need | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if ((optimalFeatures(VK_FORMAT_D24_UNORM_S8_UINT) & depthNeed) == depthNeed) return VK_FORMAT_D24_UNORM_S8_UINT;
  }
  // A format with both features is used as it is. After this only the two three-channel formats
  // get a twin; any other unsupported format is returned unchanged and left for imageRefusal to
  // refuse.
  if ((optimalFeatures(f) & need) == need) return f;
  VkFormat twin = f == VK_FORMAT_R8G8B8_UNORM       ? VK_FORMAT_R8G8B8A8_UNORM
                  : f == VK_FORMAT_R32G32B32_SFLOAT ? VK_FORMAT_R32G32B32A32_SFLOAT
                                                    : VK_FORMAT_UNDEFINED;
  if (twin != VK_FORMAT_UNDEFINED && firstReport(f, 0))
    LOG_WARN_AS("txtCreateGPU", "Image type %s has no GPU support here; textures use format %d",
                GFXAPI::imgGetInternalImageTypeName(type), (int)twin);
  return twin != VK_FORMAT_UNDEFINED ? twin : f;
}

// Usage of a new image; bits the format cannot support are left out (logged once per format).
VkImageUsageFlags imageUsage(int type, VkFormat format, bool sampledOnly, bool transferSource) {
  // Only the storage, colour-attachment, depth-attachment and transfer-source bits are tested
  // against the format below; sampling and transfer-destination are always kept.
  VkImageUsageFlags usage;
  // A sampled-only image gets no transfer-source bit even when one is asked for, so it can be
  // uploaded to and sampled but never copied from.
  if (sampledOnly) {
    usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  } else if (imgIsDepthStencilType(type)) {
    // Every depth and stencil type is a depth-stencil attachment, never a colour or storage one.
    usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (transferSource) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  } else {
    usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (transferSource) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  }
  const VkFormatFeatureFlags f = optimalFeatures(format);
  VkImageUsageFlags dropped = 0;
  if ((usage & VK_IMAGE_USAGE_STORAGE_BIT) && !(f & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
    dropped |= VK_IMAGE_USAGE_STORAGE_BIT;
  if ((usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) && !(f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
    dropped |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if ((usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) && !(f & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
    dropped |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if ((usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) && !(f & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT))
    dropped |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (dropped && firstReport(format, dropped))
    LOG_WARN_AS("txtCreateGPU", "Format %d does not support image usage 0x%x here; textures of type %s go without it",
                (int)format, (unsigned)dropped, GFXAPI::imgGetInternalImageTypeName(type));
  // For example, a colour format with sampling but no storage feature comes back with STORAGE
  // cleared, and it is logged once for that format and mask.
  return usage & ~dropped;
}

// Builds one view for a key and names it for debugging. It returns null when the image is missing
// or an sRGB view has no sampleable twin, and never caches anything itself.
VkImageView makeView(TextureGpuRecord& r, const TextureViewKey& key) {
  if (!r.image) return VK_NULL_HANDLE;
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = r.image;
  VkImageViewUsageCreateInfo usage{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
  std::string name;
  // A depth view ignores the key's mips, layer and flags; every depth key of one image yields the
  // same subresource.
  if (fmtIsDepthStencil(r.format)) {
    // Depth (or stencil) view: mip 0, layer 0, whatever the key.
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = (VkFormat)r.format;
    info.subresourceRange = {fmtViewAspect(r.format), 0, 1, 0, 1};
    name = fmt::format("DepthView:{0}", r.name);
  } else {
    VkFormat format = (VkFormat)r.format;
    // The view usage is narrowed to sampling, so the twin format needs only the sampled feature
    // that srgbTwin checked, not every usage bit of the image.
    if (key.flags & VIEW_SRGB) {
      format = srgbTwin(format);
      if (format == VK_FORMAT_UNDEFINED) return VK_NULL_HANDLE;
      usage.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
      info.pNext = &usage;
    }
    info.format = format;
    // A cube asked for with layer -1 becomes a cube view; a single layer of a cube or array
    // becomes a 2D view of that layer (layer 3 of a cube is face 3); a multi-layer image with
    // layer -1 becomes a 2D array.
    if (r.is3D) info.viewType = VK_IMAGE_VIEW_TYPE_3D;
    else if (r.cube && key.layer == -1) info.viewType = VK_IMAGE_VIEW_TYPE_CUBE;
    else if (r.layers == 1 || key.layer >= 0) info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    else info.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    // For example, a cube with layer -1 gets 6 layers, an array of 8 with layer -1 gets all 8, and
    // any key with layer >= 0 gets exactly one.
    uint32_t layerCount = key.layer >= 0 ? 1 : (r.cube ? 6 : r.layers);
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, (uint32_t)key.baseMip, (uint32_t)key.mipCount,
                             key.layer >= 0 ? (uint32_t)key.layer : 0u, layerCount};
    // Storage views keep the identity component mapping; only the sampled views get a swizzle.
    if (!(key.flags & VIEW_STORAGE)) {
      VkComponentMapping m{VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                           VK_COMPONENT_SWIZZLE_A};
      // The single-channel formats listed are read as R in every component, so a sample is a grey
      // value whose alpha is the same R. This switch uses r.format, not an sRGB twin chosen above.
      switch (r.format) {
        case VK_FORMAT_R8_UNORM:
        case VK_FORMAT_R8_UINT:
        case VK_FORMAT_R16_UINT:
        case VK_FORMAT_R16_SFLOAT:
        case VK_FORMAT_R32_UINT:
        case VK_FORMAT_R32_SFLOAT:
          m = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R};
          break;
        default:
          break;
      }
      if (key.flags & VIEW_ALPHA_ONE) m.a = VK_COMPONENT_SWIZZLE_ONE;
      // This runs after the alpha-one step, so with both flags the colour channels become ONE as
      // well; on a single-channel format alpha is already R, so nothing changes.
      if (key.flags & VIEW_ALPHA_TO_RGB) m.r = m.g = m.b = m.a;
      info.components = m;
    }
    name = fmt::format("ColorView:{0} Mip:{1}:{2} Flags:{3}", r.name, key.baseMip, key.mipCount, key.flags);
  }
  VkImageView view = VK_NULL_HANDLE;
  VK_CHECK(vkCreateImageView(gfxDevice(), &info, nullptr, &view));
  gfxSetObjectName((uint64_t)view, VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_VIEW_EXT, name.c_str());
  return view;
}

// Whether the device can make the image: a size of at least one texel within the device's
// limit for the kind (2D, cube, 3D), square cube faces, layers and mips within their limits and
// the format's own limits for the usage. Otherwise the reason, for the message.
std::string imageRefusal(const VkImageCreateInfo& info, bool cube) {
  // An empty string means the device can make the image; createImage calls this before allocating,
  // so a refused image never reaches the allocator.
  const VkExtent3D e = info.extent;
  if (!e.width || !e.height || !e.depth)
    return fmt::format("it has no texels ({0}x{1}x{2})", e.width, e.height, e.depth);
  if (!info.mipLevels || !info.arrayLayers) return "it has no mips or layers";
  const VkPhysicalDeviceLimits& limits = gfxContext().device->properties.limits;
  // Width and height are checked against the limit for the kind; depth is checked against it only
  // for 3D images, since 2D and cube images have depth 1.
  const uint32_t side = info.imageType == VK_IMAGE_TYPE_3D ? limits.maxImageDimension3D
                        : cube                             ? limits.maxImageDimensionCube
                                                           : limits.maxImageDimension2D;
  const char* what = info.imageType == VK_IMAGE_TYPE_3D ? "3D" : cube ? "cube" : "2D";
  if (e.width > side || e.height > side || (info.imageType == VK_IMAGE_TYPE_3D && e.depth > side))
    return fmt::format("the device makes {0} textures of at most {1} texels a side", what, side);
  if (cube && e.width != e.height) return "cube faces must be square";
  const VkImageUsageFlags attachment =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if ((info.usage & attachment) && (e.width > limits.maxFramebufferWidth || e.height > limits.maxFramebufferHeight))
    return fmt::format("the device renders into at most {0}x{1} texels", limits.maxFramebufferWidth,
                       limits.maxFramebufferHeight);
  if (info.arrayLayers > limits.maxImageArrayLayers)
    return fmt::format("the device makes at most {0} layers", limits.maxImageArrayLayers);
  // The longest full mip chain of the largest side: a side of 1000 gives floor(9.97) + 1 = 10
  // mips, and a side of 1024 gives 11.
  const uint32_t full = (uint32_t)std::floor(std::log2((double)std::max({e.width, e.height, e.depth}))) + 1;
  if (info.mipLevels > full) return fmt::format("a texture of its size has at most {0} mips", full);
  VkImageFormatProperties props{};
  if (vkGetPhysicalDeviceImageFormatProperties(gfxContext().physicalDevice, info.format, info.imageType, info.tiling,
                                               info.usage, info.flags, &props) != VK_SUCCESS)
    return fmt::format("the device makes no image of format {0} for its usage", (int)info.format);
  if (e.width > props.maxExtent.width || e.height > props.maxExtent.height || e.depth > props.maxExtent.depth)
    return fmt::format("the device makes images of format {0} of at most {1}x{2}x{3} texels", (int)info.format,
                       props.maxExtent.width, props.maxExtent.height, props.maxExtent.depth);
  if (info.mipLevels > props.maxMipLevels || info.arrayLayers > props.maxArrayLayers)
    return fmt::format("the device makes images of format {0} with at most {1} mips and {2} layers", (int)info.format,
                       props.maxMipLevels, props.maxArrayLayers);
  // Texels of the whole chain (a mip chain adds at most a third), against the format's largest image.
  const uint64_t texels = uint64_t(e.width) * e.height * e.depth * info.arrayLayers;
  // Worked case: 1024x1024, one layer, 4-byte texels gives 4194304 bytes; divided by 3 that is
  // 1398101, times 4 for a mip chain is 5592404, or times 3 without one is 4194303.
  const uint64_t bytes = texels * std::max(1u, fmtTexelBytes(info.format)) / 3 * (info.mipLevels > 1 ? 4 : 3);
  if (bytes > props.maxResourceSize)
    return fmt::format("it needs about {0} bytes; the device makes images of at most {1}", bytes,
                       props.maxResourceSize);
  return {};
}

// Kind 0 means a 2D array, TEXTURE_CUBE a six-layer cube and TEXTURE_3D a volume; any other kind
// is made as one 2D layer. It returns the new table id, or 0 after logging the reason.
uint32_t createImage(int kind, uint32_t width, uint32_t height, uint32_t depth, uint32_t mips, uint32_t layers,
                     int type, bool sampledOnly, const std::string& name) {
  GfxContext& ctx = gfxContext();
  const VkFormat format = deviceFormat(type);
  if (format == VK_FORMAT_UNDEFINED) {
    LOG_ERROR_AS("txtCreateGPU", "Texture <%s> has image type %d, which names no pixel format", name.c_str(), type);
    return 0;
  }
  const bool cube = kind == TEXTURE_CUBE;
  const bool is3D = kind == TEXTURE_3D;
  const bool array = kind == 0;  // 2D arrays come through txtCreateArrayGPU

  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = is3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, is3D ? depth : 1u};
  info.mipLevels = mips;
  info.arrayLayers = cube ? 6 : (array ? layers : 1);
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Only TEXTURE_2D images ask for the transfer-source bit, and imageUsage may still drop it for
  // the format.
  info.usage = imageUsage(type, format, sampledOnly, kind == TEXTURE_2D);
  if (cube) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // The sRGB view of a sampled-only image is another format: allow exactly that pair.
  VkFormat viewFormats[2] = {format, srgbTwin(format)};
  VkImageFormatListCreateInfo formatList{VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO};
  // An image that is not sampled-only may be viewed in any compatible format. A sampled-only image
  // is mutable only when its twin is a different format: an RGBA8_SRGB image has itself as twin
  // and stays immutable with no list.
  if (!sampledOnly) {
    info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  } else if (viewFormats[1] != VK_FORMAT_UNDEFINED && viewFormats[1] != format) {
    info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    formatList.viewFormatCount = 2;
    formatList.pViewFormats = viewFormats;
    info.pNext = &formatList;
  }

  // The log prints info.arrayLayers and info.extent.depth, the values after the cube and non-3D
  // adjustments, not the layers and depth passed in.
  if (const std::string why = imageRefusal(info, cube); !why.empty()) {
    LOG_ERROR_AS("txtCreateGPU", "Texture <%s> (%ux%ux%u, %u mips, %u layers) is not created: %s", name.c_str(), width,
                 height, info.extent.depth, mips, info.arrayLayers, why.c_str());
    return 0;
  }

  TextureGpuRecord record;
  record.allocation = new GpuAllocation();
  // A failed creation frees the allocation object and consumes no id, so ids are handed out only
  // to images that exist.
  VkResult r = VK_CHECK(ctx.allocator->createImage(info, &record.image, record.allocation));
  if (r != VK_SUCCESS) {
    delete record.allocation;
    return 0;
  }
  // The record keeps the adjusted layer count and depth, so 6 for a cube and 1 for a non-3D image;
  // txtGetView checks its keys against these.
  record.id = g_nextTextureId++;
  record.mips = mips;
  record.layers = info.arrayLayers;
  record.format = format;
  record.sampledOnly = sampledOnly;
  record.cube = cube;
  record.is3D = is3D;
  record.name = name;
  record.width = width;
  record.height = height;
  record.depth = info.extent.depth;
  record.usage = info.usage;
  gfxSetObjectName((uint64_t)record.image, VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_EXT, name.c_str());

  // Default views.
  if (imgIsDepthStencilType(type)) {
    // The depth view is cached under this key; makeView ignores the key for depth, so any other
    // depth key builds another view of the same mip 0, layer 0.
    TextureViewKey k{0, 1, -1, VIEW_STORAGE};
    record.views[k] = makeView(record, k);
  } else {
    TextureViewKey k{0, (int)mips, -1, 0};
    record.views[k] = makeView(record, k);
    // The default sRGB view may be null when the device cannot sample the twin; the null is
    // stored, so later requests for that key return null without building it again.
    if (sampledOnly) {
      TextureViewKey s{0, (int)mips, -1, VIEW_SRGB};
      record.views[s] = makeView(record, s);
    }
  }
  uint32_t id = record.id;
  table().emplace(id, std::move(record));
  return id;
}
}  // namespace

// ---- textures -------------------------------------------------------------------------------------

void txtDescInit(TextureDesc& desc, int kind) {
  // Resets every field, so the id becomes 0 and the description owns no image until txtCreateGPU
  // succeeds.
  desc = TextureDesc{};
  desc.kind = kind;
  desc.layers = kind == TEXTURE_CUBE ? 6 : 1;
}

void txtCreateGPU(TextureDesc& desc) {
  // Array kinds go through txtCreateArrayGPU, and a call made before the graphics context is ready
  // leaves desc.id unchanged.
  if (desc.kind != TEXTURE_2D && desc.kind != TEXTURE_CUBE && desc.kind != TEXTURE_3D) return;
  if (!gfxReady()) return;
  // An id that is no longer in the table is not refused: it is replaced by the new image's id.
  if (desc.id && txtTableFind(desc.id)) {
    LOG_ERROR("Texture <%s> already has GPU image %u; not created again", desc.name.c_str(), desc.id);
    return;
  }
  desc.id = createImage(desc.kind, desc.width, desc.height, desc.depth, desc.mips, desc.layers, desc.type,
                        desc.sampledOnly, desc.name);
}

void txtCreateArrayGPU(TextureArrayDesc& desc) {
  if (!gfxReady()) return;
  // Depth is fixed at 1, and the layers come from the description, unlike txtCreateGPU, where a
  // cube's six layers come from the kind.
  desc.id = createImage(0, desc.width, desc.height, 1, desc.mips, desc.layers, desc.type, desc.sampledOnly, desc.name);
}

namespace {
// The description is heap-allocated and returned even when the image could not be made, in which
// case its id is 0; it is freed with txtRelease.
TextureDesc* createNamedTexture(const char* name, int kind, uint32_t width, uint32_t height, int type, uint32_t mips) {
  auto* desc = new TextureDesc();
  txtDescInit(*desc, kind);
  desc->width = width;
  desc->height = height;
  desc->type = type;
  desc->name = name;
  desc->mips = mips;
  txtCreateGPU(*desc);
  txtSetDebugName(desc->id, name);
  return desc;
}
}  // namespace

TextureDesc* txtCreate(const char* name, int kind, uint32_t width, uint32_t height, int type) {
  return createNamedTexture(name, kind, width, height, type, 1);
}

TextureDesc* txtCreateWithMips(const char* name, int kind, uint32_t width, uint32_t height, int type) {
  // The full chain of the larger side: 300x200 gives floor(log2 300) = 8, plus 1, so 9 mips.
  return createNamedTexture(name, kind, width, height, type, (uint32_t)std::log2((float)std::max(width, height)) + 1);
}

// The image is not destroyed here: its id goes into the current release slot and is destroyed when
// the frame advance next enters that slot. The description itself is deleted at once.
void txtRelease(TextureDesc* desc) {
  if (!desc) return;
  GfxContext& ctx = gfxContext();
  // With no release ring set up, only the description is deleted and the id is not queued.
  if (desc->id && ctx.releaseRing.count) ctx.releaseRing.slots[ctx.releaseRing.current].textures.push_back(desc->id);
  delete desc;
}

// An unknown id, including 0 or one already destroyed, does nothing. Views are destroyed before
// the image they refer to, and cached null views are skipped.
void txtDestroyGPU(uint32_t id) {
  auto it = table().find(id);
  if (it == table().end()) return;
  TextureGpuRecord& r = it->second;
  for (auto& [key, view] : r.views)
    if (view) vkDestroyImageView(gfxDevice(), view, nullptr);
  gfxContext().allocator->destroyImage(r.image, *r.allocation);
  delete r.allocation;
  table().erase(it);
}

// At each frame advance: the textures released into the slot now entered are destroyed, and the
// user interface's texture set starts empty.
static void advanceTexturesWithTheFrame(GfxContext& ctx) {
  // The slot entered is the one txtRelease filled when the ring last stood here, so textures
  // released during that frame are destroyed only now.
  ReleaseSlot& release = ctx.releaseRing.slots[ctx.releaseRing.current];
  for (uint32_t id : release.textures) txtDestroyGPU(id);
  release.textures.clear();
  ctx.uiTextures.clear();
}
// Registered during static initialisation, so the hook is in place before any frame advances.
[[maybe_unused]] static const bool kTextureFrameHook =
    gfxAddFrameAdvanceHook("textures", kFrameEntered, advanceTexturesWithTheFrame);

// The returned empty record is shared and reset on every miss, so a reference from an earlier call
// sees the next caller's id once this is called again.
TextureGpuRecord& txtTableGet(uint32_t id) {
  if (TextureGpuRecord* r = txtTableFind(id)) return *r;
  // Unknown ids are not stored: callers get an empty record with no image, made fresh each time.
  static TextureGpuRecord empty;
  empty = TextureGpuRecord{};
  empty.id = id;
  return empty;
}

TextureGpuRecord* txtTableFind(uint32_t id) {
  auto it = table().find(id);
  return it == table().end() ? nullptr : &it->second;
}

size_t txtTableSize() { return table().size(); }

// Returns a cached view when the key has one, else builds, caches and returns it. It returns null
// for unknown ids and images that were never made.
VkImageView txtGetView(uint32_t id, const TextureViewKey& key) {
  TextureGpuRecord* r = txtTableFind(id);
  if (!r || !r->image) return VK_NULL_HANDLE;
  auto it = r->views.find(key);
  if (it != r->views.end()) return it->second;
  // A sampled-only image was made without storage usage, so no storage view of it can be built.
  if ((key.flags & VIEW_STORAGE) && r->sampledOnly) {
    LOG_ERROR("Texture <%s> is sampled-only and has no storage view", r->name.c_str());
    return VK_NULL_HANDLE;
  }
  // Mips and layers the image does not have make no view (and nothing is cached for them).
  const bool depthView = fmtIsDepthStencil(r->format);  // mip 0, layer 0 always
  // The baseMip check comes first, so r->mips - baseMip cannot wrap below zero. For example, with
  // 5 mips, base 3 and count 3: 3 > 5 - 3 = 2, so the view is refused.
  if (!depthView && (key.baseMip < 0 || key.mipCount < 1 || (uint32_t)key.baseMip >= r->mips ||
                     (uint32_t)key.mipCount > r->mips - (uint32_t)key.baseMip || key.layer < -1 ||
                     (key.layer >= 0 && (uint32_t)key.layer >= r->layers))) {
    LOG_ERROR("Texture <%s> has %u mips and %u layers; no view of mips %d+%d, layer %d", r->name.c_str(), r->mips,
              r->layers, key.baseMip, key.mipCount, key.layer);
    return VK_NULL_HANDLE;
  }
  // A null result, such as an sRGB key without a sampleable twin, is cached too.
  VkImageView view = makeView(*r, key);
  r->views[key] = view;
  return view;
}

// The layout the user interface's renderer gave, else one of our own of the same shape, made on
// first need (tests that draw the sets without the renderer).
static VkDescriptorSetLayout g_uiLayout = VK_NULL_HANDLE;
static VkDescriptorSetLayout g_uiLayoutGiven = VK_NULL_HANDLE;

// A layout given here takes precedence over the one made below, for every later set.
void txtSetUiDescriptorLayout(VkDescriptorSetLayout layout) { g_uiLayoutGiven = layout; }

VkDescriptorSetLayout txtUiDescriptorLayout() {
  if (g_uiLayoutGiven) return g_uiLayoutGiven;
  // Before the graphics context is ready, this returns null and makes nothing.
  if (!g_uiLayout && gfxReady()) {
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = 1;
    info.pBindings = &binding;
    VK_CHECK(vkCreateDescriptorSetLayout(gfxDevice(), &info, nullptr, &g_uiLayout));
  }
  return g_uiLayout;
}

// Each call allocates a new set from the frame's descriptor sets; it returns null if the sampler,
// the view or the allocation is missing.
VkDescriptorSet txtGetUIDescriptor(uint32_t id, const TextureViewKey& key, uint32_t samplerId) {
  VkSampler sampler = smpGetVk(samplerId);
  VkImageView view = txtGetView(id, key);
  if (!sampler || !view) return VK_NULL_HANDLE;
  VkDescriptorSetLayout layout = txtUiDescriptorLayout();
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (!gfxAllocateFrameDescriptorSets(&layout, 1, &set)) return VK_NULL_HANDLE;
  // The present path moves every image of these sets to the shader-read-only layout before the
  // editor draws (app/present.cpp, transitionUiTextures): the descriptor names that layout.
  VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(gfxDevice(), 1, &write, 0, nullptr);
  // The id is recorded in the frame's UI texture set, which the frame-advance hook clears, so it
  // must be added again on each frame it is drawn.
  gfxContext().uiTextures.insert(id);
  return set;
}

// Made once, on the first call after the graphics context is ready; before that it returns null.
// The texture is never released.
TextureDesc* txtFallbackWhite() {
  static TextureDesc* white = nullptr;
  if (!white && gfxReady()) {
    white = txtCreate("txtFallbackWhite", TEXTURE_2D, 2, 2, IMAGE_TYPE_RGBA8);
    // Every byte 255: a clear to one writes exactly that.
    const float one[4] = {1, 1, 1, 1};
    txtClearColor(white->id, one);
  }
  return white;
}

// ---- samplers -------------------------------------------------------------------------------------

namespace {
// Samplers are addressed by ids from next, starting at 1. builtin[0] is 0 until the built-in
// samplers exist, which is how smpGetBuiltin tells whether to create them.
struct SamplerTable {
  std::unordered_map<uint32_t, VkSampler> byId;
  // builtin[i] is the sampler id for SamplerType i, filled all at once by smpGetBuiltin.
  uint32_t builtin[SAMPLER_COUNT] = {};
  // These are kept only as VkSampler handles: they get no id and are not in byId.
  VkSampler nearest[SAMPLER_COUNT] = {};  // nearest-filtering twins, made on first request
  uint32_t next = 1;
};
SamplerTable& samplers() {
  static SamplerTable t;
  return t;
}

struct SamplerDesc {
  VkFilter filter;
  VkSamplerMipmapMode mip;
  VkSamplerAddressMode address;
  // With maxLod 0 the level of detail is clamped to 0, so those samplers read only the base mip
  // whatever the view holds.
  float maxLod;
  bool compare;
};
// Index = SamplerType.
constexpr SamplerDesc kSamplerDescs[SAMPLER_COUNT] = {
    {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT, 0, false},
    {VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_REPEAT, 0, false},
    {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 0, false},
    {VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 0, false},
    {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 1000, false},
    {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT, 1000, false},
    {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, 1000, false},
    {VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, 1000, false},
    {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 1000, true},
    {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, 0, false},
    {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, 0, false},
};

// minLod stays 0 and anisotropy stays disabled. The transparent black border matters only for the
// clamp-to-border entries, and the comparison op only when compare is set.
VkSampler createSampler(const SamplerDesc& desc) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = info.minFilter = desc.filter;
  info.mipmapMode = desc.mip;
  info.addressModeU = info.addressModeV = info.addressModeW = desc.address;
  info.maxLod = desc.maxLod;
  info.compareEnable = desc.compare;
  // With comparison enabled, a sample passes where the reference value is greater than or equal to
  // the stored texel.
  info.compareOp = desc.compare ? VK_COMPARE_OP_GREATER_OR_EQUAL : VK_COMPARE_OP_NEVER;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.maxAnisotropy = 1.0f;
  VkSampler sampler = VK_NULL_HANDLE;
  VK_CHECK(vkCreateSampler(gfxDevice(), &info, nullptr, &sampler));
  return sampler;
}
}  // namespace

// Creates every built-in sampler on the first call once the graphics context is ready. Before
// that, every type returns 0, which smpGetVk turns into a null sampler.
uint32_t smpGetBuiltin(int samplerType) {
  SamplerTable& t = samplers();
  if (!t.builtin[0] && gfxReady()) {
    for (int i = 0; i < SAMPLER_COUNT; ++i) {
      VkSampler sampler = createSampler(kSamplerDescs[i]);
      uint32_t id = t.next++;
      t.byId[id] = sampler;
      t.builtin[i] = id;
    }
  }
  // An out-of-range type is logged and replaced by SAMPLER_NEAREST_CLAMP, not refused.
  if (samplerType < 0 || samplerType >= SAMPLER_COUNT) {
    LOG_ERROR("Unknown sampler type %d; using nearest clamp", samplerType);
    samplerType = SAMPLER_NEAREST_CLAMP;
  }
  return t.builtin[samplerType];
}

// Unknown ids, including 0, give a null sampler.
VkSampler smpGetVk(uint32_t samplerId) {
  auto it = samplers().byId.find(samplerId);
  return it == samplers().byId.end() ? VK_NULL_HANDLE : it->second;
}

// Returns the built-in sampler for the type with both filters and the mip mode forced to nearest.
// Address mode, maxLod and comparison stay as in the table, and the twin is made once and kept.
VkSampler smpGetNearestVk(int samplerType) {
  if (samplerType < 0 || samplerType >= SAMPLER_COUNT || !gfxReady()) return VK_NULL_HANDLE;
  SamplerTable& t = samplers();
  VkSampler& sampler = t.nearest[samplerType];
  if (!sampler) {
    SamplerDesc desc = kSamplerDescs[samplerType];
    desc.filter = VK_FILTER_NEAREST;
    desc.mip = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler = createSampler(desc);
  }
  return sampler;
}

uint32_t txtMaxSide2D() {
  // Before there is a device to ask, 4096 is returned in place of the device's 2D limit.
  if (!gfxReady() || !gfxContext().device) return 4096;
  return gfxContext().device->properties.limits.maxImageDimension2D;
}
