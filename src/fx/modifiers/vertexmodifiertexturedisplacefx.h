#pragma once
// The texture displace vertex modifier: moves each vertex along its normal or away from the
// node's origin by a texture sampled over the node's box on its "UV Mapping Plane", weighted by
// the falloff over the box of half-size "Radius" ("Vertex Modifier: Texture Displace").
//
// The texture reaches the shader through the frame's material table: every processed frame the
// node appends one entry holding the texture (bounded: entry 0 when the table is full or the
// texture missing) and its callbacks write that entry into the block.
#include "fx/modifiers/vertex_modifier.h"

class vertexmodifiertexturedisplacefx : public SpatialVertexModifier {
 public:
  static constexpr int kTypeIndex = 61;
  // Block "VertexModifierTextureDisplaceParams", 496 bytes, opening with the transform block.
  static constexpr uint32_t kStrength = 384;
  static constexpr uint32_t kNoiseBase = 396;
  static constexpr uint32_t kScale = 400;  // "Scale" x, y and 0
  static constexpr uint32_t kInverseFalloff = 412;
  static constexpr uint32_t kPosition = 416;
  static constexpr uint32_t kDisplacementMode = 428;
  static constexpr uint32_t kRadius = 432;
  static constexpr uint32_t kAbsoluteValue = 444;
  static constexpr uint32_t kCurveRow = 448;
  static constexpr uint32_t kMaterialEntry = 452;
  static constexpr uint32_t kRadialMapping = 456;
  static constexpr uint32_t kSmoothDisplacement = 460;
  static constexpr uint32_t kMappingPlane = 464;
  static constexpr uint32_t kOrientation = 480;
  static constexpr uint32_t kChannel = 484;    // 0: the texture's red channel
  static constexpr uint32_t kMipLevel = 488;   // 0: the full-size image
  static constexpr uint32_t kAmplitude = 492;  // 1.0: the texel value as read
  static constexpr uint32_t kBlockSize = 496;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  // Queues the draw item, then finds "Texture" and appends its material-table entry.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  // This frame's entry (0 without a texture or room) and the texture's orientation flag.
  int MaterialEntry() const { return materialEntry; }
  int Orientation() const { return orientation; }

  Cvar scale;               // "Scale" (float2)
  Cvar radius;              // "Radius"
  Cvar displacementMode;    // "Displacement Mode"
  Cvar clampMode;           // "Texture Clamp Mode": saved, feeds nothing
  Cvar mappingPlane;        // "UV Mapping Plane": "Plane YZ", "Plane XZ", "Plane XY"
  Cvar falloffCurve;        // "Falloff Curve"
  Cvar inverseFalloff;      // "Inverse Falloff"
  Cvar strength;            // "Strength"
  Cvar noiseBase;           // "Noise Base"
  Cvar absoluteValue;       // "Absolute Value"
  Cvar radialMapping;       // "Radial Mapping"
  Cvar smoothDisplacement;  // "Smooth Displacement"
  Cvar texture;             // "Texture", a texture resource by name

 protected:
  explicit vertexmodifiertexturedisplacefx(const std::string& name) : SpatialVertexModifier(Class(), name) {}
  void RegisterVariables() override;
  void WriteFields(const Matrix& world, const Matrix& local) override;
  void DebugBox(float (&box)[6], int& shape) const override;
  friend EngineComponent* modifierCreate<vertexmodifiertexturedisplacefx>(const std::string&);

  int materialEntry = 0;
  int orientation = 0;  // kept from the last texture found
};

void install_vertexmodifiertexturedisplacefx();
