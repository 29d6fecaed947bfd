#pragma once
// Factor to colour ("Instance Modifier: Factor To Color"): the incoming factor picks a colour,
// "Color" times the factor or the gradient at the factor, that replaces, multiplies or adds to
// the instance's colour.
#include "fx/modifiers/instance_modifier.h"

class instancemodifierfactortocolorfx : public InstanceModifierNode {
 public:
  static constexpr int kTypeIndex = 76;
  // Block "InstanceModifierFactorToColor_Params", 24 bytes.
  static constexpr uint32_t kColor = 0;
  static constexpr uint32_t kUseGradient = 12;
  static constexpr uint32_t kGradientRow = 16;
  static constexpr uint32_t kMixingMode = 20;
  static constexpr uint32_t kBlockSize = 24;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);
  // Its block follows its variables, but for a gradient's colours, which an edit of the gradient
  // changes without one.
  bool PublishesFromVariables() override;

  Cvar color;          // "Color", without alpha
  Cvar mixingMode;     // "Mixing Mode"
  Cvar useGradient;    // "Use Gradient"
  Cvar colorGradient;  // "Color Gradient"

 protected:
  explicit instancemodifierfactortocolorfx(const std::string& name) : InstanceModifierNode(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock() override;
  friend EngineComponent* modifierCreate<instancemodifierfactortocolorfx>(const std::string&);
};

void install_instancemodifierfactortocolorfx();
