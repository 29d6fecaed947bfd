#pragma once
// Colorize ("Particle Modifier: Colorize"): sets the colour of live particles from "Color" and the
// gradient named by "Color Gradient", picked per particle ("Instance Based"), by noise of the
// position ("Noise Based", or only at birth with "Noise Based On Spawn") or along the particle's
// life ("All"), blended over the previous colour. The block is written in Process (the gradient
// is looked up by name every frame); no pass registration.
#include "fx/particles/particle_family.h"

class particlemodifiercolorizefx : public particlemodifierfx {
 public:
  static constexpr int kTypeIndex = 21;
  // Block "ParticleModifierColorize_Params", 32 bytes (std140, storage).
  static constexpr uint32_t kOperationMode = 0;
  static constexpr uint32_t kGradientRow = 4;
  static constexpr uint32_t kRandomness = 8;
  static constexpr uint32_t kBlendFromPrevious = 12;
  static constexpr uint32_t kColor = 16;
  static constexpr uint32_t kBlockSize = 32;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);

  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }

  // The gradient-atlas row of the gradient named by "Color Gradient"; -1 without one or a row.
  int GradientRow() const;

  Cvar operationMode;      // "Operation Mode"
  Cvar randomness;         // "Randomness"
  Cvar blendFromPrevious;  // "Blend From Previous"
  Cvar color;              // "Color"
  Cvar colorGradient;      // "Color Gradient", a gradient resource by name

 protected:
  explicit particlemodifiercolorizefx(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock(const Timestep* timestep) override;
  friend EngineComponent* particleFamilyCreate<particlemodifiercolorizefx>(const std::string&);
};

void install_particlemodifiercolorizefx();
