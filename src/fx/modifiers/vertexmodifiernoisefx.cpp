// The noise vertex modifier.
#include "fx/modifiers/vertexmodifiernoisefx.h"

#include "engine/graph/registry.h"
#include "engine/scene/debug_draw.h"

// This list is not in an anonymous namespace because the texture displace modifier registers its
// own "Displacement Mode" from this same null-terminated list.
const char* kVertexDisplacementModeOptions[3] = {"Along Normal", "Radial", nullptr};

const ModifierClass& vertexmodifiernoisefx::Class() {
  static const ModifierClass c =
      vertexModifierClass("vertexmodifiernoisefx", kTypeIndex, kBlockSize,
                          "vertex_modifier_noise_apply({Name}_params, modifier_factor, vtx_input, cs_transforms);",
                          {"shaders/vertex_modifiers/noise_modifier.glsl"}, "VertexModifierNoiseParams");
  return c;
}

EngineComponent* vertexmodifiernoisefx::Create(const std::string& name) {
  return modifierCreate<vertexmodifiernoisefx>(name);
}

// The two loops at the end split the variables. Scope, mode, the falloff switches, noise base, 3D
// phase and absolute noise stay fixed. The transform, radius, strength, noise scale and phase time
// can be animated.
void vertexmodifiernoisefx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  modifierRegisterInfluenceScope(&influenceScope);
  RegisterPosition();
  RegisterRotation();
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  CvarTreeRegisterEnum(&displacementMode, "Displacement Mode", kVertexDisplacementModeOptions, 0);
  RegisterFalloffCurve(&falloffCurve);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterBool(&relativeToModifier, "Relative to Modifier", 1.0f);
  CvarTreeRegisterFloat3(&strength, "Strength", one);
  CvarTreeRegisterFloat3(&noiseScale, "Noise Scale", one);
  CvarTreeRegisterFloat(&noiseBase, "Noise Base", 0.5f, 0.0f, 2.0f);
  CvarTreeRegisterFloat3(&noisePhase, "Noise Phase 3D", zero);
  CvarTreeRegisterFloat(&noisePhaseTime, "Noise Phase Time", 0.0f, -100.0f, 100.0f);
  CvarTreeRegisterBool(&absoluteNoise, "Absolute Noise Value", 0.0f);
  for (Cvar* c : {&influenceScope, &displacementMode, &inverseFalloff, &relativeToModifier, &noiseBase, &noisePhase,
                  &absoluteNoise})
    c->animatable = false;
  for (Cvar* c : {&position, &rotation, &radius, &strength, &noiseScale, &noisePhaseTime}) c->animatable = true;
}

void vertexmodifiernoisefx::WriteFields(const Matrix&, const Matrix&) {
  // Phase xyz and phase time share one vec4 at 384: the time lands at 384 + 12 = 396, just before
  // the noise scale at 400.
  PutVec3(kPhase, noisePhase.value);
  PutFloat(kPhase + 12, noisePhaseTime.value[0]);
  PutVec3(kNoiseScale, noiseScale.value);
  PutInt(kCurveRow, FalloffRow(falloffCurve));
  PutVec3(kStrength, strength.value);
  PutBool(kInverseFalloff, inverseFalloff);
  PutVec3(kPosition, position.value);
  // This one is written as an int converted from the stored float by CvarValueToInt, not through
  // PutBool.
  PutInt(kRelativeToModifier, CvarValueToInt(relativeToModifier.value[0]));
  PutVec3(kRadius, radius.value);
  PutEnum(kDisplacementMode, displacementMode);
  PutFloat(kNoiseBase, noiseBase.value[0]);
  PutBool(kAbsoluteNoise, absoluteNoise);
  PutEnum(kInfluenceScope, influenceScope);
}

// The debug shape is the box that ScaledUnitBox makes from Radius, drawn as rings.
void vertexmodifiernoisefx::DebugBox(float (&box)[6], int& shape) const {
  ScaledUnitBox(radius.value, box);
  shape = DebugDrawShape_Rings;
}

// Lets the registry build this modifier by type index 56 through Create.
void install_vertexmodifiernoisefx() {
  component_registry_install(vertexmodifiernoisefx::kTypeIndex, &vertexmodifiernoisefx::Create);
}
