#pragma once
// Attractor ("Particle Modifier: Attractor"): pulls live particles toward the node's world
// position at "Velocity" units per second, never closer than "Radius" (a negative velocity pushes
// them away). Gizmo: "Position". The block is written in the pass callback.
#include "fx/common/transform_variables.h"
#include "fx/particles/particle_family.h"

class particlemodifierattractorfx : public particlemodifierfx {
 public:
  static constexpr int kTypeIndex = 28;
  // Block "ParticleModifierAttractor_Params", 20 bytes (std140, storage).
  static constexpr uint32_t kPosition = 0;
  static constexpr uint32_t kRadius = 12;
  static constexpr uint32_t kVelocity = 16;
  static constexpr uint32_t kBlockSize = 20;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);

  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }

  Cvar position;  // "Position"
  Cvar radius;    // "Radius", float
  Cvar velocity;  // "Velocity"
  // The placement: "Position" alone ("Radius" is a distance, not a scale).
  TransformVariables transform{&position, nullptr, nullptr};

 protected:
  explicit particlemodifierattractorfx(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override;
  bool Spatial() const override { return true; }
  Matrix RegistrationMatrix() const override { return transform.LocalMatrix(); }
  bool DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass, const Timestep& timestep) override;
  friend EngineComponent* particleFamilyCreate<particlemodifierattractorfx>(const std::string&);
};

void install_particlemodifierattractorfx();
