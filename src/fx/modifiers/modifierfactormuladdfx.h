#pragma once
// The multiply-add factor: the incoming factor times "Multiply" plus "Add". Block written in
// Process.
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactormuladdfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 88;
  // Byte offsets of the parameter block.
  static constexpr uint32_t kMultiply = 0;
  static constexpr uint32_t kAdd = 4;
  static constexpr uint32_t kBlockSize = 8;
  // Names, block size and the two snippets of the class.
  static const ModifierClass& Class();
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);
  // The block holds its variables alone.
  bool PublishesFromVariables() override { return true; }

  Cvar multiply;
  Cvar add;

 protected:
  explicit modifierfactormuladdfx(const std::string& name);
  void RegisterVariables() override;
  bool WriteBlock() override;

  friend EngineComponent* modifierCreate<modifierfactormuladdfx>(const std::string& name);
};

// Puts the class into the component registry.
void install_modifierfactormuladdfx();
