#pragma once
// Instances emitter ("Particle Emitter: Instances"): births at the instances of the instance set
// linked to "inst". Its snippet searches the set for an instance (eight tries, skipping instances
// whose first transform row is zero, and none at all when the set placed nothing) and reads the
// set through three buffers it puts into its record's extra set: "InstanceTransformBuffer{Name}",
// "InstanceColorBuffer{Name}" and "InstanceParamsBuffer{Name}". Without a set it binds the
// one-instance default set and emits nothing. The block is written in Process with the frame's
// time step; its seed takes a process-wide counter that grows by one per write, so the choice of
// instances changes every frame.
#include "fx/particles/particle_family.h"

struct InstancingBuffers;

class particleemitterinstancesfx : public particleemitterfx {
 public:
  static constexpr int kTypeIndex = 15;
  // Block "ParticleEmitterInstances_Params", 64 bytes (std140, storage).
  static constexpr uint32_t kColor = 0;
  static constexpr uint32_t kHalfSize = 16;
  static constexpr uint32_t kLifetime = 28;
  static constexpr uint32_t kPositionRandomness = 32;
  static constexpr uint32_t kLifetimeRandomness = 44;
  static constexpr uint32_t kRateTimesDelta = 48;
  static constexpr uint32_t kSeed = 52;
  static constexpr uint32_t kPending = 56;
  static constexpr uint32_t kBlockSize = 64;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);

  // The emission counter every instances emitter draws its seed from (starts at 1).
  static uint32_t EmissionCounter();

  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  // 9: the block, the extra set, then a function registration that does nothing.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  // The set published on the output linked first to "inst", or null.
  InstancingBuffers* LinkedSet() const;

  Cvar emissionRate;              // "emission rate"
  Cvar size;                      // "size"
  Cvar lifetime;                  // "lifetime"
  Cvar lifetimeRandomness;        // "lifetime randomness"
  Cvar positionRandomness;        // "position randomness"
  Cvar color;                     // "color"
  Cvar seed;                      // "seed"
  InputPin* instances = nullptr;  // "inst", type 12, one link

 protected:
  explicit particleemitterinstancesfx(const std::string& name) : particleemitterfx(Class(), name) {}
  void RegisterVariables() override;
  void AddInputs() override;
  bool WriteBlock(const Timestep* timestep) override;
  friend EngineComponent* particleFamilyCreate<particleemitterinstancesfx>(const std::string&);
};

void install_particleemitterinstancesfx();
