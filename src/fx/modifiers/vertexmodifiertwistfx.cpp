// The twist vertex modifier.
#include "fx/modifiers/vertexmodifiertwistfx.h"

#include <numbers>

#include "engine/graph/registry.h"
#include "engine/scene/debug_draw.h"

namespace {
const char* kTwistBlendModeOptions[3] = {"Blend Angle", "Blend Transformed Position", nullptr};
}  // namespace

const ModifierClass& vertexmodifiertwistfx::Class() {
  static const ModifierClass c = vertexModifierClass(
      "vertexmodifiertwistfx", kTypeIndex, kBlockSize, "vertex_modifier_twist_apply({Name}_params, vtx_input);",
      {"shaders/vertex_modifiers/twist_modifier.glsl"}, "VertexModifierTwistParams");
  return c;
}

EngineComponent* vertexmodifiertwistfx::Create(const std::string& name) {
  return modifierCreate<vertexmodifiertwistfx>(name);
}

float vertexModifierTwistRadians(float degrees) {
  const float turns = degrees / 180.0f;
  return float(double(turns) * std::numbers::pi);
}

void vertexmodifiertwistfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, axis[3] = {0.0f, 0.0f, 1.0f};
  RegisterPosition();
  RegisterRotation();
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  CvarTreeRegisterEnum(&blendMode, "Blend Mode", kTwistBlendModeOptions, 0);
  RegisterFalloffCurve(&falloffCurve);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterFloat3(&twistAxis, "Twist Axis", axis);
  CvarTreeRegisterFloat(&angle, "Angle", 0.0f, -10.0f, 10.0f);
  for (Cvar* c : {&position, &rotation, &radius, &blendMode, &inverseFalloff, &twistAxis, &angle})
    c->animatable = false;
}

void vertexmodifiertwistfx::WriteFields(const Matrix&, const Matrix&) {
  PutVec3(kTwistAxis, twistAxis.value);
  PutFloat(kAngle, vertexModifierTwistRadians(angle.value[0]));
  PutVec3(kPosition, position.value);
  PutInt(kBlendPosition, snippetEnumValue(blendMode) == 1 ? 1 : 0);
  PutVec3(kRadius, radius.value);
  PutInt(kCurveRow, FalloffRow(falloffCurve));
  PutBool(kInverseFalloff, inverseFalloff);
}

void vertexmodifiertwistfx::DebugBox(float (&box)[6], int& shape) const {
  ScaledUnitBox(radius.value, box);
  shape = DebugDrawShape_Rings;
}

void install_vertexmodifiertwistfx() {
  component_registry_install(vertexmodifiertwistfx::kTypeIndex, &vertexmodifiertwistfx::Create);
}
