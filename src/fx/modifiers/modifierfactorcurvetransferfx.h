#pragma once
// The curve transfer factor: the incoming factor, taken from its input range to 0..1, through
// "Curve", scaled and raised. Block written in Process, with the curve's atlas row of the frame.
#include <memory>
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactorcurvetransferfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 93;
  // Byte offsets of the parameter block.
  static constexpr uint32_t kCurveRow = 0;
  static constexpr uint32_t kInputMin = 4;
  static constexpr uint32_t kInputMax = 8;
  static constexpr uint32_t kOutputAmplitude = 12;
  static constexpr uint32_t kOutputBase = 16;
  static constexpr uint32_t kBlockSize = 20;
  // Names, block size and the two snippets of the class.
  static const ModifierClass& Class();
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  Cvar curve;
  Cvar inputMin;
  Cvar inputMax;
  Cvar outputAmplitude;
  Cvar outputBase;

 protected:
  explicit modifierfactorcurvetransferfx(const std::string& name);
  void RegisterVariables() override;
  bool WriteBlock() override;

  friend EngineComponent* modifierCreate<modifierfactorcurvetransferfx>(const std::string& name);

 private:
  std::unique_ptr<CvarCurve> ownCurve;  // the curve made at creation (the loader may hand another)
};

// Puts the class into the component registry.
void install_modifierfactorcurvetransferfx();
