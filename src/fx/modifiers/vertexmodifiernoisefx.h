#pragma once
// The noise vertex modifier: moves each vertex along its normal or away from the node's origin by
// 3D noise of its position in the node's local space, weighted by the falloff over the box of
// half-size "Radius" and by the running factor ("Vertex Modifier: Noise").
#include "fx/modifiers/vertex_modifier.h"

class vertexmodifiernoisefx : public SpatialVertexModifier {
 public:
  static constexpr int kTypeIndex = 56;
  // Block "VertexModifierNoiseParams", 480 bytes, opening with the transform block.
  static constexpr uint32_t kPhase = 384;  // "Noise Phase 3D" xyz, "Noise Phase Time" w
  static constexpr uint32_t kNoiseScale = 400;
  static constexpr uint32_t kCurveRow = 412;
  static constexpr uint32_t kStrength = 416;
  static constexpr uint32_t kInverseFalloff = 428;
  static constexpr uint32_t kPosition = 432;
  static constexpr uint32_t kRelativeToModifier = 444;
  static constexpr uint32_t kRadius = 448;
  static constexpr uint32_t kDisplacementMode = 460;
  static constexpr uint32_t kNoiseBase = 464;
  static constexpr uint32_t kAbsoluteNoise = 468;
  static constexpr uint32_t kInfluenceScope = 472;
  static constexpr uint32_t kBlockSize = 480;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  Cvar influenceScope;      // "Influence Scope"
  Cvar radius;              // "Radius"
  Cvar displacementMode;    // "Displacement Mode": "Along Normal", "Radial"
  Cvar falloffCurve;        // "Falloff Curve"
  Cvar inverseFalloff;      // "Inverse Falloff"
  Cvar relativeToModifier;  // "Relative to Modifier"
  Cvar strength;            // "Strength"
  Cvar noiseScale;          // "Noise Scale"
  Cvar noiseBase;           // "Noise Base"
  Cvar noisePhase;          // "Noise Phase 3D"
  Cvar noisePhaseTime;      // "Noise Phase Time"
  Cvar absoluteNoise;       // "Absolute Noise Value"

 protected:
  explicit vertexmodifiernoisefx(const std::string& name) : SpatialVertexModifier(Class(), name) {}
  void RegisterVariables() override;
  void WriteFields(const Matrix& world, const Matrix& local) override;
  void DebugBox(float (&box)[6], int& shape) const override;
  friend EngineComponent* modifierCreate<vertexmodifiernoisefx>(const std::string&);
};

// "Along Normal", "Radial", then null (noise and texture displace).
extern const char* kVertexDisplacementModeOptions[3];

void install_vertexmodifiernoisefx();
