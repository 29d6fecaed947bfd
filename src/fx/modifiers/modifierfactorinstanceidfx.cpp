// The instance id factor.
#include "fx/modifiers/modifierfactorinstanceidfx.h"

#include "engine/graph/registry.h"

namespace {
// Shown in the inspector; never saved, so a reload shows it again from here.
const char* kInstanceIdFormula = "Formula: v = ((instance_id * multiplier) %% range) + base";
}  // namespace

// Built once, with a storage block and a shader call that takes no cs_transforms.
const ModifierClass& modifierfactorinstanceidfx::Class() {
  static const ModifierClass cls = modifierFactorClass("modifierfactorinstanceidfx", kTypeIndex, kBlockSize,
                                                       "modifier_factor_instance_id({Name}_params, modifier_factor);",
                                                       {"shaders/modifier_factor/instance_id_factor_inl.comp"},
                                                       "ModifierFactorInstanceID_Params", SnippetBlockKind::Storage);
  return cls;
}

modifierfactorinstanceidfx::modifierfactorinstanceidfx(const std::string& name) : ModifierNode(Class(), name) {}

EngineComponent* modifierfactorinstanceidfx::Create(const std::string& name) {
  return modifierCreate<modifierfactorinstanceidfx>(name);
}

void install_modifierfactorinstanceidfx() {
  component_registry_install(modifierfactorinstanceidfx::kTypeIndex, &modifierfactorinstanceidfx::Create);
}

void modifierfactorinstanceidfx::RegisterVariables() {
  modifierRegisterFunction(&function, ModifierFunction_Keep);
  CvarTreeRegisterFloat(&multiplier, "Multiplier", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&range, "Range", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&base, "Base", 0.0f, -10.0f, 10.0f);
  // Info is registered with the formula as its default, but it is never put into the parameter
  // block.
  CvarTreeRegisterText(&info, "Info", kInstanceIdFormula);
  // The formula is the class's, never a file's: a text found in the branch is not taken over.
  info.text = kInstanceIdFormula;
  // Read-only, so the inspector cannot edit it.
  info.read_only = true;
  // As in the hash factor, the function and the text do not animate.
  multiplier.animatable = range.animatable = base.animatable = true;
}

void modifierfactorinstanceidfx::VariablesLoaded() {
  info.text = kInstanceIdFormula;
  // The formula is reset before the base call, so whatever the base does after loading sees the
  // class text. Example: instance 7, Multiplier 1, Range 3, Base 0 gives (7 mod 3) + 0 = 1.
  ModifierNode::VariablesLoaded();
}

// Writes 16 bytes on every call: function at 0, then multiplier, range and base as floats.
void modifierfactorinstanceidfx::DrawCallback(Camera*, const Matrix&, Renderer::Pass) {
  PutEnum(kModifierFunction, function);
  PutFloat(kMultiplier, multiplier.value[0]);
  PutFloat(kRange, range.value[0]);
  PutFloat(kBase, base.value[0]);
  UploadBlock();
}
