#pragma once
// The wrap factor: the incoming factor wrapped into "Min".."Max" (a storage block). Block
// written in Process.
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactorwrapfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 91;
  // Byte offsets of the parameter block.
  static constexpr uint32_t kMin = 0;
  static constexpr uint32_t kMax = 4;
  static constexpr uint32_t kBlockSize = 8;
  // Names, block size and the two snippets of the class.
  static const ModifierClass& Class();
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  Cvar min;
  Cvar max;

 protected:
  explicit modifierfactorwrapfx(const std::string& name);
  void RegisterVariables() override;
  bool WriteBlock() override;

  friend EngineComponent* modifierCreate<modifierfactorwrapfx>(const std::string& name);
};

// Puts the class into the component registry.
void install_modifierfactorwrapfx();
