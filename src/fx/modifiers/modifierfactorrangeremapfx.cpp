// The range remap factor.
#include "fx/modifiers/modifierfactorrangeremapfx.h"

#include "engine/graph/registry.h"

namespace {
// Option index order is what the shader reads: 0 clamp, 1 wrap, 2 keep, 3 zero, 4 one.
const char* kOutOfBoundsOptions[] = {"Clamp", "Wrap", "Keep", "Set To Zero", "Set To One", nullptr};
}  // namespace

const ModifierClass& modifierfactorrangeremapfx::Class() {
  // Built once, with the default block kind and no cs_transforms.
  static const ModifierClass cls =
      modifierFactorClass("modifierfactorrangeremapfx", kTypeIndex, kBlockSize,
                          "modifier_factor_range_remap({Name}_params, modifier_factor);",
                          {"shaders/modifier_factor/rangeremap_factor_inl.comp"}, "ModifierFactorRangeRemap_Params");
  return cls;
}

modifierfactorrangeremapfx::modifierfactorrangeremapfx(const std::string& name) : ModifierNode(Class(), name) {}

EngineComponent* modifierfactorrangeremapfx::Create(const std::string& name) {
  return modifierCreate<modifierfactorrangeremapfx>(name);
}

void install_modifierfactorrangeremapfx() {
  component_registry_install(modifierfactorrangeremapfx::kTypeIndex, &modifierfactorrangeremapfx::Create);
}

void modifierfactorrangeremapfx::RegisterVariables() {
  // All four bounds are limited to 0..1 in the inspector.
  CvarTreeRegisterFloat(&inputMin, "Input Min", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&inputMax, "Input Max", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&outputMin, "Output Min", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&outputMax, "Output Max", 1.0f, 0.0f, 1.0f);
  // Both out-of-bounds choices start at index 0, "Clamp"; the stored value is the index into
  // kOutOfBoundsOptions, so reordering that list changes what saved files and the shader mean.
  CvarTreeRegisterEnum(&minOutOfBounds, "Min Out Of Bounds", kOutOfBoundsOptions, 0);
  CvarTreeRegisterEnum(&maxOutOfBounds, "Max Out Of Bounds", kOutOfBoundsOptions, 0);
  // Only the four bounds animate; the two out-of-bounds choices do not.
  for (Cvar* cvar : {&inputMin, &inputMax, &outputMin, &outputMax}) cvar->animatable = true;
}

// Writes four floats at 0..12 and the two option indices at 16 and 20, then returns true on every
// call.
bool modifierfactorrangeremapfx::WriteBlock() {
  PutFloat(kInputMin, inputMin.value[0]);
  PutFloat(kInputMax, inputMax.value[0]);
  PutFloat(kOutputMin, outputMin.value[0]);
  PutFloat(kOutputMax, outputMax.value[0]);
  PutEnum(kMinOutOfBounds, minOutOfBounds);
  PutEnum(kMaxOutOfBounds, maxOutOfBounds);
  return true;
}
