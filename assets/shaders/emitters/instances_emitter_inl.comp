// The instances emitter ("particleemitterinstancesfx"): births at the instances of an instance
// set. The container's snippet picks the instance (up to eight tries, skipping instances whose
// first transform row is all zero) and hands over its three transform rows; the particle starts
// at the instance's origin moved by a random offset of up to "position randomness" per axis in
// the instance's own space (so the instance's scale and rotation apply to it). Births are spread
// over the step in time (emitter_birth_moment), each as old as the rest of the step.

#ifndef EMITTERS_INSTANCES_EMITTER_INL
#define EMITTERS_INSTANCES_EMITTER_INL

#include <shaders/emitters/emitter_commons.glsl>

struct ParticleEmitterInstances_Params {
  vec4 color;                 //  0  "color"
  vec3 half_size;             // 16  "size" / 2
  float lifetime;             // 28  "lifetime"
  vec3 position_randomness;   // 32  "position randomness"
  float lifetime_randomness;  // 44  "lifetime randomness"
  float rate_times_delta;     // 48
  float seed;                 // 52  the emission counter plus "seed": new every frame
  int pending;                // 56  particles still to emit
};

// How many instances the set holds that may be read: the placed count, cut to what the
// transforms buffer holds (`transform_rows` vec4 rows, three per instance). 0 emits nothing.
uint particle_emitter_instances_count(int instance_count, uint transform_rows) {
  return instance_count > 0 ? min(uint(instance_count), transform_rows / 3u) : 0u;
}

void particle_emitter_instances_emit(ParticleEmitterInstances_Params params, ParticleLifecycleParams lifecycle,
                                     vec4 m0, vec4 m1, vec4 m2, inout Particle p, uint id, int pending) {
  uint seed = emitter_seed(id, params.seed, floatBitsToUint(m0.w) ^ emitter_hash(floatBitsToUint(m2.w)));
  vec3 offset = (vec3(emitter_random(seed), emitter_random(seed), emitter_random(seed)) * 2.0 - 1.0) *
                params.position_randomness;
  vec4 local = vec4(offset, 1.0);
  vec3 pos = vec3(dot(m0, local), dot(m1, local), dot(m2, local));
  float age = (1.0 - emitter_birth_moment(params.rate_times_delta, pending, seed)) * lifecycle.time_step;
  emitter_spawn(p, pos, params.color, params.lifetime, params.lifetime_randomness, age, seed);
}

#endif  // EMITTERS_INSTANCES_EMITTER_INL
