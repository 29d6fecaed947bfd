#pragma once
// The quantize position factor: snaps the position later factors read to a grid of "Step"
// cells shifted by "Offset", on the enabled axes. Block written in Process.
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactorquantizepositionfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 98;
  // Names, block size and the two snippets of the class.
  static const ModifierClass& Class();
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  Cvar step;
  Cvar offset;
  Cvar quantizeX;
  Cvar quantizeY;
  Cvar quantizeZ;

 protected:
  explicit modifierfactorquantizepositionfx(const std::string& name);
  void RegisterVariables() override;
  bool WriteBlock() override;

  friend EngineComponent* modifierCreate<modifierfactorquantizepositionfx>(const std::string& name);
};

// Puts the class into the component registry.
void install_modifierfactorquantizepositionfx();
