#version 460
// Particle instancing: one invocation per requested instance, 64 per workgroup. Invocation i
// looks at particle first + i x skip (below the container's slot count); when that particle is
// alive it places an instance at its position, every axis scaled by its fade: rising from 0 to 1
// over the first "Fade InOut Lifetime" seconds of its age and falling back to 0 over the last
// seconds of its life span (a fade time of 0 keeps the scale at 1; a particle without a life
// span only fades in). Spawn factors and instance modifiers run as in the other generators; the
// placed instances are stored compacted and counted into word 3 (bounded_store.glsl), so no
// more are placed than live particles looked at.
//
// "InstancingGeneratorParamsBuffer" (20 bytes): seed, first particle, skip particle (at least
// 1), particle capacity (the container's slots), fade in/out lifetime. The particles:
// "ParticlePositionsData" (three floats a slot), "ParticleStatesData" (age, life span, random,
// alive; commons_modifiers.glsl).

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/materials/commons.glsl>
#include <shaders/instancing/generator_common.glsl>
#include <shaders/instancing/bounded_store.glsl>

layout(std140) uniform InstancingGeneratorParamsBuffer {
  int seed;
  int first_particle;
  int skip_particle;
  int particle_capacity;
  float fade_in_out_lifetime;
} generator;

layout(std430) readonly buffer ParticlePositionsData { float particle_positions[]; };
layout(std430) readonly buffer ParticleStatesData { vec4 particle_states[]; };

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

// The scale of a particle of that state: its fade in and out.
float particleFade(vec4 state) {
  const float fade = generator.fade_in_out_lifetime;
  if (!(fade > 0.0)) return 1.0;
  float s = clamp(state.x / fade, 0.0, 1.0);
  if (state.y > 0.0) s *= clamp((state.y - state.x) / fade, 0.0, 1.0);
  return s;
}

bool placeInstance() {
  const uint index = gl_GlobalInvocationID.x;
  if (index >= process_params.instance_count) return false;
  // 1. The particle looked at, without passing 32 bits: i x skip is compared before it is formed.
  const uint capacity = uint(max(generator.particle_capacity, 0));
  const uint first = uint(max(generator.first_particle, 0));
  const uint skip = uint(max(generator.skip_particle, 1));
  if (first >= capacity || index > (capacity - 1u - first) / skip) return false;
  const uint particle = first + index * skip;
  const vec4 state = particle_states[particle];
  if (!prt_is_alive(state)) return false;

  // 2. The instance at the particle, faded.
  generatorBegin(index, uint(generator.seed));
  const vec3 position = vec3(particle_positions[3u * particle], particle_positions[3u * particle + 1u],
                             particle_positions[3u * particle + 2u]);
  const float s = particleFade(state);
  generatorSetPlacement(vec3(s, 0.0, 0.0), vec3(0.0, s, 0.0), vec3(0.0, 0.0, s), position);
  instance_modifier_begin();

  // 3. Spawn factors, instance modifiers.
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>

  if (!generatorSpawns()) return false;

#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

  return true;
}

void main() {
  if (placeInstance()) generatorStoreBounded();
}
