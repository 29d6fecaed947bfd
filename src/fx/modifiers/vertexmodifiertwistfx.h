#pragma once
// The twist vertex modifier: turns each vertex about the node's local "Twist Axis" by "Angle"
// times its height along the axis, inside the box of half-size "Radius" ("Vertex Modifier: Twist").
#include "fx/modifiers/vertex_modifier.h"

class vertexmodifiertwistfx : public SpatialVertexModifier {
 public:
  static constexpr int kTypeIndex = 57;
  // Block "VertexModifierTwistParams", 436 bytes, opening with the transform block.
  static constexpr uint32_t kTwistAxis = 384;
  static constexpr uint32_t kAngle = 396;  // radians
  static constexpr uint32_t kPosition = 400;
  static constexpr uint32_t kBlendPosition = 412;  // 1 for "Blend Transformed Position"
  static constexpr uint32_t kRadius = 416;
  static constexpr uint32_t kCurveRow = 428;
  static constexpr uint32_t kInverseFalloff = 432;
  static constexpr uint32_t kBlockSize = 436;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  Cvar radius;          // "Radius"
  Cvar blendMode;       // "Blend Mode": "Blend Angle", "Blend Transformed Position"
  Cvar falloffCurve;    // "Falloff Curve"
  Cvar inverseFalloff;  // "Inverse Falloff"
  Cvar twistAxis;       // "Twist Axis"
  Cvar angle;           // "Angle", degrees

 protected:
  explicit vertexmodifiertwistfx(const std::string& name) : SpatialVertexModifier(Class(), name) {}
  void RegisterVariables() override;
  Cvar* RotationVariable() override { return nullptr; }
  Cvar* ScaleVariable() override { return &radius; }
  void WriteFields(const Matrix& world, const Matrix& local) override;
  void DebugBox(float (&box)[6], int& shape) const override;
  friend EngineComponent* modifierCreate<vertexmodifiertwistfx>(const std::string&);
};

// Degrees to radians as the block holds them: divided by 180 in single precision, multiplied
// by pi in double precision, back to single precision.
float vertexModifierTwistRadians(float degrees);

void install_vertexmodifiertwistfx();
