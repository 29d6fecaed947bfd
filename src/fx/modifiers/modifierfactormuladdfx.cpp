// The multiply-add factor.
#include "fx/modifiers/modifierfactormuladdfx.h"

#include "engine/graph/registry.h"

// Built once, with the default block kind and no cs_transforms.
const ModifierClass& modifierfactormuladdfx::Class() {
  static const ModifierClass cls = modifierFactorClass(
      "modifierfactormuladdfx", kTypeIndex, kBlockSize, "modifier_factor_mul_add({Name}_params, modifier_factor);",
      {"shaders/modifier_factor/mul_add_factor_inl.comp"}, "ModifierFactorMulAdd_Params");
  return cls;
}

modifierfactormuladdfx::modifierfactormuladdfx(const std::string& name) : ModifierNode(Class(), name) {}

EngineComponent* modifierfactormuladdfx::Create(const std::string& name) {
  return modifierCreate<modifierfactormuladdfx>(name);
}

void install_modifierfactormuladdfx() {
  component_registry_install(modifierfactormuladdfx::kTypeIndex, &modifierfactormuladdfx::Create);
}

// There is no modifier function variable, so the block carries only the two floats.
void modifierfactormuladdfx::RegisterVariables() {
  // Multiply may be negative, which lets the factor be flipped. Example: incoming 0.5, Multiply 2,
  // Add -0.25 gives 0.75.
  CvarTreeRegisterFloat(&multiply, "Multiply", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&add, "Add", 0.0f, -10.0f, 10.0f);
  multiply.animatable = add.animatable = true;
}

// Fills offsets 0 and 4 from the first components and returns true on every call.
bool modifierfactormuladdfx::WriteBlock() {
  PutFloat(kMultiply, multiply.value[0]);
  PutFloat(kAdd, add.value[0]);
  return true;
}
