// The texture displace vertex modifier.
#include "fx/modifiers/vertexmodifiertexturedisplacefx.h"

#include "engine/api/grd_texture.h"
#include "engine/graph/registry.h"
#include "engine/renderer/material_table.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "fx/modifiers/vertexmodifiernoisefx.h"

namespace {
const char* kClampModeOptions[3] = {"Clamp UV", "Wrap UV", nullptr};
// Both option lists end in a null entry. The mapping plane defaults to index 2, "Plane XY". The
// clamp mode is registered, but WriteFields writes nothing from it.
const char* kMappingPlaneOptions[4] = {"Plane YZ", "Plane XZ", "Plane XY", nullptr};
}  // namespace

const ModifierClass& vertexmodifiertexturedisplacefx::Class() {
  // The lambda runs once, along with the static, so the texture-reading marker is added before the
  // class is first built and never again.
  static const ModifierClass c = [] {
    // The include samples the frame's material textures: the consumer's programs keep the
    // frame-wide texture binding (see materialAddTextureReadingMarker).
    materialAddTextureReadingMarker("shaders/vertex_modifiers/texture_displace_modifier.glsl");
    return vertexModifierClass("vertexmodifiertexturedisplacefx", kTypeIndex, kBlockSize,
                               "vertex_modifier_texture_displace_apply({Name}_params, vtx_input);",
                               {"shaders/vertex_modifiers/texture_displace_modifier.glsl"},
                               "VertexModifierTextureDisplaceParams");
  }();
  return c;
}

EngineComponent* vertexmodifiertexturedisplacefx::Create(const std::string& name) {
  return modifierCreate<vertexmodifiertexturedisplacefx>(name);
}

// Scale is a float2 that WriteFields widens to a vec3. Only position, rotation, scale, radius and
// strength are set animatable.
void vertexmodifiertexturedisplacefx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, one2[2] = {1.0f, 1.0f};
  RegisterPosition();
  RegisterRotation();
  CvarTreeRegisterFloat2(&scale, "Scale", one2);
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  CvarTreeRegisterEnum(&displacementMode, "Displacement Mode", kVertexDisplacementModeOptions, 0);
  CvarTreeRegisterEnum(&clampMode, "Texture Clamp Mode", kClampModeOptions, 0);
  CvarTreeRegisterEnum(&mappingPlane, "UV Mapping Plane", kMappingPlaneOptions, 2);
  RegisterFalloffCurve(&falloffCurve);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterFloat3(&strength, "Strength", one);
  CvarTreeRegisterFloat(&noiseBase, "Noise Base", 0.5f, 0.0f, 2.0f);
  CvarTreeRegisterBool(&absoluteValue, "Absolute Value", 0.0f);
  CvarTreeRegisterBool(&radialMapping, "Radial Mapping", 0.0f);
  CvarTreeRegisterBool(&smoothDisplacement, "Smooth Displacement", 0.0f);
  CvarTreeRegisterResource(&texture, "Texture", "", ResourceType_Texture);
  for (Cvar* c : {&position, &rotation, &scale, &radius, &strength}) c->animatable = true;
}

void vertexmodifiertexturedisplacefx::Process(RenderRegistry* registry, const FrameContext* frame) {
  // The base processing runs first, whatever happens with the texture below.
  SpatialVertexModifier::Process(registry, frame);
  // Reset every frame, so a missing or unloaded texture writes entry 0 for this frame rather than
  // last frame's entry. Orientation is not reset and keeps the last texture's value.
  materialEntry = 0;
  auto* record = static_cast<TextureResource*>(get_by_name_type(texture.text, ResourceType_Texture));
  // Returns early when no record matches the name and type, or when the record holds no texture.
  if (!record || !record->texture) return;
  SurfaceMaterial entry;
  entry.albedoTexture = record->texture;
  // Bounded: a full (or not yet begun) table gives the default entry 0.
  materialEntry = materialTableAppend(entry);
  orientation = record->texture->previewOrientation;
}

// The entry and orientation come from Process, so the block carries this frame's texture only when
// Process has already run. WriteFields writes nothing to 468..479.
void vertexmodifiertexturedisplacefx::WriteFields(const Matrix&, const Matrix&) {
  // Scale x and y with z = 0: for example, Scale (2, 3) goes in as (2, 3, 0).
  const float scale3[3] = {scale.value[0], scale.value[1], 0.0f};
  PutVec3(kStrength, strength.value);
  PutFloat(kNoiseBase, noiseBase.value[0]);
  PutVec3(kScale, scale3);
  PutBool(kInverseFalloff, inverseFalloff);
  PutVec3(kPosition, position.value);
  PutEnum(kDisplacementMode, displacementMode);
  PutVec3(kRadius, radius.value);
  PutBool(kAbsoluteValue, absoluteValue);
  PutInt(kCurveRow, FalloffRow(falloffCurve));
  PutInt(kMaterialEntry, materialEntry);
  PutBool(kRadialMapping, radialMapping);
  PutBool(kSmoothDisplacement, smoothDisplacement);
  PutEnum(kMappingPlane, mappingPlane);
  PutInt(kOrientation, orientation);
  // Channel 0, mip level 0 and amplitude 1 are fixed, and no variable feeds them.
  PutInt(kChannel, 0);
  PutInt(kMipLevel, 0);
  PutFloat(kAmplitude, 1.0f);
}

void vertexmodifiertexturedisplacefx::DebugBox(float (&box)[6], int& shape) const {
  ScaledUnitBox(radius.value, box);
  shape = DebugDrawShape_Rings;
}

void install_vertexmodifiertexturedisplacefx() {
  component_registry_install(vertexmodifiertexturedisplacefx::kTypeIndex, &vertexmodifiertexturedisplacefx::Create);
}
