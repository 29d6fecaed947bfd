#pragma once
// The displace vertex modifier: moves each vertex by a constant "Displacement" and along its
// normal by "Normal Displacement", each times its factor and the running factor
// ("Vertex Modifier: Displace").
#include "fx/modifiers/vertex_modifier.h"

class vertexmodifierdisplacefx : public PlainVertexModifier {
 public:
  static constexpr int kTypeIndex = 60;
  // Block "VertexModifierDisplaceParams", 48 bytes.
  static constexpr uint32_t kNormalDisplacement = 0;
  static constexpr uint32_t kNormalDisplacementFactor = 12;
  static constexpr uint32_t kDisplacement = 16;
  static constexpr uint32_t kDisplacementFactor = 28;
  static constexpr uint32_t kInfluenceScope = 32;
  static constexpr uint32_t kBlockSize = 48;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  Cvar influenceScope;            // "Influence Scope"
  Cvar displacement;              // "Displacement"
  Cvar displacementFactor;        // "Displacement Factor"
  Cvar normalDisplacement;        // "Normal Displacement"
  Cvar normalDisplacementFactor;  // "Normal Displacement Factor"

 protected:
  explicit vertexmodifierdisplacefx(const std::string& name) : PlainVertexModifier(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock() override;
  friend EngineComponent* modifierCreate<vertexmodifierdisplacefx>(const std::string&);
};

void install_vertexmodifierdisplacefx();
