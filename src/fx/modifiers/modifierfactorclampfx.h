#pragma once
// The clamp factor: the incoming factor kept above "Lower Bound" and below "Upper Bound", each
// bound only when enabled. Block written in Process.
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactorclampfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 89;
  // Byte offsets of the parameter block.
  static constexpr uint32_t kLowerBound = 0;
  static constexpr uint32_t kUpperBound = 4;
  static constexpr uint32_t kLowerBoundEnable = 8;
  static constexpr uint32_t kUpperBoundEnable = 12;
  static constexpr uint32_t kBlockSize = 16;
  // Names, block size and the two snippets of the class.
  static const ModifierClass& Class();
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  Cvar lowerEnable;
  Cvar lower;
  Cvar upperEnable;
  Cvar upper;

 protected:
  explicit modifierfactorclampfx(const std::string& name);
  void RegisterVariables() override;
  bool WriteBlock() override;

  friend EngineComponent* modifierCreate<modifierfactorclampfx>(const std::string& name);
};

// Puts the class into the component registry.
void install_modifierfactorclampfx();
