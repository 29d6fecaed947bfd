// The primitive emitter ("particleemitterprimitivefx"): births in the volume of a sphere or a
// cube, or on its surface ("perimeter only"). The shape is the unit ball or the cube -1..1
// scaled by half the "size", then placed by the node's world matrix (which carries "radius",
// "rotation" and "position"), so the default shape fills the half-unit box of its wireframe.
//
// A birth's numbers come from its place among the step's births, the step's show time and the
// "seed", not from the slot it lands in: which dead slot takes which birth follows the order in
// which the invocations reach the pending count, and the picture must not depend on that.
//
// Births are spread over the step (emitter_birth_moment): one born at moment t of the step starts
// from the shape placed by the world matrix interpolated between the previous step's and this
// one's, and is as old as the rest of the step, so a moving emitter leaves a stream along its
// path and the modifiers move each birth over its own part of the step.

#ifndef EMITTERS_PRIMITIVE_EMITTER_INL
#define EMITTERS_PRIMITIVE_EMITTER_INL

#include <shaders/emitters/emitter_commons.glsl>

struct ParticleEmitterPrimitive_Params {
  mat4 world;                 //   0  the node's world matrix
  vec4 color;                 //  64  "color"
  vec3 half_size;             //  80  "size" / 2
  int perimeter_only;         //  92  "perimeter only"
  int primitive;              //  96  0 sphere, 1 cube
  float lifetime;             // 100  "lifetime"
  float lifetime_randomness;  // 104  "lifetime randomness"
  float rate_times_delta;     // 108  particles this upload asked for (as a float)
  float seed;                 // 112  "seed"
  int pending;                // 116  particles still to emit (decremented by every dead slot)
  mat4 previous_world;        // 128  the world matrix of the previous step (the same on the first)
  float time;                 // 192  the step's show time
};

#define PRT_PRIMITIVE_SPHERE 0
#define PRT_PRIMITIVE_CUBE 1

void particle_emitter_primitive_emit(ParticleEmitterPrimitive_Params params, ParticleLifecycleParams lifecycle,
                                     inout Particle p, uint id, int pending) {
  float births = max(floor(params.rate_times_delta), 1.0);
  uint birth = uint(max(births - float(pending), 0.0));  // 0 for the step's first
  uint seed = emitter_seed(birth, params.seed, floatBitsToUint(params.time));
  bool surface = params.perimeter_only != 0;
  vec3 unit = params.primitive >= PRT_PRIMITIVE_CUBE ? emitter_point_in_box(surface, seed)
                                                     : emitter_point_in_sphere(surface, seed);
  vec3 local = unit * params.half_size;
  float moment = emitter_birth_moment(params.rate_times_delta, pending, seed);
  vec3 before = (params.previous_world * vec4(local, 1.0)).xyz;
  vec3 now = (params.world * vec4(local, 1.0)).xyz;
  float age = (1.0 - moment) * lifecycle.time_step;
  emitter_spawn(p, mix(before, now, moment), params.color, params.lifetime, params.lifetime_randomness, age, seed);
}

#endif  // EMITTERS_PRIMITIVE_EMITTER_INL
