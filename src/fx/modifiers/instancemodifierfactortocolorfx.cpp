// Factor to colour.
#include "fx/modifiers/instancemodifierfactortocolorfx.h"

#include "engine/graph/registry.h"

const ModifierClass& instancemodifierfactortocolorfx::Class() {
  // Built once, on the first call. The constructor passes it to the base, so every node of this
  // class shares one description.
  static const ModifierClass c =
      modifierInstanceClass("instancemodifierfactortocolorfx", kTypeIndex, kBlockSize,
                            "instance_modifier_factor_to_color({Name}_params, modifier_factor, instance);",
                            {"shaders/instance_modifiers/factor_to_color_inl.comp"},
                            "InstanceModifierFactorToColor_Params", SnippetBlockKind::Storage);
  return c;
}

EngineComponent* instancemodifierfactortocolorfx::Create(const std::string& name) {
  return modifierCreate<instancemodifierfactortocolorfx>(name);
}

void install_instancemodifierfactortocolorfx() {
  component_registry_install(instancemodifierfactortocolorfx::kTypeIndex, &instancemodifierfactortocolorfx::Create);
}

void instancemodifierfactortocolorfx::RegisterVariables() {
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterColor(&color, "Color", white);
  // Cleared after registration; WriteBlock reads only the first three components, at offsets 0 to
  // 11.
  color.has_alpha = false;
  CvarTreeRegisterEnum(&mixingMode, "Mixing Mode", kInstanceMixingModeOptions, 0);
  CvarTreeRegisterBool(&useGradient, "Use Gradient", 0.0f);
  RegisterGradient(&colorGradient);
  color.animatable = true;
}

// True only while no gradient row resolves. With a gradient bound, the block's colours can change
// through the gradient alone.
bool instancemodifierfactortocolorfx::PublishesFromVariables() { return modifierGradientRow(colorGradient) < 0; }

bool instancemodifierfactortocolorfx::WriteBlock() {
  const int row = modifierGradientRow(colorGradient);
  PutVec3(kColor, color.value);
  // Written as 0 whenever the row is -1, even with "Use Gradient" on, so a 1 in the block always
  // comes with a real row.
  PutInt(kUseGradient, row < 0 ? 0 : snippetBoolValue(useGradient));
  PutInt(kGradientRow, row);
  PutEnum(kMixingMode, mixingMode);
  return true;
}
