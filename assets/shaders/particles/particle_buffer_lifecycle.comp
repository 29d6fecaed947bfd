#version 460
// One simulation step of every particle slot of a container.
//
// Per slot: read the particle (its position from the latest positions: the previous-positions
// buffer after the container swapped the two for this step, else the positions); on a reset
// step it starts again dead at the origin; a live particle ages by the time step and dies past
// its life span (state.y, or "max lifetime" when that is 0 or longer); then the spliced
// emitters (which bring dead slots to life) and modifiers (which change live ones) run in link
// order; the particle is written back, its position as three tightly packed floats.
//
// State of a slot (Particle in commons_modifiers.glsl): x age in seconds, y life span, z a
// per-particle random value, w 1 while alive. Within the spliced code the particle is `p`, its
// slot `id` (uint), the factor `modifier_factor` and the step's parameters `lifecycle_params`;
// modifier factors also find `cs_transforms` and `vtx_input`.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#define MODIFIERS_PARTICLE_LIFECYCLE
#include <shaders/materials/commons_modifiers.glsl>

layout(std430) buffer ParticlePositionsData {
  float particle_positions[];
};
layout(std430) buffer ParticlePrevPositionsData {
  float particle_prev_positions[];
};
layout(std430) buffer ParticleStatesData {
  vec4 particle_states[];
};

#inline <INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK>

vec3 read_latest_position(uint id) {
  // With a history the container swapped the buffers before a step with a time step above 0:
  // the latest positions are then in the previous-positions binding. Without a history both
  // bindings are the same buffer.
  uint i = id * 3u;
  if (lifecycle_params.time_step > 0.0)
    return vec3(particle_prev_positions[i], particle_prev_positions[i + 1u], particle_prev_positions[i + 2u]);
  return vec3(particle_positions[i], particle_positions[i + 1u], particle_positions[i + 2u]);
}

void step_particle(inout Particle p, uint id) {
  // Age and die.
  if (prt_is_alive(p.state)) {
    p.state.x += lifecycle_params.time_step;
    float span = p.state.y > 0.0 ? min(p.state.y, lifecycle_params.max_lifetime) : lifecycle_params.max_lifetime;
    if (p.state.x >= span) p.state.w = 0.0;
  }

  // What modifier factors read: particles live in world space, so the factor's position is the
  // particle's and both transforms are the identity.
  ModifierFactor modifier_factor;
  modifier_factor.position = p.pos;
  modifier_factor.factor = 1.0;
  ModifierTransforms cs_transforms;
  cs_transforms.object = mat4(1.0);
  cs_transforms.world = mat4(1.0);
  VertexInput vtx_input;
  vtx_input.pos = vec4(p.pos, 1.0);
  vtx_input.normal = vec3(0.0, 1.0, 0.0);
  vtx_input.albedo = vec3(1.0);
  vtx_input.uv0 = vec2(0.0);

#inline <INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK>
}

void main() {
  // Large containers come in rows of workgroups (the device limits the groups along x).
  uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
  uint slot = group * (gl_WorkGroupSize.x * gl_WorkGroupSize.y) + gl_LocalInvocationIndex;
  if (slot >= lifecycle_params.count) return;

  Particle p;
  p.pos = read_latest_position(slot);
  p.state = particle_states[slot];
  if (lifecycle_params.reset != 0u) {
    p.pos = vec3(0.0);
    p.state = vec4(0.0);
  }

  step_particle(p, slot);

  uint i = slot * 3u;
  particle_positions[i] = p.pos.x;
  particle_positions[i + 1u] = p.pos.y;
  particle_positions[i + 2u] = p.pos.z;
  particle_states[slot] = p.state;
}
