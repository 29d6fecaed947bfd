#pragma once
// MaterialSlot: the 27 variables through which a drawing node exposes one surface material,
// resolved every frame into a SurfaceMaterial of the material table (material_table.h).
//
//   slot.cvars[MATERIAL_SLOT_DIFFUSE] ...   the variables in storage order
//   MaterialSlotSetDefaults(&slot, 1);      before registering (0 for the blended and ribbon
//                                           particle renderers: "terminate raytracing" hidden)
//   MaterialSlotRegisterCvars(&slot);       in the current cvar branch
//   MaterialSlotCollect(uuid, &slot, &out); once per frame, then materialTableAppend(out)
//
// A "Material Override" naming a MaterialResource (type 17) with a slot takes the groups its
// override flags enable from that slot.
#include <cstdint>
#include <string>

#include "engine/graph/cvar.h"
#include "engine/graph/resource.h"

class EngineComponent;
struct Material;
struct SurfaceMaterial;

enum MaterialSlotCvar : int {
  MATERIAL_SLOT_OVERRIDE = 0,        // "Material Override", resource type 17
  MATERIAL_SLOT_DIFFUSE,             // "diffuse"
  MATERIAL_SLOT_EMISSIVE,            // "emmisive"
  MATERIAL_SLOT_TRANSPARENCY,        // "transparency"
  MATERIAL_SLOT_ROUGHNESS,           // "roughness"
  MATERIAL_SLOT_METALNESS,           // "metalness"
  MATERIAL_SLOT_NORMAL_FACTOR,       // "normal factor"
  MATERIAL_SLOT_EMISSIVE_FACTOR,     // "emissive factor"
  MATERIAL_SLOT_FLAT,                // "flat"
  MATERIAL_SLOT_REFLECTIVE,          // "reflective"
  MATERIAL_SLOT_SSR,                 // "ssr"
  MATERIAL_SLOT_DOUBLESIDED,         // "doublesided"
  MATERIAL_SLOT_SHADER,              // "shader"
  MATERIAL_SLOT_MATERIAL,            // "material"
  MATERIAL_SLOT_ALBEDO_TEXTURE,      // "albedo texture"
  MATERIAL_SLOT_EMISSIVE_TEXTURE,    // "emissive texture"
  MATERIAL_SLOT_NORMAL_TEXTURE,      // "normal texture"
  MATERIAL_SLOT_METALIC_ROUGHNESS_TEXTURE,  // "metalic roughness texture"
  MATERIAL_SLOT_MAPPING_MODE,        // "texture mapping mode"
  MATERIAL_SLOT_TRIPLANAR_SCALE,     // "triplanar mapping scale"
  MATERIAL_SLOT_VISIBLE,             // "visible"
  MATERIAL_SLOT_TEMPORAL_FACTOR,     // "temporal accumulation factor"
  MATERIAL_SLOT_SHADOWMAP_BIAS,      // "shadowmap bias"
  MATERIAL_SLOT_TERMINATE_RAYTRACING,// "terminate raytracing"
  MATERIAL_SLOT_SPECULAR_VX,         // "Specular VX Lighting"
  MATERIAL_SLOT_DIFFUSE_VX,          // "Diffuse VX Lighting"
  MATERIAL_SLOT_REPROJECT,           // "Reproject Lighting"
  MATERIAL_SLOT_CVAR_COUNT,
};
static_assert(MATERIAL_SLOT_CVAR_COUNT == 27, "a material slot has 27 variables");

// Variable names in storage order.
extern const char* const kMaterialSlotCvarNames[MATERIAL_SLOT_CVAR_COUNT];
// The default text of "shader": six disabled hook blocks (1246 characters).
extern const char* const kMaterialSlotHookTemplate;

struct MaterialSlot {
  Cvar cvars[MATERIAL_SLOT_CVAR_COUNT];
  Material* material = nullptr;  // the slot's own material, derived by the owning node

  MaterialSlot() = default;
  ~MaterialSlot() = default;  // members go in reverse order
  MaterialSlot(MaterialSlot&&) = default;
  MaterialSlot& operator=(MaterialSlot&&) = default;
  MaterialSlot(const MaterialSlot&) = delete;
  MaterialSlot& operator=(const MaterialSlot&) = delete;

  Cvar& operator[](MaterialSlotCvar which) { return cvars[which]; }
  const Cvar& operator[](MaterialSlotCvar which) const { return cvars[which]; }
};

// The record a material node publishes (resource type 17).
struct MaterialResource : Resource {
  uint8_t overrideTextures = 1;
  uint8_t overrideTextureMapping = 1;
  uint8_t overrideProperties = 1;
  uint8_t overrideColor = 1;
  uint8_t overrideShader = 1;
  MaterialSlot* slot = nullptr;

  explicit MaterialResource(std::string name_) : Resource(ResourceType_Material, std::move(name_)) {}
};

// Bit 0 of MaterialSlotSetDefaults' flags: "terminate raytracing" stays visible.
inline constexpr int kMaterialSlotShowTerminateRaytracing = 1;

// Writes the default values (names of textures and the override, "shader" and "material" stay
// as they are), hides "ssr" and, without bit 0 of flags, "terminate raytracing".
void MaterialSlotSetDefaults(MaterialSlot* slot, int flags);
// Registers the 27 variables in the current cvar branch with their current values as defaults,
// then sets labels, alpha, keyable and fine flags and the triplanar scale's visibility.
void MaterialSlotRegisterCvars(MaterialSlot* slot);
// For callers written against a two-argument form: the flag changes nothing.
inline void MaterialSlotRegisterCvars(MaterialSlot* slot, int /*flag*/) { MaterialSlotRegisterCvars(slot); }
// Fills `out` from the slot (and its override); leaves the renderer's own fields alone.
void MaterialSlotCollect(uint64_t owner, const MaterialSlot* slot, SurfaceMaterial* out);
// The same with the owner's uuid taken from the component (null: 0).
void MaterialSlotCollect(const EngineComponent* owner, const MaterialSlot* slot, SurfaceMaterial* out);

// Hands a slot's shader text to its material: the same text changes nothing; otherwise the text
// is stored as the material's override text and its rebuild countdown is armed, 1 when there was
// no text before (taken up at once) and 50 otherwise (edits settle for 50 frames). Null does
// nothing.
void MaterialSlotSetShaderCode(Material* material, const std::string& text);
