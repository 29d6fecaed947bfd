// The quantize position factor.
#include "fx/modifiers/modifierfactorquantizepositionfx.h"

#include "engine/graph/registry.h"

const ModifierClass& modifierfactorquantizepositionfx::Class() {
  static const ModifierClass cls = modifierFactorClass(
      "modifierfactorquantizepositionfx", kTypeIndex, kBlockSize,
      "modifier_factor_quantize_position({Name}_params, modifier_factor, cs_transforms);",
      {"shaders/modifier_factor/quantize_position_factor_inl.comp"}, "ModifierFactorQuantizePosition_Params");
  return cls;
}

modifierfactorquantizepositionfx::modifierfactorquantizepositionfx(const std::string& name)
    : ModifierNode(Class(), name) {}

EngineComponent* modifierfactorquantizepositionfx::Create(const std::string& name) {
  return modifierCreate<modifierfactorquantizepositionfx>(name);
}

void install_modifierfactorquantizepositionfx() {
  component_registry_install(modifierfactorquantizepositionfx::kTypeIndex, &modifierfactorquantizepositionfx::Create);
}

void modifierfactorquantizepositionfx::RegisterVariables() {
  // The step defaults to one unit per axis.
  CvarTreeRegisterFloat3(&step, "Step", {1.0f, 1.0f, 1.0f});
  CvarTreeRegisterFloat3(&offset, "Offset", {0.0f, 0.0f, 0.0f});
  // All three axes start enabled (1.0f).
  CvarTreeRegisterBool(&quantizeX, "Quantize X", 1.0f);
  CvarTreeRegisterBool(&quantizeY, "Quantize Y", 1.0f);
  CvarTreeRegisterBool(&quantizeZ, "Quantize Z", 1.0f);
  // The on/off flags animate too, so an axis can be switched over time.
  for (Cvar* cvar : {&step, &offset, &quantizeX, &quantizeY, &quantizeZ}) cvar->animatable = true;
}

// Offset starts at 16, not 12, so bytes 12..15 after the step vector are left unwritten; the flags
// follow at 28, 32 and 36. Returns true on every call.
bool modifierfactorquantizepositionfx::WriteBlock() {
  PutVec3(kStep, step.value);
  PutVec3(kOffset, offset.value);
  PutBool(kQuantizeX, quantizeX);
  PutBool(kQuantizeY, quantizeY);
  PutBool(kQuantizeZ, quantizeZ);
  return true;
}
