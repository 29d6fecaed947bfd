#pragma once
// The wave transfer factor: a sine, triangle or square wave of the incoming factor, scaled by
// "Amplitude" and raised by "Base Value". Block written in Process.
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactorwavetransferfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 92;
  // Byte offsets of the parameter block.
  static constexpr uint32_t kWaveType = 0;
  static constexpr uint32_t kFrequency = 4;
  static constexpr uint32_t kPhaseShift = 8;
  static constexpr uint32_t kAmplitude = 12;
  static constexpr uint32_t kBaseValue = 16;
  static constexpr uint32_t kBlockSize = 20;
  // Names, block size and the two snippets of the class.
  static const ModifierClass& Class();
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);
  // The block holds its variables alone (the wave is of the incoming factor, not of time).
  bool PublishesFromVariables() override { return true; }

  Cvar waveType;
  Cvar frequency;
  Cvar phaseShift;
  Cvar amplitude;
  Cvar baseValue;

 protected:
  explicit modifierfactorwavetransferfx(const std::string& name);
  void RegisterVariables() override;
  bool WriteBlock() override;

  friend EngineComponent* modifierCreate<modifierfactorwavetransferfx>(const std::string& name);
};

// Puts the class into the component registry.
void install_modifierfactorwavetransferfx();
