// The normal factor.
#include "fx/modifiers/modifierfactornormalfx.h"

#include "engine/graph/registry.h"

const ModifierClass& modifierfactornormalfx::Class() {
  // Built once; cs_transforms is passed to the shader call.
  static const ModifierClass cls =
      modifierFactorClass("modifierfactornormalfx", kTypeIndex, kBlockSize,
                          "modifier_factor_normal({Name}_params, modifier_factor, cs_transforms);",
                          {"shaders/modifier_factor/normal_factor_inl.comp"}, "ModifierFactorNormal_Params");
  return cls;
}

modifierfactornormalfx::modifierfactornormalfx(const std::string& name) : ModifierNode(Class(), name) {}

EngineComponent* modifierfactornormalfx::Create(const std::string& name) {
  return modifierCreate<modifierfactornormalfx>(name);
}

void install_modifierfactornormalfx() {
  component_registry_install(modifierfactornormalfx::kTypeIndex, &modifierfactornormalfx::Create);
}

void modifierfactornormalfx::RegisterVariables() {
  modifierRegisterFunction(&function, ModifierFunction_Keep);
  // Influence scope is registered here directly rather than through the placement helper, since
  // this class has no placement.
  modifierRegisterInfluenceScope(&scope);
  // Direction starts as +Y, (0, 1, 0), and is the only animatable variable.
  CvarTreeRegisterFloat3(&direction, "Direction", {0.0f, 1.0f, 0.0f});
  CvarTreeRegisterBool(&wrapAround, "Wrap Around", 0.0f);
  direction.animatable = true;
}

// Runs on every pass and rewrites the block: direction at 0..11, wrap at 12, function 16 and scope
// 20; bytes 24..31 of the 32-byte block are not written here.
void modifierfactornormalfx::DrawCallback(Camera*, const Matrix&, Renderer::Pass) {
  PutVec3(kDirection, direction.value);
  PutBool(kWrapAround, wrapAround);
  PutEnum(kModifierFunction, function);
  PutEnum(kInfluenceScope, scope);
  UploadBlock();
}
