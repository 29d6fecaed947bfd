// Attractor.
#include "fx/particles/particlemodifierattractorfx.h"

#include "engine/graph/registry.h"

const ParticleFamilyClass& particlemodifierattractorfx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particlemodifierattractorfx";
    k.typeIndex = kTypeIndex;
    k.blockSize = kBlockSize;
    // A modifier snippet: emitter is left at its default in this description, unlike in the three
    // emitters.
    k.code = particleModifierCodeSnippet(
        "particle_modifier_attractor({Name}_params, modifier_factor, lifecycle_params, p, id);");
    k.declarations = snippetDeclarations({"shaders/particles/modifiers/attractor_inl.comp"},
                                         "ParticleModifierAttractor_Params", SnippetBlockKind::Storage);
    return k;
  }();
  return c;
}

EngineComponent* particlemodifierattractorfx::Create(const std::string& name) {
  return particleFamilyCreate<particlemodifierattractorfx>(name);
}

void install_particlemodifierattractorfx() {
  // Registers Create under type index 28.
  component_registry_install(particlemodifierattractorfx::kTypeIndex, &particlemodifierattractorfx::Create);
}

void particlemodifierattractorfx::RegisterVariables() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterFloat3(&position, "Position", zero);
  CvarTreeRegisterFloat(&radius, "Radius", 0.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&velocity, "Velocity", 1.0f, -500.0f, 500.0f);
  position.animatable = radius.animatable = velocity.animatable = true;
}

bool particlemodifierattractorfx::DrawCallback(Camera*, const Matrix& world, Renderer::Pass, const Timestep&) {
  // The translation is read from elements 3, 7 and 11, the fourth entry of the first three rows of
  // a row-major matrix, so the gizmo's "Position" reaches the block through the world matrix
  // rather than from the variable directly.
  const float worldPosition[3] = {world.m[3], world.m[7], world.m[11]};
  PutVec3(kPosition, worldPosition);
  PutFloat(kRadius, radius.value[0]);
  PutFloat(kVelocity, velocity.value[0]);
  return true;
}
