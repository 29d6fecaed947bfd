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
  // The block holds its variables (its falloff curve among them) and its place alone.
  bool PublishesFromVariables() override { return true; }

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
  ModifierResource* MakeRecord(const std::string& recordName) override;
  // The record's movedBounds for the node as placed in the running frame.
  bool MovedBounds(const float in[6], float out[6]);
  friend EngineComponent* modifierCreate<vertexmodifiertwistfx>(const std::string&);
};

// Degrees to radians as the block holds them: divided by 180 in single precision, multiplied
// by pi in double precision, back to single precision.
float vertexModifierTwistRadians(float degrees);

// The turns the twist gives the vertices: "Angle" in radians a unit of height along the axis,
// times the falloff's weight, which lies within [weightMin, weightMax]. With `any`, every angle.
struct TwistTurns {
  bool any = true;
  float radians = 0.0f;
  float weightMin = 0.0f, weightMax = 1.0f;
};

// The box that holds every vertex of `in` (the consumer's object space) turned by the twist whose
// node is placed by `world` (the transform block's world and inverse world) about `axis` (its
// local "Twist Axis", unnormalised) by the turns it may give. A turn about an axis through the
// node's origin keeps a point's height along the axis and its distance from it: every turned
// point lies in the cylinder those of the box's corners span. Turns within a range of less than
// half a turn keep each point within 2 r sin(half the range / 2) of the box turned by the range's
// middle (r its distance from the axis): the bound is the smaller of the two. False when the
// result is not finite.
bool vertexModifierTwistBounds(const Matrix& inverseWorld, const Matrix& world, const float axis[3],
                               const TwistTurns& turns, const float in[6], float out[6]);

void install_vertexmodifiertwistfx();
