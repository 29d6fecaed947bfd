// The wave transfer factor.
#include "fx/modifiers/modifierfactorwavetransferfx.h"

#include "engine/graph/registry.h"

namespace {
// The nullptr ends the list; the position of each name is the index stored and written, with
// "Sine" at index 0.
const char* kWaveTypeOptions[] = {"Sine", "Triangle", "Square", nullptr};
}  // namespace

const ModifierClass& modifierfactorwavetransferfx::Class() {
  // Built once, with the default block kind and no cs_transforms.
  static const ModifierClass cls = modifierFactorClass("modifierfactorwavetransferfx", kTypeIndex, kBlockSize,
                                                       "modifier_factor_wave_transfer({Name}_params, modifier_factor);",
                                                       {"shaders/modifier_factor/wave_transfer_factor_inl.comp"},
                                                       "ModifierFactorWaveTransfer_Params");
  return cls;
}

modifierfactorwavetransferfx::modifierfactorwavetransferfx(const std::string& name) : ModifierNode(Class(), name) {}

EngineComponent* modifierfactorwavetransferfx::Create(const std::string& name) {
  return modifierCreate<modifierfactorwavetransferfx>(name);
}

void install_modifierfactorwavetransferfx() {
  component_registry_install(modifierfactorwavetransferfx::kTypeIndex, &modifierfactorwavetransferfx::Create);
}

void modifierfactorwavetransferfx::RegisterVariables() {
  // Starts as "Sine", index 0.
  CvarTreeRegisterEnum(&waveType, "Wave Type", kWaveTypeOptions, 0);
  CvarTreeRegisterFloat(&frequency, "Frequency", 1.0f, 0.0f, 10.0f);
  // Phase shift and base value have a lower bound of zero, while amplitude can be negative down to
  // -10.
  CvarTreeRegisterFloat(&phaseShift, "Phase Shift", 0.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&amplitude, "Amplitude", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&baseValue, "Base Value", 0.0f, 0.0f, 10.0f);
  // The wave type is animatable here as well, unlike the enums of the range remap factor.
  for (Cvar* cvar : {&waveType, &frequency, &phaseShift, &amplitude, &baseValue}) cvar->animatable = true;
}

// Writes the wave type index and four floats from their first components, then returns true on
// every call.
bool modifierfactorwavetransferfx::WriteBlock() {
  PutEnum(kWaveType, waveType);
  PutFloat(kFrequency, frequency.value[0]);
  PutFloat(kPhaseShift, phaseShift.value[0]);
  PutFloat(kAmplitude, amplitude.value[0]);
  PutFloat(kBaseValue, baseValue.value[0]);
  return true;
}
