// Kill.
#include "fx/particles/particlemodifierkillfx.h"

#include "engine/graph/registry.h"

// Built once. Unlike the storage-block modifiers, this one declares its params as a uniform block.
const ParticleFamilyClass& particlemodifierkillfx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particlemodifierkillfx";
    k.typeIndex = kTypeIndex;
    k.blockSize = kBlockSize;
    k.code = particleModifierCodeSnippet("particle_modifier_kill({Name}_params, modifier_factor, p, id);");
    k.declarations = snippetDeclarations({"shaders/particles/modifiers/kill_inl.comp"}, "ParticleModifierKill_Params",
                                         SnippetBlockKind::Uniform);
    return k;
  }();
  return c;
}

EngineComponent* particlemodifierkillfx::Create(const std::string& name) {
  return particleFamilyCreate<particlemodifierkillfx>(name);
}

void install_particlemodifierkillfx() {
  component_registry_install(particlemodifierkillfx::kTypeIndex, &particlemodifierkillfx::Create);
}

void particlemodifierkillfx::RegisterVariables() {
  CvarTreeRegisterFloat(&factorBase, "Factor Base", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&factorRange, "Factor Range", 0.01f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&minLifetime, "Min Lifetime", 0.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&maxLifetime, "Max Lifetime", 10.0f, 0.0f, 100.0f);
  // Only "Factor Range" can be animated.
  factorRange.animatable = true;
}

// Writes all four floats each frame; the time step is not used.
bool particlemodifierkillfx::WriteBlock(const Timestep*) {
  PutFloat(kFactorBase, factorBase.value[0]);
  PutFloat(kFactorRange, factorRange.value[0]);
  PutFloat(kMinLifetime, minLifetime.value[0]);
  PutFloat(kMaxLifetime, maxLifetime.value[0]);
  return true;
}

// The base Process runs first and writes the block. After that, a no-op registration with an
// identity matrix is pushed, but only when a registry is given.
void particlemodifierkillfx::Process(RenderRegistry* registry, const FrameContext* frame) {
  particlemodifierfx::Process(registry, frame);
  if (registry) {
    Matrix identity;
    MatrixIdentity(&identity);
    PassRegistration item([](Camera*, const Matrix*, Renderer::Pass, const FrameContext&) {}, this, identity);
    item.kind = kPassKindDefault;
    registry->passes.push_back(std::move(item));
  }
}
