// The primitive emitter ("particleemitterprimitivefx"): births in the volume of a sphere or a
// cube, or on its surface ("perimeter only"). The shape is the unit ball or the cube -1..1
// scaled by half the "size", then placed by the node's world matrix (which carries "radius",
// "rotation" and "position"), so the default shape fills the half-unit box of its wireframe.
//
// The slot's dead position and state enter the seed: a slot emitted again starts elsewhere.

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
};

#define PRT_PRIMITIVE_SPHERE 0
#define PRT_PRIMITIVE_CUBE 1

void particle_emitter_primitive_emit(ParticleEmitterPrimitive_Params params, ParticleLifecycleParams lifecycle,
                                     inout Particle p, uint id) {
  uint salt = floatBitsToUint(p.pos.x) ^ emitter_hash(floatBitsToUint(p.pos.y)) ^
              emitter_hash(floatBitsToUint(p.pos.z) ^ floatBitsToUint(p.state.x + p.state.z));
  uint seed = emitter_seed(id, params.seed, salt);
  bool surface = params.perimeter_only != 0;
  vec3 unit = params.primitive >= PRT_PRIMITIVE_CUBE ? emitter_point_in_box(surface, seed)
                                                     : emitter_point_in_sphere(surface, seed);
  vec3 local = unit * params.half_size;
  vec3 world = (params.world * vec4(local, 1.0)).xyz;
  emitter_spawn(p, world, params.color, params.lifetime, params.lifetime_randomness, seed);
}

#endif  // EMITTERS_PRIMITIVE_EMITTER_INL
