#pragma once
// Curl ("Particle Modifier: Curl"): moves live particles along the curl of a noise potential,
// weighted by the falloff over the ellipsoid of the node's world position and "Radius". Gizmo:
// "Position" and "Radius". The block is written in the pass callback.
#include "fx/common/transform_variables.h"
#include "fx/particles/particle_family.h"

class particlemodifiercurlfx : public particlemodifierfx {
 public:
  static constexpr int kTypeIndex = 22;
  // Block "ParticleModifierCurl_Params", 64 bytes (std140, storage).
  static constexpr uint32_t kPosition = 0;
  static constexpr uint32_t kFalloff = 12;
  static constexpr uint32_t kRadius = 16;
  static constexpr uint32_t kInverseFalloff = 28;
  static constexpr uint32_t kStrength = 32;
  static constexpr uint32_t kNoiseSpeed = 44;
  static constexpr uint32_t kNoiseScale = 48;
  static constexpr uint32_t kTimeStep = 60;
  static constexpr uint32_t kBlockSize = 64;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);

  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }

  Cvar position;        // "Position"
  Cvar radius;          // "Radius", float3
  Cvar falloff;         // "Falloff"
  Cvar inverseFalloff;  // "Inverse Falloff"
  Cvar noiseScale;      // "noise scale"
  Cvar noiseSpeed;      // "noise speed"
  Cvar strength;        // "strength", float3
  // The placement: "Position", and "Radius" as the scale.
  TransformVariables transform{&position, nullptr, &radius};

 protected:
  explicit particlemodifiercurlfx(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override;
  bool Spatial() const override { return true; }
  Matrix RegistrationMatrix() const override { return transform.LocalMatrix(); }
  bool DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass, const Timestep& timestep) override;
  friend EngineComponent* particleFamilyCreate<particlemodifiercurlfx>(const std::string&);
};

void install_particlemodifiercurlfx();
