#pragma once
// The colorize vertex modifier ("Vertex Modifier: Colorize"): a constant colour, or a colour
// gradient's colour at the running factor, mixed into the vertex colour ("Override", "Modulate"
// or "Add"). The gradient is found by name every processed frame; a missing one writes row -1 and
// turns "Use Gradient" off in the block. Main thread only.
#include "fx/modifiers/vertex_modifier.h"

class vertexmodifiercolorizefx : public PlainVertexModifier {
 public:
  static constexpr int kTypeIndex = 63;
  // Block "VertexModifierColorizeParams", 36 bytes.
  static constexpr uint32_t kColor = 0;
  static constexpr uint32_t kAlpha = 12;
  static constexpr uint32_t kUseGradient = 16;
  static constexpr uint32_t kColorBlend = 20;
  static constexpr uint32_t kAlphaBlend = 24;
  static constexpr uint32_t kGradientRow = 28;
  static constexpr uint32_t kMixingMode = 32;
  static constexpr uint32_t kBlockSize = 36;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  // The atlas row of the gradient named by "Color Gradient", -1 when there is none (empty name,
  // no such gradient resource, or a resource without a gradient or a row).
  int GradientRow() const;

  Cvar mixingMode;     // "Mixing Mode": "Override", "Modulate", "Add"
  Cvar color;          // "Color" (shown without alpha)
  Cvar alpha;          // "Alpha"
  Cvar colorBlend;     // "Color Blend"
  Cvar alphaBlend;     // "Alpha Blend"
  Cvar useGradient;    // "Use Gradient"
  Cvar colorGradient;  // "Color Gradient", a gradient resource

 protected:
  explicit vertexmodifiercolorizefx(const std::string& name) : PlainVertexModifier(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock() override;
  friend EngineComponent* modifierCreate<vertexmodifiercolorizefx>(const std::string&);
};

void install_vertexmodifiercolorizefx();
