// Material slots.
#include "engine/renderer/material_slot.h"

#include <cstring>

#include "engine/graph/component.h"
#include "engine/renderer/material_table.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"

// Indexed by MaterialSlotCvar, so the order must match the enum. These strings are the registered
// names as spelled, "emmisive" included, and changing one renames that variable.
const char* const kMaterialSlotCvarNames[MATERIAL_SLOT_CVAR_COUNT] = {
    "Material Override", "diffuse", "emmisive", "transparency", "roughness", "metalness", "normal factor",
    "emissive factor", "flat", "reflective", "ssr", "doublesided", "shader", "material", "albedo texture",
    "emissive texture", "normal texture", "metalic roughness texture", "texture mapping mode",
    "triplanar mapping scale", "visible", "temporal accumulation factor", "shadowmap bias", "terminate raytracing",
    "Specular VX Lighting", "Diffuse VX Lighting", "Reproject Lighting",
};

// String-literal concatenation builds one block: two newlines, "#if 0", the define, the signature,
// the body in braces and "#endif". Each hook is present in the text but disabled until the user
// edits that line.
#define MATERIAL_HOOK(define, signature, body) "\n\n#if 0\n#define " define "\n" signature "\n{\n\t" body "\n}\n#endif"
const char* const kMaterialSlotHookTemplate =
    MATERIAL_HOOK("MATERIAL_OVERRIDE_ALBEDO",
                  "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 "
                  "localCoords, vec3 worldNormal, vec3 localNormal)",
                  "return albedo;")
    MATERIAL_HOOK("MATERIAL_OVERRIDE_EMISSIVE",
                  "vec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, vec3 worldCoords, vec3 "
                  "localCoords, vec3 worldNormal, vec3 localNormal)",
                  "return emissive;")
    MATERIAL_HOOK("MATERIAL_OVERRIDE_ROUGHNESS",
                  "float getMaterialRoughness(MaterialPropertiesGPU material, float roughness, vec3 worldCoords, vec3 "
                  "localCoords, vec3 worldNormal, vec3 localNormal)",
                  "return roughness;")
    MATERIAL_HOOK("MATERIAL_OVERRIDE_METALNESS",
                  "float getMaterialMetalness(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 "
                  "worldNormal, vec3 localNormal)",
                  "return 1.0;")
    MATERIAL_HOOK("MATERIAL_OVERRIDE_NORMAL",
                  "vec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, vec3 worldCoords, vec3 "
                  "localCoords, vec3 worldNormal, vec3 localNormal)",
                  "return normal;")
    MATERIAL_HOOK("MATERIAL_OVERRIDE_DISCARD",
                  "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 "
                  "worldNormal, vec3 localNormal)",
                  "return false;")
    "\n\n";
#undef MATERIAL_HOOK

namespace {

// Writes all four components; omitted ones become 0. For example, setValue(c, 0.5f) gives {0.5, 0,
// 0, 0}. c2 is named so because c is the first parameter.
void setValue(Cvar& c, float a, float b = 0, float c2 = 0, float d = 0) {
  c.value[0] = a;
  c.value[1] = b;
  c.value[2] = c2;
  c.value[3] = d;
}

void hide(Cvar& c) {
  c.visibility.enabled = true;
  c.visibility.rule = CvarVisibilityCondition::Hidden;
}

// The trailing nullptr ends the list for CvarTreeRegisterEnum. Index 0 is Planar and 1 is
// TriPlanar, the values mappingMode carries.
const char* kMappingModes[] = {"Planar", "TriPlanar", nullptr};

// Booleans are stored as floats and read with a 0.5 threshold: 0.4 reads false, 1 reads true.
bool on(const Cvar& c) { return c.value[0] > 0.5f; }

// An empty name returns null without a lookup. A name that finds a resource which isn't a
// TextureResource also yields null, through the dynamic_cast.
TextureDesc* textureNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  Resource* r = get_by_name_type(name, ResourceType_Texture);
  auto* texture = dynamic_cast<TextureResource*>(r);
  return texture ? texture->texture : nullptr;
}

}  // namespace

