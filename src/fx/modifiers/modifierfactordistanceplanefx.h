#pragma once
// The distance plane factor: the distance of the position to the node's local XY plane, in units
// of "Range", through the falloff curve; mirror, repeat and inverse options
// ("Modifier Factor: Distance Plane").
#include "fx/modifiers/spatial_factor.h"

class modifierfactordistanceplanefx : public SpatialModifierFactor {
 public:
  static constexpr int kTypeIndex = 95;
  // Block "ModifierFactorDistancePlane_Params", 88 bytes.
  static constexpr uint32_t kLocalMatrix = 0;
  static constexpr uint32_t kCurveRow = 64;
  static constexpr uint32_t kInverseFalloff = 68;
  static constexpr uint32_t kMirrorDomain = 72;
  static constexpr uint32_t kRepeatDomain = 76;
  static constexpr uint32_t kInfluenceScope = 80;
  static constexpr uint32_t kModifierFunction = 84;
  static constexpr uint32_t kBlockSize = 88;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  Cvar range;           // "Range": a scale triple for the gizmo; only the first component is used
  Cvar falloffCurve;    // "Falloff Curve"
  Cvar inverseFalloff;  // "Inverse Falloff"
  Cvar mirrorDomain;    // "Mirror Domain"
  Cvar repeatDomain;    // "Repeat Domain"

 protected:
  explicit modifierfactordistanceplanefx(const std::string& name) : SpatialModifierFactor(Class(), name) {}
  void RegisterVariables() override;
  void DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass) override;
  Cvar* ScaleVariable() override { return &range; }
  void NodeScale(float (&scale)[3]) const override;
  friend EngineComponent* modifierCreate<modifierfactordistanceplanefx>(const std::string&);
};

void install_modifierfactordistanceplanefx();
