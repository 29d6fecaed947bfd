#pragma once
// The normal factor: how far the surface normal faces "Direction" (0 to 1, or wrapped around
// the back with "Wrap Around"), combined by "Modifier Function". Block written in the draw
// callback.
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactornormalfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 100;
  // Byte offsets of the parameter block.
  static constexpr uint32_t kDirection = 0;
  static constexpr uint32_t kWrapAround = 12;
  static constexpr uint32_t kModifierFunction = 16;
  static constexpr uint32_t kInfluenceScope = 20;
  static constexpr uint32_t kBlockSize = 32;
  // Names, block size and the two snippets of the class.
  static const ModifierClass& Class();
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  Cvar function;
  Cvar scope;
  Cvar direction;
  Cvar wrapAround;

 protected:
  explicit modifierfactornormalfx(const std::string& name);
  void RegisterVariables() override;
  void DrawCallback(Camera*, const Matrix&, Renderer::Pass) override;

  friend EngineComponent* modifierCreate<modifierfactornormalfx>(const std::string& name);
};

// Puts the class into the component registry.
void install_modifierfactornormalfx();
