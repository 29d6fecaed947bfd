#pragma once
// The UV vertex modifier ("Vertex Modifier: UV"): the vertex's texture coordinates uv0 (or, with
// "Override Original", coordinates made from its position on a chosen plane) go through the UV
// matrix made of "Rotation", "Shift" and "Scale". A spatial node: its block is written in the
// draw callback, but holds no world matrix; W only places the debug square. A change of "Stage"
// makes the consumers regenerate their shaders. Main thread only.
#include "fx/modifiers/vertex_modifier.h"

class vertexmodifieruvfx : public SpatialVertexModifier {
 public:
  static constexpr int kTypeIndex = 59;
  // Block "VertexModifierUVParams", 72 bytes.
  static constexpr uint32_t kUvMatrix = 0;
  static constexpr uint32_t kOverrideOriginal = 64;
  static constexpr uint32_t kOverrideMode = 68;
  static constexpr uint32_t kBlockSize = 72;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  // L: rotation x the scale ("Scale" x, "Scale" y, 0) with "Position" as translation; the zero z
  // scale flattens the debug box to a square in the node's plane.
  Matrix LocalTransform() const override;
  // The matrix written at kUvMatrix: the rotation with ("Shift" x, "Shift" y, 0, 1) as its fourth
  // column, times the scale ("Scale" x, "Scale" y, 1, 1).
  Matrix UvMatrix() const;

  // 11: a change of "Stage" notifies the consumers linked to "vm".
  void VariableChanged(Cvar* variable) override;

  Cvar stage;             // "Stage": "Local Space", "World Space"
  Cvar shift;             // "Shift"
  Cvar scale;             // "Scale"
  Cvar overrideOriginal;  // "Override Original"
  Cvar overrideMode;      // "Override Mode"

 protected:
  explicit vertexmodifieruvfx(const std::string& name) : SpatialVertexModifier(Class(), name) {}
  void RegisterVariables() override;
  Cvar* ScaleVariable() override { return &scale; }
  bool HasTransformBlock() const override { return false; }
  void WriteFields(const Matrix& world, const Matrix& local) override;
  void DebugBox(float (&box)[6], int& shape) const override;
  friend EngineComponent* modifierCreate<vertexmodifieruvfx>(const std::string&);
};

void install_vertexmodifieruvfx();
