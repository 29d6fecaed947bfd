#pragma once
// The instance randomizer ("Instance Randomizer"): moves, turns, scales and colours each instance
// by values drawn per instance between base and base + range, weighted by a falloff around its
// "Position" (gizmo: "Position", "Falloff Radius" as scale).
#include "fx/common/transform_variables.h"
#include "fx/modifiers/instance_modifier.h"

class instancemodifierrandomizerfx : public InstanceModifierNode {
 public:
  static constexpr int kTypeIndex = 74;
  // Block "InstanceModifierRandomizer_Params", 128 bytes.
  static constexpr uint32_t kPosition = 0;
  static constexpr uint32_t kCurveRow = 12;
  static constexpr uint32_t kFalloffHalf = 16;
  static constexpr uint32_t kInverseFalloff = 28;
  static constexpr uint32_t kPositionBase = 32;
  static constexpr uint32_t kReserved = 44;
  static constexpr uint32_t kPositionRange = 48;
  static constexpr uint32_t kReplaceRotationScale = 60;
  static constexpr uint32_t kRotationBase = 64;
  static constexpr uint32_t kReplacePosition = 76;
  static constexpr uint32_t kRotationRange = 80;
  static constexpr uint32_t kRandomizationInput = 92;
  static constexpr uint32_t kScaleBase = 96;
  static constexpr uint32_t kGradientRow = 108;
  static constexpr uint32_t kScaleRange = 112;
  static constexpr uint32_t kRandomness = 124;
  static constexpr uint32_t kBlockSize = 128;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }

  Cvar position;              // "Position"
  Cvar falloffRadius;         // "Falloff Radius"
  Cvar falloffCurve;          // "Falloff Curve"
  Cvar randomizationInput;    // "Randomization Input"
  Cvar inverseFalloff;        // "Inverse Falloff"
  Cvar replaceRotationScale;  // "Replace Rotation/Scale"
  Cvar replacePosition;       // "Replace Position"
  Cvar randomness;            // "Randomness"
  Cvar positionBase;          // "Position Modifier Base"
  Cvar positionRange;         // "Position Modifier Range"
  Cvar rotationBase;          // "Rotation Modifier Base", degrees
  Cvar rotationRange;         // "Rotation Modifier Range", degrees
  Cvar scaleBase;             // "Scale Modifier Base"
  Cvar scaleRange;            // "Scale Modifier Range"
  Cvar colorGradient;         // "Color Gradient"
  // The gizmo's placement: "Position", and "Falloff Radius" as the scale.
  TransformVariables transform{&position, nullptr, &falloffRadius};

 protected:
  explicit instancemodifierrandomizerfx(const std::string& name) : InstanceModifierNode(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock() override;
  void DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass) override;
  Matrix RegistrationMatrix() const override;
  friend EngineComponent* modifierCreate<instancemodifierrandomizerfx>(const std::string&);
};

void install_instancemodifierrandomizerfx();
