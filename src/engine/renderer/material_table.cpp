// The frame's global material table.
#include "engine/renderer/material_table.h"

#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"

// Storage for the frame's entries; appends start writing at index 1, so index 0 is the entry that
// failed or early appends point to.
SurfaceMaterial materialTable[kMaterialTableSize];
// Below 1 until materialTableBeginFrame runs, and materialTableAppend returns 0 while it is below
// 1.
int materialCount = -1;
// Each distinct (texture, sRGB) key once, in first-seen order; a key's position here is its slot.
std::vector<MaterialTextureKey> materialTextureSet;
// Maps each key to its position in materialTextureSet; both are cleared and refilled together by
// deferredUpdateMaterialTable.
tsl::robin_map<MaterialTextureKey, int, MaterialTextureKeyHash> materialTextureSlots;
// Grown to kMaterialTableSize on upload; only records 0 .. count - 1 are rewritten by each call.
std::vector<GpuMaterialRecord> materialRecords;

namespace {

// Keep each warning to once per frame; materialTableBeginFrame resets both.
bool fullTableLogged = false;
bool textureSlotsLogged = false;

// Two bits come from values rather than flags: for example, transparency 0.5 sets
// GPU_MATERIAL_TRANSPARENT, and mappingMode 1 sets GPU_MATERIAL_TRIPLANAR.
uint32_t packFlags(const SurfaceMaterial& e) {
  uint32_t flags = 0;
  auto set = [&flags](bool on, uint32_t bit) {
    if (on) flags |= bit;
  };
  set(e.reflective, GPU_MATERIAL_REFLECTIVE);
  set(e.reflect, GPU_MATERIAL_REFLECT);
  set(e.ssr, GPU_MATERIAL_SSR);
  set(e.voxelize, GPU_MATERIAL_VOXELIZE);
  set(e.transparency > 0.0f, GPU_MATERIAL_TRANSPARENT);
  set(e.doublesided, GPU_MATERIAL_DOUBLESIDED);
  set(e.flat, GPU_MATERIAL_FLAT);
  set(e.shadowCast, GPU_MATERIAL_SHADOW_CAST);
  set(e.shadowReceive, GPU_MATERIAL_SHADOW_RECEIVE);
  set(e.mappingMode == 1, GPU_MATERIAL_TRIPLANAR);
  set(e.terminateRaytracing, GPU_MATERIAL_TERMINATE_RAYTRACING);
  set(e.spareFlag12, GPU_MATERIAL_SPARE12);
  set(e.spareFlag13, GPU_MATERIAL_SPARE13);
  set(e.specularVX, GPU_MATERIAL_SPECULAR_VX);
  set(e.diffuseVX, GPU_MATERIAL_DIFFUSE_VX);
  set(e.reproject, GPU_MATERIAL_REPROJECT);
  return flags;
}

// Returns -1 for a null texture or for a key with no slot. For example, the thirteenth distinct
// key has slot 12, which is not below 12, so it also yields -1.
int slotOf(TextureDesc* texture, bool srgb) {
  if (!texture) return -1;
  auto it = materialTextureSlots.find(MaterialTextureKey{texture, srgb});
  if (it == materialTextureSlots.end()) return -1;
  // Textures past the shader's array are not reachable: such records sample no texture.
  return it->second < kMaterialTextureSlots ? it->second : -1;
}

// Slots follow first appearance, and a repeated key keeps its first slot. The same texture asked
// for with a different sRGB flag is a separate key and gets a second slot.
void insertKey(TextureDesc* texture, bool srgb) {
  if (!texture) return;
  const MaterialTextureKey key{texture, srgb};
  if (materialTextureSlots.count(key)) return;
  materialTextureSlots[key] = (int)materialTextureSet.size();
  materialTextureSet.push_back(key);
}

}  // namespace

void materialTableBeginFrame() {
  materialCount = 1;
  fullTableLogged = false;
  textureSlotsLogged = false;
}

int materialTableAppend(const SurfaceMaterial& entry) {
  // No materialTableBeginFrame yet (count still -1).
  if (materialCount < 1) return 0;
  if (materialCount >= kMaterialTableSize) {
    if (!fullTableLogged) {
      fullTableLogged = true;
      LOG_WARN_AS("materialTableAppend", "The material table is full (%d entries); further materials draw with the default",
                  kMaterialTableSize);
    }
    return 0;
  }
  // Post-increment: the entry goes at the old count, and the count then names the next free index.
  const int index = materialCount++;
  materialTable[index] = entry;
  return index;
}

bool materialTextureIsSrgb(const TextureDesc* texture) { return texture && texture->colorFlag != 0; }

