#pragma once
// Factor to flipbook ("Instance Modifier: Factor To Flipbook"): the incoming factor times
// "Scale" picks one of "Flipbook Cards" cards for the instance.
#include "fx/modifiers/instance_modifier.h"

class instancemodifierfactortoflipbookfx : public InstanceModifierNode {
 public:
  static constexpr int kTypeIndex = 78;
  // Block "InstanceModifierFactorToFlipbook_Params", 8 bytes.
  static constexpr uint32_t kScale = 0;
  static constexpr uint32_t kCards = 4;
  static constexpr uint32_t kBlockSize = 8;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  // The card count written to the block: the value truncated, 1 when that is below 2.
  static int32_t CardCount(float value);

  Cvar scale;  // "Scale"
  Cvar cards;  // "Flipbook Cards"

 protected:
  explicit instancemodifierfactortoflipbookfx(const std::string& name) : InstanceModifierNode(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock() override;
  friend EngineComponent* modifierCreate<instancemodifierfactortoflipbookfx>(const std::string&);
};

void install_instancemodifierfactortoflipbookfx();
