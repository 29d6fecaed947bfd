// Curl.
#include "fx/particles/particlemodifiercurlfx.h"

#include "engine/graph/registry.h"
#include "fx/particles/particle_falloff.h"

// Builds the class description once, on the first call, as a function-local static; every later
// call returns that same object. The snippet hands the shader the node's params block, the
// lifecycle params, the modifier factor, the particle and its id.
const ParticleFamilyClass& particlemodifiercurlfx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particlemodifiercurlfx";
    k.typeIndex = kTypeIndex;
    k.blockSize = kBlockSize;
    k.code =
        particleModifierCodeSnippet("particle_modifier_curl({Name}_params, lifecycle_params, modifier_factor, p, id);");
    k.declarations = snippetDeclarations({"shaders/particles/modifiers/curl_inl.comp"}, "ParticleModifierCurl_Params",
                                         SnippetBlockKind::Storage);
    return k;
  }();
  return c;
}

EngineComponent* particlemodifiercurlfx::Create(const std::string& name) {
  return particleFamilyCreate<particlemodifiercurlfx>(name);
}

void install_particlemodifiercurlfx() {
  component_registry_install(particlemodifiercurlfx::kTypeIndex, &particlemodifiercurlfx::Create);
}

void particlemodifiercurlfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  const float fine[3] = {0.001f, 0.001f, 0.001f};
  CvarTreeRegisterFloat3(&position, "Position", zero);
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  CvarTreeRegisterEnum(&falloff, "Falloff", kParticleFalloffOptions, 0);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterFloat3(&noiseScale, "noise scale", fine);
  CvarTreeRegisterFloat(&noiseSpeed, "noise speed", 0.01f, 0.0f, 1.0f);
  CvarTreeRegisterFloat3(&strength, "strength", one);
}

// Writes the whole 64-byte block each time the pass runs. The position comes from the translation
// column of the world matrix (elements 3, 7 and 11), not from the "Position" variable directly.
bool particlemodifiercurlfx::DrawCallback(Camera*, const Matrix& world, Renderer::Pass, const Timestep& timestep) {
  const float worldPosition[3] = {world.m[3], world.m[7], world.m[11]};
  PutVec3(kPosition, worldPosition);
  PutEnum(kFalloff, falloff);
  PutVec3(kRadius, radius.value);
  PutBool(kInverseFalloff, inverseFalloff);
  PutVec3(kStrength, strength.value);
  // "noise speed" is a scalar, so only element 0 is sent.
  PutFloat(kNoiseSpeed, noiseSpeed.value[0]);
  PutVec3(kNoiseScale, noiseScale.value);
  // The frame's delta goes into the block, so the shader advances the noise by the step of the
  // frame that ran this pass.
  PutFloat(kTimeStep, timestep.delta);
  return true;
}
