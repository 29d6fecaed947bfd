// The clamp factor.
#include "fx/modifiers/modifierfactorclampfx.h"

#include "engine/graph/registry.h"

// Uses the default Uniform block kind and publishes as a modifier factor on "mf".
const ModifierClass& modifierfactorclampfx::Class() {
  static const ModifierClass cls = modifierFactorClass(
      "modifierfactorclampfx", kTypeIndex, kBlockSize, "modifier_factor_clamp({Name}_params, modifier_factor);",
      {"shaders/modifier_factor/clamp_factor_inl.comp"}, "ModifierFactorClamp_Params");
  return cls;
}

// Passes Class() to the base, so the static description exists before ModifierNode stores a
// reference to it.
modifierfactorclampfx::modifierfactorclampfx(const std::string& name) : ModifierNode(Class(), name) {}

EngineComponent* modifierfactorclampfx::Create(const std::string& name) {
  return modifierCreate<modifierfactorclampfx>(name);
}

void install_modifierfactorclampfx() {
  component_registry_install(modifierfactorclampfx::kTypeIndex, &modifierfactorclampfx::Create);
}

void modifierfactorclampfx::RegisterVariables() {
  // Both bounds are enabled by default, giving a 0 to 1 clamp. Each bound ranges from -10 to 10,
  // and only the bound values are animatable.
  CvarTreeRegisterBool(&lowerEnable, "Lower Bound Enable", 1.0f);
  CvarTreeRegisterFloat(&lower, "Lower Bound", 0.0f, -10.0f, 10.0f);
  CvarTreeRegisterBool(&upperEnable, "Upper Bound Enable", 1.0f);
  CvarTreeRegisterFloat(&upper, "Upper Bound", 1.0f, -10.0f, 10.0f);
  lower.animatable = upper.animatable = true;
}

bool modifierfactorclampfx::WriteBlock() {
  // A disabled bound is still written: the flag alone tells the shader to skip it.
  PutFloat(kLowerBound, lower.value[0]);
  PutFloat(kUpperBound, upper.value[0]);
  // The two flags follow the bounds at bytes 8 and 12, filling the 16-byte block. Lower and upper
  // are written as set, with no ordering between them imposed here.
  PutBool(kLowerBoundEnable, lowerEnable);
  PutBool(kUpperBoundEnable, upperEnable);
  return true;
}
