// The wrap factor.
#include "fx/modifiers/modifierfactorwrapfx.h"

#include "engine/graph/registry.h"

const ModifierClass& modifierfactorwrapfx::Class() {
  // Built once on first call and shared by every node of this class. The block is declared as a
  // storage block, and the call hands "{Name}_params" and the running factor to the wrap function.
  static const ModifierClass cls = modifierFactorClass(
      "modifierfactorwrapfx", kTypeIndex, kBlockSize, "modifier_factor_wrap({Name}_params, modifier_factor);",
      {"shaders/modifier_factor/wrap_factor_inl.comp"}, "ModifierFactorWrap_Params", SnippetBlockKind::Storage);
  return cls;
}

modifierfactorwrapfx::modifierfactorwrapfx(const std::string& name) : ModifierNode(Class(), name) {}

EngineComponent* modifierfactorwrapfx::Create(const std::string& name) {
  return modifierCreate<modifierfactorwrapfx>(name);
}

void install_modifierfactorwrapfx() {
  component_registry_install(modifierfactorwrapfx::kTypeIndex, &modifierfactorwrapfx::Create);
}

void modifierfactorwrapfx::RegisterVariables() {
  CvarTreeRegisterFloat(&min, "Min", 0.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&max, "Max", 1.0f, -10.0f, 10.0f);
  // Both bounds can be keyed.
  min.animatable = max.animatable = true;
}

bool modifierfactorwrapfx::WriteBlock() {
  // Min and Max are written as they stand, with no check between them, so a Min above Max reaches
  // the block unchanged.
  PutFloat(kMin, min.value[0]);
  PutFloat(kMax, max.value[0]);
  return true;
}
