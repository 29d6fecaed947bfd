// What the particle emitters share: the random numbers they draw from, points in the unit
// shapes, and the one function that brings a dead slot to life.
//
//   random, emitter_hash, emitter_random .. a number in [0, 1) from a float; a seeded sequence
//   emitter_point_in_sphere / _box ........ uniform points in (or on) the unit ball and cube
//   emitter_birth_moment .................. when within the step a birth happens
//   emitter_spawn ......................... its age, a randomised life span, the colour, alive

#ifndef EMITTERS_EMITTER_COMMONS_GLSL
#define EMITTERS_EMITTER_COMMONS_GLSL

#include <shaders/particles/particle_color.glsl>

uint emitter_hash(uint v) {
  uint state = v * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

// A number in [0, 1) from the bits of x (equal inputs give equal numbers).
float random(float x) { return float(emitter_hash(floatBitsToUint(x)) >> 8u) * (1.0 / 16777216.0); }

// The next number in [0, 1) of the sequence held in `seed`.
float emitter_random(inout uint seed) {
  seed = emitter_hash(seed);
  return float(seed >> 8u) * (1.0 / 16777216.0);
}

// A seed from the slot, the node's seed and whatever else makes this emission differ from the
// slot's last one.
uint emitter_seed(uint id, float node_seed, uint salt) {
  return emitter_hash(id ^ emitter_hash(floatBitsToUint(node_seed) ^ emitter_hash(salt)));
}

// A uniform direction.
vec3 emitter_direction(inout uint seed) {
  float z = 2.0 * emitter_random(seed) - 1.0;
  float a = 6.28318530718 * emitter_random(seed);
  float r = sqrt(max(1.0 - z * z, 0.0));
  return vec3(r * cos(a), r * sin(a), z);
}

// Uniform in the unit ball, or on the unit sphere when `surface`.
vec3 emitter_point_in_sphere(bool surface, inout uint seed) {
  vec3 d = emitter_direction(seed);
  return surface ? d : d * pow(emitter_random(seed), 1.0 / 3.0);
}

// Uniform in the cube -1..1, or on its surface when `surface` (a face picked, then a point on it).
vec3 emitter_point_in_box(bool surface, inout uint seed) {
  vec3 q = vec3(emitter_random(seed), emitter_random(seed), emitter_random(seed)) * 2.0 - 1.0;
  if (surface) {
    uint face = uint(emitter_random(seed) * 6.0) % 6u;
    float side = (face & 1u) != 0u ? 1.0 : -1.0;
    uint axis = face >> 1u;
    if (axis == 0u) q.x = side;
    else if (axis == 1u) q.y = side;
    else q.z = side;
  }
  return q;
}

// The moment within the step at which the birth that took `pending` happens, as a fraction of the
// step (0 its start, 1 its end). The step's births (rate-times-delta of them, counted down by the
// pending count) are spread evenly over the step, each at a random moment within its own share:
// a stream leaves the emitter, not one burst at one place and time a step.
float emitter_birth_moment(float rate_times_delta, int pending, inout uint seed) {
  float births = max(floor(rate_times_delta), 1.0);
  float k = births - float(pending);  // 0 for the step's first birth
  return clamp((k + emitter_random(seed)) / births, 0.0, 1.0);
}

// Brings the slot to life at `pos`, `age` seconds old (the part of the step it has lived through;
// the modifiers move it over that part only, prt_step_time), with a life span of `lifetime`
// shortened by up to `randomness` of itself, a fresh per-particle random value and the colour.
void emitter_spawn(inout Particle p, vec3 pos, vec4 color, float lifetime, float randomness, float age,
                   inout uint seed) {
  float span = max(lifetime * (1.0 - clamp(randomness, 0.0, 1.0) * emitter_random(seed)), 0.0);
  p.pos = pos;
  p.state = vec4(max(age, 0.0), span, emitter_random(seed), 1.0);
  prt_set_color(p, color);
}

#endif  // EMITTERS_EMITTER_COMMONS_GLSL
