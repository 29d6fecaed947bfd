#pragma once
// Geometry emitter ("Particle Emitter: Geometry"): births on the surfaces of the scene node linked
// to "fx_ent", read from the frame's ray-trace partition by the node's object ids (submission
// slots). It emits only while that node reports object ids. "Area Constrained" keeps births
// inside the ellipsoid of "Position" and "Radius" (then, and only then, it is a gizmo node with a
// wireframe). The block is written in Process with the frame's time step.
#include "fx/common/transform_variables.h"
#include "fx/particles/particle_family.h"

class particleemittergeometryfx : public particleemitterfx {
 public:
  static constexpr int kTypeIndex = 14;
  // Block "ParticleEmitterGeometry_Params", 100 bytes (std140, storage).
  static constexpr uint32_t kAreaConstrained = 0;
  static constexpr uint32_t kPosition = 16;
  static constexpr uint32_t kFalloff = 28;
  static constexpr uint32_t kRadius = 32;
  static constexpr uint32_t kInverseFalloff = 44;
  static constexpr uint32_t kColor = 48;
  static constexpr uint32_t kLifetime = 64;
  static constexpr uint32_t kLifetimeRandomness = 68;
  static constexpr uint32_t kRateTimesDelta = 72;
  static constexpr uint32_t kSeed = 76;
  static constexpr uint32_t kSurfaceDistance = 80;
  static constexpr uint32_t kPending = 84;
  static constexpr uint32_t kFirstObject = 88;
  static constexpr uint32_t kObjectCount = 92;
  static constexpr uint32_t kTransferAlpha = 96;
  static constexpr uint32_t kBlockSize = 100;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);

  // "Position" and "Radius", only while "Area Constrained" is on.
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    transform.Get(p, r, s);
    return Spatial();
  }

  // The component publishing the output linked first to "fx_ent", or null.
  EngineComponent* Source() const;

  Cvar areaConstrained;        // "Area Constrained"
  Cvar position;               // "Position"
  Cvar radius;                 // "Radius"
  Cvar falloff;                // "Falloff": "Linear", "Quadratic", "Smoothstep"
  Cvar inverseFalloff;         // "Inverse Falloff"
  Cvar emissionRate;           // "emission rate"
  Cvar lifetime;               // "lifetime"
  Cvar lifetimeRandomness;     // "lifetime randomness"
  Cvar color;                  // "color"
  Cvar seed;                   // "seed"
  Cvar surfaceDistance;        // "surface distance"
  Cvar transferAlpha;          // "transfer alpha to modifier factor"
  InputPin* source = nullptr;  // "fx_ent", type 4, one link
  // The placement: "Position", and "Radius" as the scale.
  TransformVariables transform{&position, nullptr, &radius};

 protected:
  explicit particleemittergeometryfx(const std::string& name) : particleemitterfx(Class(), name) {}
  void RegisterVariables() override;
  void AddInputs() override;
  bool WriteBlock(const Timestep* timestep) override;
  bool Spatial() const override;
  Matrix RegistrationMatrix() const override { return transform.LocalMatrix(); }
  friend EngineComponent* particleFamilyCreate<particleemittergeometryfx>(const std::string&);
};

void install_particleemittergeometryfx();
