// The curve transfer factor.
#include "fx/modifiers/modifierfactorcurvetransferfx.h"

#include "engine/graph/registry.h"
#include "engine/scene/atlas.h"

const ModifierClass& modifierfactorcurvetransferfx::Class() {
  static const ModifierClass cls = modifierFactorClass(
      "modifierfactorcurvetransferfx", kTypeIndex, kBlockSize,
      "modifier_factor_curve_transfer({Name}_params, modifier_factor);",
      {"shaders/materials/commons_curves.glsl", "shaders/modifier_factor/curve_transfer_factor_inl.comp"},
      "ModifierFactorCurveTransfer_Params");
  return cls;
}

modifierfactorcurvetransferfx::modifierfactorcurvetransferfx(const std::string& name) : ModifierNode(Class(), name) {}

EngineComponent* modifierfactorcurvetransferfx::Create(const std::string& name) {
  return modifierCreate<modifierfactorcurvetransferfx>(name);
}

void install_modifierfactorcurvetransferfx() {
  component_registry_install(modifierfactorcurvetransferfx::kTypeIndex, &modifierfactorcurvetransferfx::Create);
}

void modifierfactorcurvetransferfx::RegisterVariables() {
  ownCurve = std::make_unique<CvarCurve>();  // (0, 0) to (1, 1), linear
  CvarTreeRegisterCurve(&curve, "Curve", ownCurve.get());
  CvarTreeRegisterFloat(&inputMin, "Input Range Min", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&inputMax, "Input Range Max", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&outputAmplitude, "Output Amplitude", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&outputBase, "Output Base Value", 0.0f, -10.0f, 10.0f);
  // The input range is set once; the output is what a timeline shapes.
  outputAmplitude.animatable = outputBase.animatable = true;
}

bool modifierfactorcurvetransferfx::WriteBlock() {
  // Atlas rows are handed out per frame: the curve is sampled anew every processed frame. A
  // full atlas answers -1, which the shader reads as the identity.
  const int row = curve.curve ? curveAtlasUpdateRow(*curve.curve) : -1;
  PutInt(kCurveRow, row);
  PutFloat(kInputMin, inputMin.value[0]);
  PutFloat(kInputMax, inputMax.value[0]);
  PutFloat(kOutputAmplitude, outputAmplitude.value[0]);
  PutFloat(kOutputBase, outputBase.value[0]);
  return true;
}