void MaterialSlotSetDefaults(MaterialSlot* slot, int flags) {
  if (!slot) return;
  MaterialSlot& s = *slot;
  // Colours set only RGB, so alpha stays 0; registration later turns has_alpha off for both
  // colours.
  setValue(s[MATERIAL_SLOT_DIFFUSE], 1, 1, 1);
  setValue(s[MATERIAL_SLOT_EMISSIVE], 0, 0, 0);
  setValue(s[MATERIAL_SLOT_TRANSPARENCY], 0);
  setValue(s[MATERIAL_SLOT_ROUGHNESS], 0.5f);
  setValue(s[MATERIAL_SLOT_METALNESS], 0);
  setValue(s[MATERIAL_SLOT_NORMAL_FACTOR], 1);
  setValue(s[MATERIAL_SLOT_EMISSIVE_FACTOR], 1);
  setValue(s[MATERIAL_SLOT_FLAT], 0);
  setValue(s[MATERIAL_SLOT_REFLECTIVE], 0);
  setValue(s[MATERIAL_SLOT_SSR], 0);
  setValue(s[MATERIAL_SLOT_DOUBLESIDED], 0);
  setValue(s[MATERIAL_SLOT_MAPPING_MODE], 0);
  setValue(s[MATERIAL_SLOT_TRIPLANAR_SCALE], 1, 1, 1);
  setValue(s[MATERIAL_SLOT_VISIBLE], 1);
  setValue(s[MATERIAL_SLOT_TEMPORAL_FACTOR], 1);
  setValue(s[MATERIAL_SLOT_SHADOWMAP_BIAS], 0);
  setValue(s[MATERIAL_SLOT_TERMINATE_RAYTRACING], 0);
  setValue(s[MATERIAL_SLOT_SPECULAR_VX], 1);
  setValue(s[MATERIAL_SLOT_DIFFUSE_VX], 1);
  setValue(s[MATERIAL_SLOT_REPROJECT], 1);
  // "ssr" is hidden whatever the flags are.
  hide(s[MATERIAL_SLOT_SSR]);
  // flags 1 leaves "terminate raytracing" visible; flags 0 hides it.
  if (!(flags & kMaterialSlotShowTerminateRaytracing)) hide(s[MATERIAL_SLOT_TERMINATE_RAYTRACING]);
}

