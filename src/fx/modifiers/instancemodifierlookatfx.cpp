// Look at.
#include "fx/modifiers/instancemodifierlookatfx.h"

#include "engine/graph/registry.h"
#include "engine/scene/debug_draw.h"

namespace {
// Null-terminated option list. Index 0 ("X") is the default that RegisterVariables gives Axis.
const char* kAxisOptions[] = {"X", "Y", "Z", nullptr};
}  // namespace

const ModifierClass& instancemodifierlookatfx::Class() {
  // Unlike the factor-to nodes, this class uses a Uniform block and also passes the instance id to
  // its shader call.
  static const ModifierClass c = modifierInstanceClass(
      "instancemodifierlookatfx", kTypeIndex, kBlockSize,
      "instance_modifier_look_at({Name}_params, modifier_factor, instance, id);",
      {"shaders/instance_modifiers/look_at_inl.comp"}, "InstanceModifierLookAt_Params", SnippetBlockKind::Uniform);
  return c;
}

EngineComponent* instancemodifierlookatfx::Create(const std::string& name) {
  return modifierCreate<instancemodifierlookatfx>(name);
}

void install_instancemodifierlookatfx() {
  component_registry_install(instancemodifierlookatfx::kTypeIndex, &instancemodifierlookatfx::Create);
}

void instancemodifierlookatfx::RegisterVariables() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterEnum(&axis, "Axis", kAxisOptions, 0);
  CvarTreeRegisterFloat3(&position, "Position", zero);
  // "Look Away" is registered as a bool and left out of the animatable pair below.
  CvarTreeRegisterBool(&lookAway, "Look Away", 0.0f);
  axis.animatable = position.animatable = true;
}

// There is no WriteBlock override, so Process uploads nothing for this node. The block is filled
// and uploaded here, each time the draw item is invoked.
void instancemodifierlookatfx::DrawCallback(Camera*, const Matrix& world, Renderer::Pass) {
  // The gizmo is registered with the local Position-only matrix, the resolved world matrix and a
  // half-unit box, drawn as rings.
  debugDrawRegister(this, nullptr, RegistrationMatrix(), world, debugBoxHalfUnit, DebugDrawShape_Rings);
  // The target is the variable itself, in the generator's space, not the resolved matrix.
  PutVec3(kPosition, position.value);
  PutBool(kLookAway, lookAway);
  PutEnum(kAxis, axis);
  UploadBlock();
}
