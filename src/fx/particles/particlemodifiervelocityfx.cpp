// Velocity.
#include "fx/particles/particlemodifiervelocityfx.h"

#include "engine/graph/registry.h"
#include "fx/particles/particle_falloff.h"

// Built once in a function-local static, which C++ initialises a single time, so every call
// returns the same descriptor. The shader snippet moves p.pos by the velocity uniform times
// prt_step_time(lifecycle_params, p) times modifier_factor.factor.
const ParticleFamilyClass& particlemodifiervelocityfx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particlemodifiervelocityfx";
    k.typeIndex = kTypeIndex;
    k.blockSize = kBlockSize;
    k.code =
        "\n\n{\n\tvec3 modifier_position = {Name}_params.position;\n\tp.pos += {Name}_params.velocity * "
        "prt_step_time(lifecycle_params, p) * modifier_factor.factor;\n}\n\n";
    // The struct's member order follows the header's byte offsets under std140. position is at 0,
    // and falloff_mode packs into the vec3's last 4 bytes at 12. radius is at 16, falloff_inverse
    // at 28, velocity at 32 and time_step at 44, which gives the 48-byte block.
    k.declarations =
        "\n\nstruct {Name}Params\n{\n\tvec3 position;\n\tint falloff_mode;\n\tvec3 radius;\n\tint falloff_inverse;\n"
        "\tvec3 velocity;\n\tfloat time_step;\n};\n\nlayout (std140, row_major) uniform {Name}\n{\n\t{Name}Params "
        "{Name}_params;\n};\n\n";
    return k;
  }();
  return c;
}

EngineComponent* particlemodifiervelocityfx::Create(const std::string& name) {
  return particleFamilyCreate<particlemodifiervelocityfx>(name);
}

void install_particlemodifiervelocityfx() {
  component_registry_install(particlemodifiervelocityfx::kTypeIndex, &particlemodifiervelocityfx::Create);
}

void particlemodifiervelocityfx::RegisterVariables() {
  // Radius starts at one, so the gizmo's scale begins at unit size. Position and Velocity start at
  // zero, so a new modifier moves nothing until Velocity is set.
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterFloat3(&position, "Position", zero);
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  CvarTreeRegisterEnum(&falloff, "Falloff", kParticleFalloffOptions, 0);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterFloat3(&velocity, "Velocity", zero);
}

// Each Put writes at the offset that matches the declared block. time_step takes this frame's
// timestep.delta.
bool particlemodifiervelocityfx::DrawCallback(Camera*, const Matrix&, Renderer::Pass, const Timestep& timestep) {
  PutVec3(kPosition, position.value);
  PutEnum(kFalloff, falloff);
  PutVec3(kRadius, radius.value);
  PutBool(kInverseFalloff, inverseFalloff);
  PutVec3(kVelocity, velocity.value);
  PutFloat(kTimeStep, timestep.delta);
  return true;
}
