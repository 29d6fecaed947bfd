#pragma once
// The quantize position factor: snaps the position later factors read to a grid of "Step"
// cells shifted by "Offset", on the enabled axes. Block written in Process.
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactorquantizepositionfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 98;
  // Byte offsets of the parameter block.
  static constexpr uint32_t kStep = 0;
  static constexpr uint32_t kOffset = 16;
  static constexpr uint32_t kQuantizeX = 28;
  static constexpr uint32_t kQuantizeY = 32;
  static constexpr uint32_t kQuantizeZ = 36;
  static constexpr uint32_t kBlockSize = 40;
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
