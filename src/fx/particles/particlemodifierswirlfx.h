#pragma once
// Swirl ("Particle Modifier: Swirl"): turns live particles about an axis through the node's world
// position ("Angle" turns the z axis), at "Velocity" degrees per second weighted by the falloff
// curve over the ellipsoid of "Radius". Gizmo: "Position" and "Radius". The block is written in
// the pass callback (the curve's atlas row is refreshed there too).
#include <memory>

#include "fx/common/transform_variables.h"
#include "fx/particles/particle_family.h"

struct CvarCurve;

class particlemodifierswirlfx : public particlemodifierfx {
 public:
  static constexpr int kTypeIndex = 26;
  // Block "ParticleModifierSwirl_Params", 80 bytes (std140, storage).
  static constexpr uint32_t kPosition = 0;
  static constexpr uint32_t kCurveRow = 12;
  static constexpr uint32_t kRadius = 16;
  static constexpr uint32_t kInverseFalloff = 28;
  static constexpr uint32_t kVelocity = 32;
  static constexpr uint32_t kVelocityRandomness = 36;
  static constexpr uint32_t kTimeStep = 40;
  static constexpr uint32_t kAngleRandomness = 44;
  static constexpr uint32_t kAxis = 48;
  static constexpr uint32_t kScale = 64;
  static constexpr uint32_t kBlockSize = 80;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);
  ~particlemodifierswirlfx() override;

  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }

  // The unit z axis turned by the Euler degrees (elements 2, 6 and 10 of that rotation).
  static void SwirlAxis(const float* angleDegrees, float (&axis)[3]);

  Cvar position;            // "Position"
  Cvar radius;              // "Radius", float3
  Cvar falloffCurve;        // "Falloff Curve"
  Cvar inverseFalloff;      // "Inverse Falloff"
  Cvar scale;               // "Scale"
  Cvar angle;               // "Angle", Euler degrees
  Cvar angleRandomness;     // "Angle Randomness"
  Cvar velocity;            // "Velocity", degrees per second
  Cvar velocityRandomness;  // "Velocity Randomness"
  // The placement: "Position", and "Radius" as the scale.
  TransformVariables transform{&position, nullptr, &radius};

 protected:
  explicit particlemodifierswirlfx(const std::string& name);
  void RegisterVariables() override;
  bool Spatial() const override { return true; }
  Matrix RegistrationMatrix() const override { return transform.LocalMatrix(); }
  bool DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass, const Timestep& timestep) override;
  friend EngineComponent* particleFamilyCreate<particlemodifierswirlfx>(const std::string&);

  std::unique_ptr<CvarCurve> ownedCurve;  // the curve registered with "Falloff Curve"
};

void install_particlemodifierswirlfx();
