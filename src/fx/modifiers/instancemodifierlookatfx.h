#pragma once
// Look at ("Instance Modifier: Look At"): turns each instance's "Axis" towards "Position" (or
// away from it). Gizmo: "Position" only. Its block is written in its draw callback, so it stays
// zero in frames without a pass instance of the node.
#include "fx/common/transform_variables.h"
#include "fx/modifiers/instance_modifier.h"

class instancemodifierlookatfx : public InstanceModifierNode {
 public:
  static constexpr int kTypeIndex = 79;
  // Block "InstanceModifierLookAt_Params", 20 bytes.
  static constexpr uint32_t kPosition = 0;
  static constexpr uint32_t kLookAway = 12;
  static constexpr uint32_t kAxis = 16;
  static constexpr uint32_t kBlockSize = 20;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);

  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }

  Cvar axis;      // "Axis"
  Cvar position;  // "Position"
  Cvar lookAway;  // "Look Away"
  // The placement: "Position" alone.
  TransformVariables transform{&position, nullptr, nullptr};

 protected:
  explicit instancemodifierlookatfx(const std::string& name) : InstanceModifierNode(Class(), name) {}
  void RegisterVariables() override;
  void DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass) override;
  Matrix RegistrationMatrix() const override { return transform.LocalMatrix(); }
  friend EngineComponent* modifierCreate<instancemodifierlookatfx>(const std::string&);
};

void install_instancemodifierlookatfx();
