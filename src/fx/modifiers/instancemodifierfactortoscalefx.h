#pragma once
// Factor to scale ("Instance Modifier: Factor To Scale"): "Scale" times the incoming factor
// replaces the instance's scale, multiplies it or is added to it ("Mixing Mode").
#include "fx/modifiers/instance_modifier.h"

class instancemodifierfactortoscalefx : public InstanceModifierNode {
 public:
  static constexpr int kTypeIndex = 77;
  // Block "InstanceModifierFactorToScale_Params", 16 bytes.
  static constexpr uint32_t kScale = 0;
  static constexpr uint32_t kMixingMode = 12;
  static constexpr uint32_t kBlockSize = 16;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);
  // The block holds its variables alone.
  bool PublishesFromVariables() override { return true; }

  Cvar scale;       // "Scale"
  Cvar mixingMode;  // "Mixing Mode"

 protected:
  explicit instancemodifierfactortoscalefx(const std::string& name) : InstanceModifierNode(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock() override;
  friend EngineComponent* modifierCreate<instancemodifierfactortoscalefx>(const std::string&);
};

void install_instancemodifierfactortoscalefx();
