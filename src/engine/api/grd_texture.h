#pragma once
// Textures, views and samplers.
//
// A TextureDesc (caller-owned) describes a texture and carries its id; the Vulkan image lives
// in the texture table under that id, with views made on demand per TextureViewKey and cached
// in the record. Eleven built-in samplers serve every binding. Framebuffers are in
// engine/api/grd_framebuffer.h.
//
// Sections: textures; views; samplers.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/api/image_types.h"
#include "system/vulkan/vk_fwd.h"

struct GpuAllocation;

// ---- textures -------------------------------------------------------------------------------

enum TextureKind : int { TEXTURE_2D = 1, TEXTURE_CUBE = 2, TEXTURE_3D = 3 };

struct TextureDesc {
  uint32_t id = 0;  // 0 until the GPU image exists
  uint32_t layers = 1;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;
  uint32_t mips = 1;
  int kind = TEXTURE_2D;
  int type = IMAGE_TYPE_NONE;
  int hint = 3;
  uint8_t colorFlag = 0;
  uint8_t sampledOnly = 0;  // read at creation: a sampled, upload-only image
  uint8_t previewOrientation = 0;
  std::string name;
};

struct TextureArrayDesc {
  uint32_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t layers = 1;
  uint32_t mips = 1;
  int kindValue = 1;
  int type = IMAGE_TYPE_NONE;
  int hint = 3;
  uint8_t sampledOnly = 0;
  std::string name;
};

struct TextureViewKey {
  int baseMip = 0;
  int mipCount = 1;
  int layer = -1;  // -1: all layers
  int flags = 0;   // 1 storage view, 2 sRGB view, 4 alpha reads one, 8 rgb read alpha
  bool operator==(const TextureViewKey& o) const {
    return baseMip == o.baseMip && mipCount == o.mipCount && layer == o.layer && flags == o.flags;
  }
};
struct TextureViewKeyHash {
  size_t operator()(const TextureViewKey& k) const {
    return (uint32_t)(k.flags * 7u + k.baseMip * 37u + k.layer * 117u + k.mipCount * 173u);
  }
};
enum TextureViewFlags : int {
  VIEW_STORAGE = 1,
  VIEW_SRGB = 2,
  VIEW_ALPHA_ONE = 4,
  VIEW_ALPHA_TO_RGB = 8,
};

struct TextureGpuRecord {
  uint32_t id = 0;
  uint32_t mips = 0;
  uint32_t layers = 0;
  uint32_t format = 0;  // the VkFormat of the image (see txtCreateGPU for substitutions)
  VkImage image = nullptr;
  GpuAllocation* allocation = nullptr;
  uint32_t layout = 0;  // VkImageLayout as tracked by the transitions
  uint32_t access = 0;  // access mask of the last transition
  uint8_t sampledOnly = 0;
  uint8_t cube = 0;
  uint8_t is3D = 0;
  std::unordered_map<TextureViewKey, VkImageView, TextureViewKeyHash> views;
  std::string name;
  uint32_t width = 0, height = 0, depth = 1;
  uint32_t usage = 0;  // VkImageUsageFlags the image was created with
};

void txtDescInit(TextureDesc& desc, int kind);
// Creates the image and its default views and writes the new id into the description.
// Usages the device does not support for the format are left out (logged once per format); a
// three-channel format without optimal-tiling support is created in its four-channel twin.
// An image the device cannot make (no texels, a side past its limit for the kind, cube faces
// that are not square, more layers or mips than allowed, more bytes than the format's largest
// image) is refused: "Texture <name> (WxHxD, M mips, L layers) is not created: <why>" is logged
// and the id stays 0. txtCreate and txtCreateWithMips then return a description with id 0.
void txtCreateGPU(TextureDesc& desc);
void txtCreateArrayGPU(TextureArrayDesc& desc);
TextureDesc* txtCreate(const char* name, int kind, uint32_t width, uint32_t height, int type);
// The longest side of a 2D texture the device makes (maxImageDimension2D); without a device the
// least every Vulkan device offers, 4096.
uint32_t txtMaxSide2D();
TextureDesc* txtCreateWithMips(const char* name, int kind, uint32_t width, uint32_t height, int type);
// Queues the id for release and frees the description; null does nothing.
void txtRelease(TextureDesc* desc);
void txtDestroyGPU(uint32_t id);
// The record of an id. An unknown id gives an empty record (null image) that is not stored.
TextureGpuRecord& txtTableGet(uint32_t id);
TextureGpuRecord* txtTableFind(uint32_t id);
size_t txtTableSize();
// The cached view for the key, made on first request; null for unknown ids, a null image, or
// mips and layers outside the image (reported).
VkImageView txtGetView(uint32_t id, const TextureViewKey& key);
// A descriptor set for the editor's image widgets, valid for the current frame.
VkDescriptorSet txtGetUIDescriptor(uint32_t id, const TextureViewKey& key, uint32_t samplerId);
// Layout of those sets: the one the user interface's renderer gave (txtSetUiDescriptorLayout),
// else a built-in one of the same shape (binding 0, combined image sampler, fragment).
VkDescriptorSetLayout txtUiDescriptorLayout();
// The user interface's renderer hands over the layout its pipeline binds the sets with; the
// caller keeps it alive while sets are made. Null goes back to the built-in layout.
void txtSetUiDescriptorLayout(VkDescriptorSetLayout layout);
// The shared 2x2 white rgba8 texture "txtFallbackWhite".
TextureDesc* txtFallbackWhite();

// ---- samplers -------------------------------------------------------------------------------

enum SamplerType : int {
  SAMPLER_LINEAR_REPEAT = 0,
  SAMPLER_NEAREST_REPEAT = 1,
  SAMPLER_LINEAR_CLAMP = 2,
  SAMPLER_NEAREST_CLAMP = 3,
  SAMPLER_LINEAR_CLAMP_MIPS = 4,
  SAMPLER_LINEAR_REPEAT_MIPS = 5,
  SAMPLER_LINEAR_BORDER_MIPS = 6,
  SAMPLER_NEAREST_BORDER_MIPS = 7,
  SAMPLER_DEPTH_COMPARE = 8,
  SAMPLER_LINEAR_BORDER = 9,
  SAMPLER_LINEAR_BORDER_2 = 10,
  SAMPLER_COUNT = 11,
};
// The id of a built-in sampler; the first call makes all 11.
uint32_t smpGetBuiltin(int samplerType);
VkSampler smpGetVk(uint32_t samplerId);
// The built-in sampler's nearest twin: the same addressing, LOD range and compare, with nearest
// filtering and nearest mip selection (for formats the device cannot filter linearly). Not among
// the built-in ids; made on first request.
VkSampler smpGetNearestVk(int samplerType);
