// The hash factor.
#include "fx/modifiers/modifierfactorhashfx.h"

#include "engine/graph/registry.h"

// Built once, with a storage block rather than the default kind, and a shader call that takes no
// cs_transforms.
const ModifierClass& modifierfactorhashfx::Class() {
  static const ModifierClass cls = modifierFactorClass(
      "modifierfactorhashfx", kTypeIndex, kBlockSize, "modifier_factor_hash({Name}_params, modifier_factor);",
      {"shaders/modifier_factor/hash_factor_inl.comp"}, "ModifierFactorHash_Params", SnippetBlockKind::Storage);
  return cls;
}

modifierfactorhashfx::modifierfactorhashfx(const std::string& name) : ModifierNode(Class(), name) {}

EngineComponent* modifierfactorhashfx::Create(const std::string& name) {
  return modifierCreate<modifierfactorhashfx>(name);
}

void install_modifierfactorhashfx() {
  component_registry_install(modifierfactorhashfx::kTypeIndex, &modifierfactorhashfx::Create);
}

void modifierfactorhashfx::RegisterVariables() {
  // The modifier function starts at Keep.
  modifierRegisterFunction(&function, ModifierFunction_Keep);
  CvarTreeRegisterFloat(&multiplier, "Multiplier", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&range, "Range", 1.0f, -10.0f, 10.0f);
  // Range and Base both allow -10..10, while Multiplier stays non-negative up to 10.
  CvarTreeRegisterFloat(&base, "Base", 0.0f, -10.0f, 10.0f);
  // Only the three floats animate; the modifier function does not.
  multiplier.animatable = range.animatable = base.animatable = true;
}

// Ignores camera, matrix and pass and rewrites the whole block on every call.
void modifierfactorhashfx::DrawCallback(Camera*, const Matrix&, Renderer::Pass) {
  PutEnum(kModifierFunction, function);
  PutFloat(kMultiplier, multiplier.value[0]);
  PutFloat(kRange, range.value[0]);
  PutFloat(kBase, base.value[0]);
  UploadBlock();
}
