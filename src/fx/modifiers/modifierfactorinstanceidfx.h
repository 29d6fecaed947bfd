#pragma once
// The instance id factor: ((instance index * "Multiplier") mod "Range") + "Base", combined
// with the incoming factor by "Modifier Function" (a storage block). Block written in the draw
// callback.
#include <string>

#include "fx/modifiers/modifier_base.h"

class modifierfactorinstanceidfx : public ModifierNode {
 public:
  static constexpr int kTypeIndex = 96;
  // Byte offsets of the parameter block.
  static constexpr uint32_t kModifierFunction = 0;
  static constexpr uint32_t kMultiplier = 4;
  static constexpr uint32_t kRange = 8;
  static constexpr uint32_t kBase = 12;
  static constexpr uint32_t kBlockSize = 16;
  // Names, block size and the two snippets of the class.
  static const ModifierClass& Class();
  // The registry's create function.
  static EngineComponent* Create(const std::string& name);

  // The block holds its variables alone.
  bool PublishesFromVariables() override { return true; }

  Cvar function;
  Cvar multiplier;
  Cvar range;
  Cvar base;
  Cvar info;

 protected:
  explicit modifierfactorinstanceidfx(const std::string& name);
  void RegisterVariables() override;
  void DrawCallback(Camera*, const Matrix&, Renderer::Pass) override;
  // Puts the formula back into "Info" (a file that stored a text would have replaced it), then
  // republishes.
  void VariablesLoaded() override;

  friend EngineComponent* modifierCreate<modifierfactorinstanceidfx>(const std::string& name);
};

// Puts the class into the component registry.
void install_modifierfactorinstanceidfx();
