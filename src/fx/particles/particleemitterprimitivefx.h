#pragma once
// Primitive emitter ("Particle Emitter: Primitive"): births in a sphere or a cube, in its volume or
// on its surface ("perimeter only"), placed by "position", "rotation" and "radius" (the gizmo's
// three). Its block, pending count included, is written in the pass callback from the world
// matrix and the callback's time step, so it is refilled once per pass instance.
#include "fx/common/transform_variables.h"
#include "fx/particles/particle_family.h"

class particleemitterprimitivefx : public particleemitterfx {
 public:
  static constexpr int kTypeIndex = 13;
  // Block "ParticleEmitterPrimitive_Params", 208 bytes (std140, storage).
  static constexpr uint32_t kWorld = 0;
  static constexpr uint32_t kColor = 64;
  static constexpr uint32_t kHalfSize = 80;
  static constexpr uint32_t kPerimeterOnly = 92;
  static constexpr uint32_t kPrimitive = 96;
  static constexpr uint32_t kLifetime = 100;
  static constexpr uint32_t kLifetimeRandomness = 104;
  static constexpr uint32_t kRateTimesDelta = 108;
  static constexpr uint32_t kSeed = 112;
  static constexpr uint32_t kPending = 116;
  static constexpr uint32_t kPreviousWorld = 128;  // the world matrix of the previous step
  static constexpr uint32_t kTime = 192;           // the step's show time: the births' numbers
  static constexpr uint32_t kBlockSize = 208;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);

  // "position", "rotation", "radius".
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }

  Cvar radius;              // "radius"
  Cvar rotation;            // "rotation", Euler degrees
  Cvar position;            // "position"
  Cvar emissionRate;        // "emission rate", particles per second
  Cvar size;                // "size"
  Cvar primitive;           // "primitive": "Sphere", "Cube"
  Cvar lifetime;            // "lifetime", seconds
  Cvar lifetimeRandomness;  // "lifetime randomness"
  Cvar color;               // "color"
  Cvar seed;                // "seed"
  Cvar perimeterOnly;       // "perimeter only"
  // The placement: "position", "rotation", and "radius" as the scale.
  TransformVariables transform{&position, &rotation, &radius};
  // The world matrix the block was last written with: the next step's previous placement.
  Matrix previousWorld;
  bool hasPreviousWorld = false;

 protected:
  explicit particleemitterprimitivefx(const std::string& name) : particleemitterfx(Class(), name) {}
  void RegisterVariables() override;
  bool Spatial() const override { return true; }
  Matrix RegistrationMatrix() const override { return transform.LocalMatrix(); }
  bool DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass, const Timestep& timestep) override;
  friend EngineComponent* particleFamilyCreate<particleemitterprimitivefx>(const std::string&);
};

void install_particleemitterprimitivefx();