void MaterialSlotRegisterCvars(MaterialSlot* slot) {
  if (!slot) return;
  MaterialSlot& s = *slot;
  // Each lambda reads the slot's current value[0] as the registered default, so the values set
  // before this call become the defaults.
  auto registerFloat = [&s](MaterialSlotCvar which, float min, float max) {
    Cvar& c = s[which];
    CvarTreeRegisterFloat(&c, kMaterialSlotCvarNames[which], c.value[0], min, max);
  };
  auto registerBool = [&s](MaterialSlotCvar which) {
    Cvar& c = s[which];
    CvarTreeRegisterBool(&c, kMaterialSlotCvarNames[which], c.value[0]);
  };
  auto registerColor = [&s](MaterialSlotCvar which) {
    Cvar& c = s[which];
    // Copies all four components, including the alpha that SetDefaults leaves at 0.
    const float rgba[4] = {c.value[0], c.value[1], c.value[2], c.value[3]};
    CvarTreeRegisterColor(&c, kMaterialSlotCvarNames[which], rgba);
  };
  auto registerTexture = [&s](MaterialSlotCvar which) {
    Cvar& c = s[which];
    CvarTreeRegisterResource(&c, kMaterialSlotCvarNames[which], c.text, ResourceType_Texture);
  };

  // Registered with an empty default rather than the current text.
  CvarTreeRegisterResource(&s[MATERIAL_SLOT_OVERRIDE], kMaterialSlotCvarNames[MATERIAL_SLOT_OVERRIDE], "",
                           ResourceType_Material);
  // The stored float becomes the enum's selected index: 0.0 selects Planar, 1.0 TriPlanar.
  CvarTreeRegisterEnum(&s[MATERIAL_SLOT_MAPPING_MODE], kMaterialSlotCvarNames[MATERIAL_SLOT_MAPPING_MODE],
                       kMappingModes, CvarValueToInt(s[MATERIAL_SLOT_MAPPING_MODE].value[0]));
  registerColor(MATERIAL_SLOT_DIFFUSE);
  registerColor(MATERIAL_SLOT_EMISSIVE);
  registerFloat(MATERIAL_SLOT_TRANSPARENCY, 0, 1);
  registerFloat(MATERIAL_SLOT_ROUGHNESS, 0, 1);
  registerFloat(MATERIAL_SLOT_METALNESS, 0, 1);
  registerFloat(MATERIAL_SLOT_NORMAL_FACTOR, 0, 1);
  registerFloat(MATERIAL_SLOT_EMISSIVE_FACTOR, 0, 100);
  registerFloat(MATERIAL_SLOT_TEMPORAL_FACTOR, 0, 1);
  {
    Cvar& c = s[MATERIAL_SLOT_TRIPLANAR_SCALE];
    const float xyz[3] = {c.value[0], c.value[1], c.value[2]};
    CvarTreeRegisterFloat3(&c, kMaterialSlotCvarNames[MATERIAL_SLOT_TRIPLANAR_SCALE], xyz);
  }
  // The bias range is symmetric around 0, ±0.01.
  registerFloat(MATERIAL_SLOT_SHADOWMAP_BIAS, -0.01f, 0.01f);
  registerBool(MATERIAL_SLOT_FLAT);
  registerBool(MATERIAL_SLOT_DOUBLESIDED);
  registerBool(MATERIAL_SLOT_REFLECTIVE);
  registerBool(MATERIAL_SLOT_SSR);
  registerBool(MATERIAL_SLOT_TERMINATE_RAYTRACING);
  registerBool(MATERIAL_SLOT_SPECULAR_VX);
  registerBool(MATERIAL_SLOT_DIFFUSE_VX);
  registerBool(MATERIAL_SLOT_REPROJECT);
  registerBool(MATERIAL_SLOT_VISIBLE);
  CvarTreeRegisterMaterial(&s[MATERIAL_SLOT_MATERIAL], kMaterialSlotCvarNames[MATERIAL_SLOT_MATERIAL], s.material);
  registerTexture(MATERIAL_SLOT_ALBEDO_TEXTURE);
  registerTexture(MATERIAL_SLOT_EMISSIVE_TEXTURE);
  registerTexture(MATERIAL_SLOT_METALIC_ROUGHNESS_TEXTURE);
  registerTexture(MATERIAL_SLOT_NORMAL_TEXTURE);
  // The hook template is the default text of "shader".
  CvarTreeRegisterText(&s[MATERIAL_SLOT_SHADER], kMaterialSlotCvarNames[MATERIAL_SLOT_SHADER],
                       kMaterialSlotHookTemplate);

  s[MATERIAL_SLOT_DIFFUSE].has_alpha = false;
  s[MATERIAL_SLOT_EMISSIVE].has_alpha = false;
  s[MATERIAL_SLOT_FLAT].label = "Flat";
  s[MATERIAL_SLOT_REFLECTIVE].label = "Reflective";
  s[MATERIAL_SLOT_DOUBLESIDED].label = "Doublesided";
  s[MATERIAL_SLOT_VISIBLE].label = "Visible";
  s[MATERIAL_SLOT_TERMINATE_RAYTRACING].label = "Terminate Raytracing";
  Cvar& scale = s[MATERIAL_SLOT_TRIPLANAR_SCALE];
  // The triplanar scale's state is tied to the mapping mode, compared with 0 under op 0, with
  // Disabled as the rule's output.
  CvarVisibilityCondition::Comparison comparison;
  comparison.source = &s[MATERIAL_SLOT_MAPPING_MODE];
  comparison.compare_value = 0;
  comparison.op = 0;
  comparison.output = CvarVisibilityCondition::Disabled;
  scale.visibility.enabled = true;
  scale.visibility.rule = comparison;
  scale.fine_step = true;
  // Exactly these eight variables are marked animatable; the rest are not.
  for (MaterialSlotCvar keyable : {MATERIAL_SLOT_DIFFUSE, MATERIAL_SLOT_EMISSIVE, MATERIAL_SLOT_TRANSPARENCY,
                                   MATERIAL_SLOT_ROUGHNESS, MATERIAL_SLOT_METALNESS, MATERIAL_SLOT_NORMAL_FACTOR,
                                   MATERIAL_SLOT_EMISSIVE_FACTOR, MATERIAL_SLOT_REFLECTIVE})
    s[keyable].animatable = true;
}

