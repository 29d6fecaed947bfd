#pragma once
// Kill ("Particle Modifier: Kill"): ends live particles whose age lies in "Min Lifetime" .. "Max
// Lifetime" and whose modifier factor reaches "Factor Base" (lowered per particle by up to
// "Factor Range"). The block is a uniform block written in Process; the node also pushes a pass
// registration that does nothing, so it shows in the frame's pass instances.
#include "fx/particles/particle_family.h"

class particlemodifierkillfx : public particlemodifierfx {
 public:
  static constexpr int kTypeIndex = 24;
  // Block "ParticleModifierKill_Params", 16 bytes (std140, uniform).
  static constexpr uint32_t kFactorBase = 0;
  static constexpr uint32_t kFactorRange = 4;
  static constexpr uint32_t kMinLifetime = 8;
  static constexpr uint32_t kMaxLifetime = 12;
  static constexpr uint32_t kBlockSize = 16;

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);

  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  Cvar factorBase;   // "Factor Base"
  Cvar factorRange;  // "Factor Range"
  Cvar minLifetime;  // "Min Lifetime"
  Cvar maxLifetime;  // "Max Lifetime"

 protected:
  explicit particlemodifierkillfx(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override;
  bool WriteBlock(const Timestep* timestep) override;
  friend EngineComponent* particleFamilyCreate<particlemodifierkillfx>(const std::string&);
};

void install_particlemodifierkillfx();
