#pragma once
// Binding buffers and images by the names their shaders declare.
//
// A pass never sees descriptor sets or binding numbers: it fills a ResourceSet (buffers) and a
// TextureSet (images) under shader resource names and binds them on a begun context. A name
// the program does not reference is skipped silently, so one set can serve several programs;
// a referenced name that nobody bound is reported ("Missing:<name>") at the next draw or
// dispatch, which is then skipped.
//
// Descriptors go into fresh descriptor sets: the first bind after a Begin, a draw or a dispatch
// allocates new sets (and writes into them the engine-wide lookup textures the program
// references, and fallbacks for the resources it declares but never references), so a pass
// binds again before each draw. Inline constants (BufferBinding kind 0) are copied into the frame's
// constant ring at bind time.
//
// Layouts: a sampled image is moved to the read-only layout, a storage image to the general
// layout; a texture bound both ways for one draw gets the general layout for both. Layout
// changes (and the barrier a clear of the image still waits for) are recorded as one barrier
// per bind call, outside any rendering instance. Nothing is capped: a bind call takes any number
// of descriptors and layout changes.
//
// Sections: binding sets; binds; the engine-wide textures.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

#include "engine/api/grd_buffer.h"

struct RenderContext;
struct TextureDesc;

// ---- binding sets ---------------------------------------------------------------------------

// Shader resource name -> buffer range or inline constants; built and owned by the caller.
struct ResourceSet : tsl::robin_map<std::string, BufferBinding> {
  using tsl::robin_map<std::string, BufferBinding>::robin_map;
};

struct ImageBindingEntry {
  uint32_t texture = 0;  // texture id
  int32_t mip = 0;       // -1: all mips
};

enum ImageBindingFlags : int {
  IMAGE_BINDING_SAMPLER = 1,  // samplerType is given
  IMAGE_BINDING_LAYER = 8,    // layer is given
};

// An image (or an array of images) bound under one name. Whether it becomes a sampled or a
// storage image is decided by the shader's declaration.
struct ImageBinding {
  int imageType = -1;  // ImageType of the texture it was made from; kept for the caller
  int flags = 0;       // ImageBindingFlags
  int layer = -1;      // the single array layer viewed when IMAGE_BINDING_LAYER is set
  int samplerType = 3; // SamplerType when IMAGE_BINDING_SAMPLER is set; else nearest clamp (3)
  std::vector<ImageBindingEntry> textures;  // array elements 0, 1, 2, ...

  // All mips, the given sampler.
  static ImageBinding fromTexture(const TextureDesc* texture, int samplerType);
  // Mip 0 alone, the given sampler.
  static ImageBinding fromTextureMip0(const TextureDesc* texture, int samplerType);
  // One mip (-1: all), the default sampler.
  static ImageBinding fromTextureMip(const TextureDesc* texture, int mip);
  // One element per (texture, mip) entry, in order; the first entry's image type, the default
  // sampler, all layers (defined in texture_mips.cpp).
  static ImageBinding fromTextureMipList(const std::vector<std::pair<const TextureDesc*, int>>& list);
};

// Shader resource name -> image binding; built and owned by the caller.
struct TextureSet : tsl::robin_map<std::string, ImageBinding> {
  using tsl::robin_map<std::string, ImageBinding>::robin_map;
};

// ---- binds ----------------------------------------------------------------------------------
// All binds do nothing on a context that is not active; a name bound twice keeps its last
// descriptors.

void BindBuffers(RenderContext& context, const ResourceSet& set);
void BindImages(RenderContext& context, const TextureSet& set);

// One texture of the renderer's material texture table, in the table's order.
struct MaterialTextureEntry {
  TextureDesc* texture = nullptr;
  bool srgb = false;
};
// Fills "material_textures" (elements in list order, linear repeat mipmapped sampler). Nothing,
// not even a descriptor renewal, when the program does not reference that name.
void BindMaterialTextures(RenderContext& context, const std::vector<MaterialTextureEntry>& textures);

// What the light sampler arrays need of one light of the frame's light list.
struct LightSamplerEntry {
  TextureDesc* projector = nullptr;     // projected image, or null
  uint32_t shadowFaces = 0;             // 0 when the light casts no shadows
  TextureDesc* shadowDepth[4] = {};     // depth texture of each shadow face's framebuffer
  const int32_t* properties = nullptr;  // the light's property record (184 ints): [30] projector
                                        // element, [32 + f] shadow element of face f
};
// Fills "LightProjectorSamplers", "LightShadowmapCmpSamplers" and "LightShadowmapSamplers"
// (whichever the program references) and marks them bound. Elements no light fills hold a
// fallback (white; a depth-1 depth texture for the shadow arrays). Records no transition for the
// lights' textures: projector textures and shadow maps must already be in the shader-read-only
// layout.
void BindLightSamplers(RenderContext& context, const std::vector<LightSamplerEntry>& lights);

// ---- the engine-wide textures -----------------------------------------------------------------

// Writes the engine-wide lookup textures ("s_NoiseR", "s_NoiseRGBA", "s_LTC1", "s_LTC2",
// "s_BRDF", "s_BlueNoise", "s_Gradients", "s_Curves") that the context's program references into
// its sets; run by every descriptor renewal.
void bind_global_resources(RenderContext& context);
// Where the engine-wide textures come from: texture name ("noiseR", "LTC1", "BlueNoiseArray",
// "ColorGradientTexture", "CurveTexture", ...) -> texture, or null. Until a lookup gives one,
// a fallback texture stands in (a white 2D texture; a white 16-layer array for "s_BlueNoise").
// Installing a lookup makes the next renewal take the textures again.
using GlobalTextureLookup = TextureDesc* (*)(const char* textureName);
void grdSetGlobalTextureLookup(GlobalTextureLookup lookup);
// The set as it stands (empty before the first renewal).
const TextureSet& grdGlobalTextureSet();
