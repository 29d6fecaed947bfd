#pragma once
// The quantize vertex modifier: snaps each vertex position to a grid of "Step" from "Offset" on
// the switched-on axes, blended with the original by "Quantization Modifier Factor" and the
// running factor ("Vertex Modifier: Quantize").
#include "fx/modifiers/vertex_modifier.h"

class vertexmodifierquantizefx : public PlainVertexModifier {
 public:
  static constexpr int kTypeIndex = 64;
  // Block "VertexModifierQuantizeParams", 40 bytes.
  static constexpr uint32_t kStep = 0;
  static constexpr uint32_t kFactor = 12;
  static constexpr uint32_t kOffset = 16;
  static constexpr uint32_t kQuantizeX = 28;
  static constexpr uint32_t kQuantizeY = 32;
  static constexpr uint32_t kQuantizeZ = 36;
  static constexpr uint32_t kBlockSize = 40;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  Cvar step;       // "Step"
  Cvar offset;     // "Offset"
  Cvar factor;     // "Quantization Modifier Factor"
  Cvar quantizeX;  // "Quantize X"
  Cvar quantizeY;  // "Quantize Y"
  Cvar quantizeZ;  // "Quantize Z"

 protected:
  explicit vertexmodifierquantizefx(const std::string& name) : PlainVertexModifier(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock() override;
  friend EngineComponent* modifierCreate<vertexmodifierquantizefx>(const std::string&);
};

void install_vertexmodifierquantizefx();
