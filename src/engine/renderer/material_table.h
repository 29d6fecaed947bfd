#pragma once
// The frame's global material table: one SurfaceMaterial per material instance drawn this frame
// (entry 0 the reserved default), their 96-byte GPU records ("MaterialPropertiesDataBuffer",
// MaterialPropertiesGPU in shaders/materials/commons.glsl) and the distinct material textures
// ("material_textures"), each texture keyed by (texture, sRGB view).
//
// Appending: materialTableAppend(entry) stores the entry at materialCount and returns its
// index. A full table refuses: it returns 0 (the default entry) and logs once per frame.
// The frame driver calls materialTableBeginFrame at the start of every frame.
#include <cstdint>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

struct MaterialTextureEntry;
struct RenderContext;
struct TextureDesc;

inline constexpr int kMaterialTableSize = 512;
// Elements of the shaders' "material_textures" (commons.glsl: MATERIAL_TEXTURE_COUNT).
inline constexpr int kMaterialTextureSlots = 12;

struct SurfaceMaterial {
  uint64_t owner = 0;
  float diffuse[3] = {0, 0, 0};
  float emissive[3] = {0, 0, 0};
  float transparency = 0.0f;
  float roughness = 0.0f;
  float spare = 0.0f;
  float metalness = 0.0f;
  float normalFactor = 0.0f;
  float shadowmapBias = 0.0f;
  float emissiveFactor = 1.0f;
  float temporalFactor = 1.0f;
  float triplanarScale[3] = {1, 1, 1};
  TextureDesc* albedoTexture = nullptr;
  TextureDesc* emissiveTexture = nullptr;
  TextureDesc* normalTexture = nullptr;
  TextureDesc* metallicRoughnessTexture = nullptr;
  int32_t mappingMode = 0;  // 0 planar, 1 triplanar
  uint8_t spareFlag = 0;
  uint8_t voxelize = 0;
  uint8_t visible = 1;
  uint8_t reflect = 0;
  uint8_t reflective = 0;
  uint8_t ssr = 0;
  uint8_t doublesided = 0;
  uint8_t flat = 0;
  uint8_t shadowCast = 1;
  uint8_t shadowReceive = 1;
  uint8_t terminateRaytracing = 0;
  uint8_t spareFlag12 = 0;
  uint8_t spareFlag13 = 0;
  uint8_t specularVX = 1;
  uint8_t diffuseVX = 1;
  uint8_t reproject = 1;
};

enum GpuMaterialFlags : uint32_t {
  GPU_MATERIAL_REFLECTIVE = 1u << 0,
  GPU_MATERIAL_REFLECT = 1u << 2,
  GPU_MATERIAL_SSR = 1u << 3,
  GPU_MATERIAL_VOXELIZE = 1u << 4,
  GPU_MATERIAL_TRANSPARENT = 1u << 5,
  GPU_MATERIAL_DOUBLESIDED = 1u << 6,
  GPU_MATERIAL_FLAT = 1u << 7,
  GPU_MATERIAL_SHADOW_CAST = 1u << 8,
  GPU_MATERIAL_SHADOW_RECEIVE = 1u << 9,
  GPU_MATERIAL_TRIPLANAR = 1u << 10,
  GPU_MATERIAL_TERMINATE_RAYTRACING = 1u << 11,
  GPU_MATERIAL_SPARE12 = 1u << 12,
  GPU_MATERIAL_SPARE13 = 1u << 13,
  GPU_MATERIAL_SPECULAR_VX = 1u << 14,
  GPU_MATERIAL_DIFFUSE_VX = 1u << 15,
  GPU_MATERIAL_REPROJECT = 1u << 16,
};

struct GpuMaterialRecord {
  float diffuse[3];          //  0
  float transparency;        // 12
  float emissive[3];         // 16
  float roughness;           // 28
  float triplanarScale[3];   // 32
  float spare;               // 44
  float normalFactor;        // 48
  float emissiveFactor;      // 52
  float temporalFactor;      // 56
  float shadowmapBias;       // 60
  float metalness;           // 64
  int32_t albedoTexture;     // 68  element of "material_textures", -1 none
  int32_t emissiveTexture;   // 72
  int32_t normalTexture;     // 76
  int32_t metallicRoughnessTexture;  // 80
  uint32_t flags;            // 84  GpuMaterialFlags
  uint32_t unused[2];        // 88  not written
};
static_assert(sizeof(GpuMaterialRecord) == 96, "a material record is 96 bytes");

struct MaterialTextureKey {
  TextureDesc* texture = nullptr;
  bool srgb = false;
  bool operator==(const MaterialTextureKey& o) const { return texture == o.texture && srgb == o.srgb; }
};
struct MaterialTextureKeyHash {
  size_t operator()(const MaterialTextureKey& k) const {
    return std::hash<const void*>()(k.texture) * 2 + (k.srgb ? 1 : 0);
  }
};

extern SurfaceMaterial materialTable[kMaterialTableSize];
// Entries in use: -1 at program start, 1 after materialTableBeginFrame.
extern int materialCount;
// The distinct textures of the frame in slot order.
extern std::vector<MaterialTextureKey> materialTextureSet;
extern tsl::robin_map<MaterialTextureKey, int, MaterialTextureKeyHash> materialTextureSlots;
// The CPU copy of the uploaded records (all 512).
extern std::vector<GpuMaterialRecord> materialRecords;

// Frame start: materialCount = 1, and a full table may be reported again.
void materialTableBeginFrame();
// Stores `entry` at materialCount and returns its index, or returns 0 (the default entry) when
// the table is full (logged once per frame) or not begun.
int materialTableAppend(const SurfaceMaterial& entry);
// The sRGB flag of a texture: set by the GPU layer for 8-bit RGBA and RGB images from files.
bool materialTextureIsSrgb(const TextureDesc* texture);
// Assigns texture slots and uploads the records of entries 0 .. materialCount - 1 as
// materialPropertiesBinding (all 512 records).
void deferredUpdateMaterialTable();
// The packed record of one entry with the current slots (what deferredUpdateMaterialTable writes).
GpuMaterialRecord materialRecordFor(const SurfaceMaterial& entry);
// The textures for BindMaterialTextures, in slot order (at most kMaterialTextureSlots).
std::vector<MaterialTextureEntry> materialTextureEntries();
// The entry's texture layout (MaterialTextureLayout bits of engine/scene/material.h): the textures
// it names and, with one, triplanar mapping. Taken from the entry, not from this frame's slots, so a
// material keeps its program whatever else the frame draws.
uint32_t materialTextureLayout(const SurfaceMaterial& entry);
// The entry's own textures at the elements a layout variant reads them from (albedo 0, emissive 1,
// normal 2, metalness-roughness 3; null where it has none), with the views the table gives them.
std::vector<MaterialTextureEntry> materialOwnTextureEntries(const SurfaceMaterial& entry);
// Fills "material_textures" for a surface drawn with the entry: a program specialised to a texture
// layout (MATERIAL_TEXTURE_LAYOUT among its defines) gets the entry's own textures, any other
// program the frame's textures in slot order.
void materialBindTextures(RenderContext& context, const SurfaceMaterial& entry);
