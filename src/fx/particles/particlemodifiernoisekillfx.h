#pragma once
// Noise kill ("Particle Modifier: Noise Kill"): ends live particles where gradient noise of their
// position lies below "noise kill range", weighted by the falloff over the ellipsoid of
// "Position" and "Radius" (the variables, not a world position). Gizmo: "Position" and "Radius".
// The block is written in Process; the pass callback only draws the wireframe.
#include "fx/common/transform_variables.h"
#include "fx/particles/particle_family.h"

class particlemodifiernoisekillfx : public particlemodifierfx {
 public:
  static constexpr int kTypeIndex = 23;
  // Block "ParticleModifierNoiseKill_Params", 48 bytes (std140, storage).
  static constexpr uint32_t kPosition = 0;
  static constexpr uint32_t kFalloff = 12;
  static constexpr uint32_t kRadius = 16;
  static constexpr uint32_t kInverseFalloff = 28;
  static constexpr uint32_t kNoiseScale = 32;
  static constexpr uint32_t kNoiseKillRange = 44;
  static constexpr uint32_t kBlockSize = 48;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);

  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }

  Cvar position;        // "Position"
  Cvar radius;          // "Radius", float3
  Cvar falloff;         // "Falloff"
  Cvar inverseFalloff;  // "Inverse Falloff"
  Cvar noiseScale;      // "noise scale"
  Cvar noiseKillRange;  // "noise kill range"
  // The placement: "Position", and "Radius" as the scale.
  TransformVariables transform{&position, nullptr, &radius};

 protected:
  explicit particlemodifiernoisekillfx(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock(const Timestep* timestep) override;
  bool Spatial() const override { return true; }
  Matrix RegistrationMatrix() const override { return transform.LocalMatrix(); }
  friend EngineComponent* particleFamilyCreate<particlemodifiernoisekillfx>(const std::string&);
};

void install_particlemodifiernoisekillfx();
