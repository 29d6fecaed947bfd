// Factor to scale.
#include "fx/modifiers/instancemodifierfactortoscalefx.h"

#include "engine/graph/registry.h"

// Built once on the first call, like the other modifier classes. It takes a Storage block laid out
// by the header's offsets.
const ModifierClass& instancemodifierfactortoscalefx::Class() {
  static const ModifierClass c =
      modifierInstanceClass("instancemodifierfactortoscalefx", kTypeIndex, kBlockSize,
                            "instance_modifier_factor_to_scale({Name}_params, modifier_factor, instance);",
                            {"shaders/instance_modifiers/factor_to_scale_inl.comp"},
                            "InstanceModifierFactorToScale_Params", SnippetBlockKind::Storage);
  return c;
}

EngineComponent* instancemodifierfactortoscalefx::Create(const std::string& name) {
  return modifierCreate<instancemodifierfactortoscalefx>(name);
}

void install_instancemodifierfactortoscalefx() {
  component_registry_install(instancemodifierfactortoscalefx::kTypeIndex, &instancemodifierfactortoscalefx::Create);
}

void instancemodifierfactortoscalefx::RegisterVariables() {
  // The default scale is one on every axis. Only Scale is marked animatable here; the mixing mode
  // is left as registered.
  const float one[3] = {1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat3(&scale, "Scale", one);
  CvarTreeRegisterEnum(&mixingMode, "Mixing Mode", kInstanceMixingModeOptions, 0);
  scale.animatable = true;
}

bool instancemodifierfactortoscalefx::WriteBlock() {
  // The vec3 fills bytes 0 to 11. The mode sits right after it at byte 12, and the block ends at
  // 16.
  PutVec3(kScale, scale.value);
  PutEnum(kMixingMode, mixingMode);
  return true;
}
