#pragma once
// The range remap factor: "Input Min".."Input Max" onto "Output Min".."Output Max", with
// what happens below and above the input range chosen by the two out-of-bounds options. Block
// written in Process.
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactorrangeremapfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 99;
  // Byte offsets of the parameter block.
  static constexpr uint32_t kInputMin = 0;
  static constexpr uint32_t kInputMax = 4;
  static constexpr uint32_t kOutputMin = 8;
  static constexpr uint32_t kOutputMax = 12;
  static constexpr uint32_t kMinOutOfBounds = 16;
  static constexpr uint32_t kMaxOutOfBounds = 20;
  static constexpr uint32_t kBlockSize = 24;
  // Names, block size and the two snippets of the class.
  static const ModifierClass& Class();
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  Cvar inputMin;
  Cvar inputMax;
  Cvar outputMin;
  Cvar outputMax;
  Cvar minOutOfBounds;
  Cvar maxOutOfBounds;

 protected:
  explicit modifierfactorrangeremapfx(const std::string& name);
  void RegisterVariables() override;
  bool WriteBlock() override;

  friend EngineComponent* modifierCreate<modifierfactorrangeremapfx>(const std::string& name);
};

// Puts the class into the component registry.
void install_modifierfactorrangeremapfx();
