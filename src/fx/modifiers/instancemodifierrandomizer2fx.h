#pragma once
// The instance randomizer V2 ("Instance Randomizer V2"): moves, turns and scales each instance by
// base * base factor + range * range factor * a value drawn per instance, weighted by the
// incoming factor. No gizmo.
#include "fx/modifiers/instance_modifier.h"

class instancemodifierrandomizer2fx : public InstanceModifierNode {
 public:
  static constexpr int kTypeIndex = 75;
  // Block "InstanceModifierRandomizerV2_Params", 112 bytes.
  static constexpr uint32_t kReplaceRotationScale = 0;
  static constexpr uint32_t kReserved = 4;
  static constexpr uint32_t kReplacePosition = 8;
  static constexpr uint32_t kRandomizationInput = 12;
  static constexpr uint32_t kPositionBase = 16;
  static constexpr uint32_t kPositionBaseFactor = 28;
  static constexpr uint32_t kPositionRange = 32;
  static constexpr uint32_t kPositionRangeFactor = 44;
  static constexpr uint32_t kRotationBase = 48;
  static constexpr uint32_t kRotationBaseFactor = 60;
  static constexpr uint32_t kRotationRange = 64;
  static constexpr uint32_t kRotationRangeFactor = 76;
  static constexpr uint32_t kScaleBase = 80;
  static constexpr uint32_t kScaleBaseFactor = 92;
  static constexpr uint32_t kScaleRange = 96;
  static constexpr uint32_t kScaleRangeFactor = 108;
  static constexpr uint32_t kBlockSize = 112;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  Cvar randomizationInput;    // "Randomization Input"
  Cvar replaceRotationScale;  // "Replace Rotation/Scale"
  Cvar replacePosition;       // "Replace Position"
  // "Position", "Rotation" (degrees) and "Scale", each as Base, Base Factor, Range, Range Factor.
  Cvar base[3], baseFactor[3], range[3], rangeFactor[3];

 protected:
  explicit instancemodifierrandomizer2fx(const std::string& name) : InstanceModifierNode(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock() override;
  friend EngineComponent* modifierCreate<instancemodifierrandomizer2fx>(const std::string&);
};

void install_instancemodifierrandomizer2fx();
