#pragma once
// The distance radial factor: the ellipsoid distance of the position from the node's centre, in
// units of "Radius" per axis, through the falloff curve; per-axis repeat and an inverse option
// ("Modifier Factor: Distance Radial"). Its block is written in Geometry pass instances only.
#include "fx/modifiers/spatial_factor.h"

class modifierfactordistanceradialfx : public SpatialModifierFactor {
 public:
  static constexpr int kTypeIndex = 94;
  // Block "ModifierFactorDistanceRadial_Params", 92 bytes.
  static constexpr uint32_t kLocalMatrix = 0;
  static constexpr uint32_t kCurveRow = 64;
  static constexpr uint32_t kInverseFalloff = 68;
  static constexpr uint32_t kRepeatX = 72;
  static constexpr uint32_t kRepeatY = 76;
  static constexpr uint32_t kRepeatZ = 80;
  static constexpr uint32_t kInfluenceScope = 84;
  static constexpr uint32_t kModifierFunction = 88;
  static constexpr uint32_t kBlockSize = 92;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  Cvar radius;          // "Radius"
  Cvar falloffCurve;    // "Falloff Curve"
  Cvar inverseFalloff;  // "Inverse Falloff"
  Cvar repeatX;         // "Repeat Domain X"
  Cvar repeatY;         // "Repeat Domain Y"
  Cvar repeatZ;         // "Repeat Domain Z"

 protected:
  explicit modifierfactordistanceradialfx(const std::string& name) : SpatialModifierFactor(Class(), name) {}
  void RegisterVariables() override;
  void DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass) override;
  Cvar* ScaleVariable() override { return &radius; }
  void NodeScale(float (&scale)[3]) const override;
  friend EngineComponent* modifierCreate<modifierfactordistanceradialfx>(const std::string&);
};

void install_modifierfactordistanceradialfx();