void MaterialSlotCollect(uint64_t owner, const MaterialSlot* slot, SurfaceMaterial* out) {
  if (!slot || !out) return;
  const MaterialSlot* over = nullptr;
  const MaterialResource* resource = nullptr;
  const std::string& overrideName = (*slot)[MATERIAL_SLOT_OVERRIDE].text;
  if (!overrideName.empty()) {
    // A missing name, a resource of another class or one with a null slot leaves over null, so
    // every group reads the slot itself.
    resource = dynamic_cast<MaterialResource*>(get_by_name_type(overrideName, ResourceType_Material));
    if (resource && resource->slot) over = resource->slot;
  }
  // resource is non-null whenever over is set, so these dereferences only happen with a resource.
  // With overrideColor 1 and overrideProperties 0, diffuse and emissive come from the override
  // slot while roughness comes from this slot.
  const MaterialSlot& colour = (over && resource->overrideColor) ? *over : *slot;
  const MaterialSlot& properties = (over && resource->overrideProperties) ? *over : *slot;
  const MaterialSlot& mapping = (over && resource->overrideTextureMapping) ? *over : *slot;
  const MaterialSlot& textures = (over && resource->overrideTextures) ? *over : *slot;
  const MaterialSlot& own = *slot;

  out->owner = owner;
  // Only RGB is copied; the fourth component is not used.
  for (int i = 0; i < 3; ++i) {
    out->diffuse[i] = colour[MATERIAL_SLOT_DIFFUSE].value[i];
    out->emissive[i] = colour[MATERIAL_SLOT_EMISSIVE].value[i];
  }
  out->transparency = properties[MATERIAL_SLOT_TRANSPARENCY].value[0];
  out->roughness = properties[MATERIAL_SLOT_ROUGHNESS].value[0];
  out->metalness = properties[MATERIAL_SLOT_METALNESS].value[0];
  out->emissiveFactor = properties[MATERIAL_SLOT_EMISSIVE_FACTOR].value[0];
  // Normal factor belongs to the texture-mapping group, not the properties group.
  out->normalFactor = mapping[MATERIAL_SLOT_NORMAL_FACTOR].value[0];
  out->mappingMode = CvarValueToInt(mapping[MATERIAL_SLOT_MAPPING_MODE].value[0]);
  for (int i = 0; i < 3; ++i) out->triplanarScale[i] = mapping[MATERIAL_SLOT_TRIPLANAR_SCALE].value[i];
  // Temporal factor, shadowmap bias and the flags read from own never follow an override.
  out->temporalFactor = own[MATERIAL_SLOT_TEMPORAL_FACTOR].value[0];
  out->shadowmapBias = own[MATERIAL_SLOT_SHADOWMAP_BIAS].value[0];

  out->reflective = on(properties[MATERIAL_SLOT_REFLECTIVE]);
  out->ssr = on(properties[MATERIAL_SLOT_SSR]);
  out->doublesided = on(properties[MATERIAL_SLOT_DOUBLESIDED]);
  out->flat = on(properties[MATERIAL_SLOT_FLAT]);
  out->visible = on(own[MATERIAL_SLOT_VISIBLE]);
  out->terminateRaytracing = on(own[MATERIAL_SLOT_TERMINATE_RAYTRACING]);
  out->specularVX = on(own[MATERIAL_SLOT_SPECULAR_VX]);
  out->diffuseVX = on(own[MATERIAL_SLOT_DIFFUSE_VX]);
  out->reproject = on(own[MATERIAL_SLOT_REPROJECT]);

  // Textures are looked up by name on every call; an empty or unknown name gives null.
  out->albedoTexture = textureNamed(textures[MATERIAL_SLOT_ALBEDO_TEXTURE].text);
  out->emissiveTexture = textureNamed(textures[MATERIAL_SLOT_EMISSIVE_TEXTURE].text);
  out->normalTexture = textureNamed(textures[MATERIAL_SLOT_NORMAL_TEXTURE].text);
  out->metallicRoughnessTexture = textureNamed(textures[MATERIAL_SLOT_METALIC_ROUGHNESS_TEXTURE].text);
}

void MaterialSlotCollect(const EngineComponent* owner, const MaterialSlot* slot, SurfaceMaterial* out) {
  // A null component becomes owner 0.
  MaterialSlotCollect(owner ? owner->uuid : 0, slot, out);
}

void MaterialSlotSetShaderCode(Material* material, const std::string& text) {
  if (!material || material->overrideText == text) return;
  // The countdown is chosen from the old text before it is replaced. Going from empty to "a" gives
  // 1; going from "a" to "b" gives 50.
  material->rebuildCountdown = material->overrideText.empty() ? 1 : 50;
  material->overrideText = text;
}
