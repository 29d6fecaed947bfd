// Noise kill.
#include "fx/particles/particlemodifiernoisekillfx.h"

#include "engine/graph/registry.h"
#include "fx/particles/particle_falloff.h"

// Built once on the first call. The snippet passes only the params block, the particle and its id.
const ParticleFamilyClass& particlemodifiernoisekillfx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particlemodifiernoisekillfx";
    k.typeIndex = kTypeIndex;
    k.blockSize = kBlockSize;
    k.code = particleModifierCodeSnippet("particle_modifier_noise_kill({Name}_params, p, id);");
    k.declarations = snippetDeclarations({"shaders/particles/modifiers/noise_kill_inl.comp"},
                                         "ParticleModifierNoiseKill_Params", SnippetBlockKind::Storage);
    return k;
  }();
  return c;
}

EngineComponent* particlemodifiernoisekillfx::Create(const std::string& name) {
  return particleFamilyCreate<particlemodifiernoisekillfx>(name);
}

void install_particlemodifiernoisekillfx() {
  component_registry_install(particlemodifiernoisekillfx::kTypeIndex, &particlemodifiernoisekillfx::Create);
}

void particlemodifiernoisekillfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  const float fine[3] = {0.001f, 0.001f, 0.001f};
  CvarTreeRegisterFloat3(&position, "Position", zero);
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  CvarTreeRegisterEnum(&falloff, "Falloff", kParticleFalloffOptions, 0);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterFloat3(&noiseScale, "noise scale", fine);
  CvarTreeRegisterFloat(&noiseKillRange, "noise kill range", 0.5f, 0.0f, 1.0f);
  // Only "Position" and "Radius" can be animated.
  position.animatable = radius.animatable = true;
}

// Unlike Curl, the position is taken from the variable rather than the world matrix. The whole
// 48-byte block is rewritten each time.
bool particlemodifiernoisekillfx::WriteBlock(const Timestep*) {
  PutVec3(kPosition, position.value);
  PutEnum(kFalloff, falloff);
  PutVec3(kRadius, radius.value);
  PutBool(kInverseFalloff, inverseFalloff);
  PutVec3(kNoiseScale, noiseScale.value);
  // A scalar, so only element 0 is sent.
  PutFloat(kNoiseKillRange, noiseKillRange.value[0]);
  return true;
}
