#pragma once
// Velocity ("Particle Modifier: Velocity"): moves every slot, live or not, by "Velocity" times the
// container's time step times the modifier factor. Its position, radius and falloff are uploaded
// but its code does not read them. Gizmo: "Position" and "Radius". The block is written in the
// pass callback.
#include "fx/common/transform_variables.h"
#include "fx/particles/particle_family.h"

class particlemodifiervelocityfx : public particlemodifierfx {
 public:
  static constexpr int kTypeIndex = 20;
  // Block "{Name}Params", 48 bytes (std140, uniform), declared by the node's own snippet.
  static constexpr uint32_t kPosition = 0;
  static constexpr uint32_t kFalloff = 12;
  static constexpr uint32_t kRadius = 16;
  static constexpr uint32_t kInverseFalloff = 28;
  static constexpr uint32_t kVelocity = 32;
  static constexpr uint32_t kTimeStep = 44;
  static constexpr uint32_t kBlockSize = 48;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);

  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }

  Cvar position;        // "Position"
  Cvar radius;          // "Radius", float3
  Cvar falloff;         // "Falloff"
  Cvar inverseFalloff;  // "Inverse Falloff"
  Cvar velocity;        // "Velocity", float3, units per second
  // The placement: "Position", and "Radius" as the scale.
  TransformVariables transform{&position, nullptr, &radius};

 protected:
  explicit particlemodifiervelocityfx(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override;
  bool Spatial() const override { return true; }
  Matrix RegistrationMatrix() const override { return transform.LocalMatrix(); }
  bool DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass, const Timestep& timestep) override;
  friend EngineComponent* particleFamilyCreate<particlemodifiervelocityfx>(const std::string&);
};

void install_particlemodifiervelocityfx();