GpuMaterialRecord materialRecordFor(const SurfaceMaterial& e) {
  GpuMaterialRecord r;
  // Zeroing first leaves `unused` and any padding at 0 in the uploaded bytes.
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.diffuse, e.diffuse, sizeof r.diffuse);
  r.transparency = e.transparency;
  std::memcpy(r.emissive, e.emissive, sizeof r.emissive);
  r.roughness = e.roughness;
  std::memcpy(r.triplanarScale, e.triplanarScale, sizeof r.triplanarScale);
  r.spare = e.spare;
  r.normalFactor = e.normalFactor;
  r.emissiveFactor = e.emissiveFactor;
  r.temporalFactor = e.temporalFactor;
  r.shadowmapBias = e.shadowmapBias;
  r.metalness = e.metalness;
  // Albedo is the only texture that may take the sRGB view. This key must match the one insertKey
  // stored, or the lookup misses and gives -1.
  r.albedoTexture = slotOf(e.albedoTexture, materialTextureIsSrgb(e.albedoTexture));
  r.emissiveTexture = slotOf(e.emissiveTexture, false);
  r.normalTexture = slotOf(e.normalTexture, false);
  r.metallicRoughnessTexture = slotOf(e.metallicRoughnessTexture, false);
  r.flags = packFlags(e);
  return r;
}

// Rebuilds the slots before packing any record, because materialRecordFor reads them. Packing
// first would use the previous frame's slots.
void deferredUpdateMaterialTable() {
  materialTextureSlots.clear();
  materialTextureSet.clear();
  // A count of -1 (never begun) becomes 1, so entry 0 is always packed. The upper bound caps the
  // loops at the table's size.
  const int count = std::min(std::max(materialCount, 1), kMaterialTableSize);
  for (int i = 0; i < count; ++i) {
    const SurfaceMaterial& e = materialTable[i];
    insertKey(e.albedoTexture, materialTextureIsSrgb(e.albedoTexture));
    insertKey(e.emissiveTexture, false);
    insertKey(e.normalTexture, false);
    insertKey(e.metallicRoughnessTexture, false);
  }
  if ((int)materialTextureSet.size() > kMaterialTextureSlots && !textureSlotsLogged) {
    textureSlotsLogged = true;
    LOG_WARN_AS("deferredUpdateMaterialTable", "%d material textures; the shaders take %d, the others are not shown",
                (int)materialTextureSet.size(), kMaterialTextureSlots);
  }
  // The whole 512-record array is uploaded, including the records past the count.
  materialRecords.resize(kMaterialTableSize);
  for (int i = 0; i < count; ++i) materialRecords[(size_t)i] = materialRecordFor(materialTable[i]);
  materialPropertiesBinding =
      gpubufferAllocConstant(materialRecords.data(), sizeof(GpuMaterialRecord) * kMaterialTableSize);
}

std::vector<MaterialTextureEntry> materialTextureEntries() {
  std::vector<MaterialTextureEntry> entries;
  for (const MaterialTextureKey& key : materialTextureSet) {
    // Stops at the same limit as slotOf, so every non-negative slot in a record indexes an element
    // that is bound here.
    if ((int)entries.size() >= kMaterialTextureSlots) break;
    entries.push_back(MaterialTextureEntry{key.texture, key.srgb});
  }
  return entries;
}

uint32_t materialTextureLayout(const SurfaceMaterial& e) {
  uint32_t layout = 0;
  if (e.albedoTexture) layout |= MaterialLayoutAlbedo;
  if (e.emissiveTexture) layout |= MaterialLayoutEmissive;
  if (e.normalTexture) layout |= MaterialLayoutNormal;
  if (e.metallicRoughnessTexture) layout |= MaterialLayoutMetallicRoughness;
  // The triplanar bit is only added when the entry names at least one texture. An untextured
  // triplanar entry gives layout 0.
  if (layout && e.mappingMode == 1) layout |= MaterialLayoutTriplanar;
  return layout;
}

std::vector<MaterialTextureEntry> materialOwnTextureEntries(const SurfaceMaterial& e) {
  // Always four elements in fixed order, with nulls kept, so element positions match the layout
  // variant's fixed indices.
  return {MaterialTextureEntry{e.albedoTexture, materialTextureIsSrgb(e.albedoTexture)},
          MaterialTextureEntry{e.emissiveTexture, false}, MaterialTextureEntry{e.normalTexture, false},
          MaterialTextureEntry{e.metallicRoughnessTexture, false}};
}

void materialBindTextures(RenderContext& context, const SurfaceMaterial& entry) {
  // A program that is null, or one without the define, gets the frame-wide slot order.
  const bool own = context.program && context.program->defines.count("MATERIAL_TEXTURE_LAYOUT");
  BindMaterialTextures(context, own ? materialOwnTextureEntries(entry) : materialTextureEntries());
}
