// What the GPU instance generators (geometry, image, light) share: the instance set they write,
// the count they run over, the variables the spliced modifier snippets read and write, and the
// store that places one instance.
//
//   "InstanceParamsBuffer"        16 bytes: requested count, 3, 0, placed count (word 3 is
//                                 counted here by atomic, one per placed instance)
//   "InstanceTransformBuffer"     48 bytes per instance: rows m0, m1, m2 of a 3 x 4 matrix
//   "InstanceColorBuffer"         8 bytes per instance: four halves, rgba
//   "InstanceHashBuffer"          4 bytes per instance: the spawn hash
//   "InstanceFlipbookCardBuffer"  4 bytes per instance: the flipbook card
//   "ProcessInstanceModifiersParamsBuffer"  4 bytes: the instance count; invocations at or past
//                                 it are idle
//
// The instance's variables and its store are those of instance_commons.glsl. A program includes
// this file, declares its own generator block, runs 64 invocations per workgroup and, per
// invocation below the count:
//   generatorBegin(index, seed) -> places `instance` -> instance_modifier_begin() (the factor at
//   the instance's position) -> the pre-spawn "#inline" -> generatorSpawns() -> the post-spawn
//   "#inline" -> generatorStore().
// Instances are stored compacted: the n-th placed one goes to slot n (atomic order), so
// consumers draw slots 0 .. placed - 1. `id` stays the generator's own index, so a modifier that
// hashes it gives an instance the same look in every frame whatever slot it lands in.

#ifndef INSTANCING_GENERATOR_COMMON_GLSL
#define INSTANCING_GENERATOR_COMMON_GLSL

#include <shaders/instance_modifiers/instance_commons.glsl>

layout(std430) buffer InstanceParamsBuffer {
  uint requested;
  uint stride;
  uint reserved;
  uint placed;
} instance_params;

layout(std140) uniform ProcessInstanceModifiersParamsBuffer { uint instance_count; } process_params;

// A well-mixed 32-bit hash (the PCG output permutation of one LCG step).
uint generatorHash(uint v) {
  uint state = v * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

// A number in [0, 1) from its top 24 bits.
float generatorHash01(uint v) { return float(generatorHash(v) >> 8u) * (1.0 / 16777216.0); }

// Starts instance `index`: identity placement at the origin, white, its spawn hash from (index,
// seed), card 0.
void generatorBegin(uint index, uint seed) {
  id = index;
  instance.m0 = vec4(1.0, 0.0, 0.0, 0.0);
  instance.m1 = vec4(0.0, 1.0, 0.0, 0.0);
  instance.m2 = vec4(0.0, 0.0, 1.0, 0.0);
  instance_color = vec4(1.0);
  instance_hash = generatorHash(index ^ generatorHash(seed));
  instance_flipbook_card = 0u;
}

// Sets the placement from three axes and a position (the axes are the matrix's columns).
void generatorSetPlacement(vec3 x, vec3 y, vec3 z, vec3 position) {
  instance.m0 = vec4(x.x, y.x, z.x, position.x);
  instance.m1 = vec4(x.y, y.y, z.y, position.y);
  instance.m2 = vec4(x.z, y.z, z.z, position.z);
}

void generatorSetColor(vec4 color) { instance_color = color; }

// The spawn factors' verdict: a factor of 1 or more always spawns, 0 or less never, values
// between spawn that share of the instances (by the spawn hash).
bool generatorSpawns() {
  if (modifier_factor.factor >= 1.0) return true;
  return float(instance_hash >> 8u) * (1.0 / 16777216.0) < modifier_factor.factor;
}

// Counts the instance into word 3 and stores it at the slot that count gave.
void generatorStore() { instance_store(atomicAdd(instance_params.placed, 1u)); }

#endif  // INSTANCING_GENERATOR_COMMON_GLSL
