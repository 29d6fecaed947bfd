#pragma once
// The noise factor: 3D gradient noise of the position brought into the node's local space, with
// domain scale and offset, scaled and offset into its value ("Modifier Factor: Noise").
#include "fx/modifiers/spatial_factor.h"

class modifierfactornoisefx : public SpatialModifierFactor {
 public:
  static constexpr int kTypeIndex = 90;
  // Block "ModifierFactorNoise_Params", 112 bytes.
  static constexpr uint32_t kLocalMatrix = 0;
  static constexpr uint32_t kDomainScale = 64;
  static constexpr uint32_t kModifierFunction = 76;
  static constexpr uint32_t kDomainOffset = 80;
  static constexpr uint32_t kValueScale = 92;
  static constexpr uint32_t kValueOffset = 96;
  static constexpr uint32_t kInfluenceScope = 100;
  static constexpr uint32_t kBlockSize = 112;

  static const ModifierClass& Class();
  static EngineComponent* Create(const std::string& name);
  // Unparented, its block follows its variables alone (its local matrix is then its own); below a
  // parent it follows the parent's and the first renderer's placement too.
  bool PublishesFromVariables() override;

  Cvar domainScale;   // "Noise Domain Scale"
  Cvar domainOffset;  // "Noise Domain Offset"
  Cvar valueScale;    // "Noise Value Scale"
  Cvar valueOffset;   // "Noise Value Offset"

 protected:
  explicit modifierfactornoisefx(const std::string& name) : SpatialModifierFactor(Class(), name) {}
  void RegisterVariables() override;
  void DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass) override;
  friend EngineComponent* modifierCreate<modifierfactornoisefx>(const std::string&);
};

void install_modifierfactornoisefx();
