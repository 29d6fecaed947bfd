// Helpers shared by the instance modifiers (included by their files, not by the programs): the
// instance's basis and position, the random draws of the randomizers and the mixing modes. The
// instance's colour, hash and card are the program's variables of instance_commons.glsl.

#ifndef INSTANCE_MODIFIERS_INSTANCE_MODIFIER_COMMONS_GLSL
#define INSTANCE_MODIFIERS_INSTANCE_MODIFIER_COMMONS_GLSL

#include <shaders/instance_modifiers/instance_commons.glsl>

// "Mixing Mode" option indices.
#define INSTANCE_MIX_OVERRIDE 0
#define INSTANCE_MIX_MODULATE 1
#define INSTANCE_MIX_ADD 2

// "Randomization Input" option indices.
#define INSTANCE_RANDOM_ID 0
#define INSTANCE_RANDOM_POSITION 1
#define INSTANCE_RANDOM_SPAWN_HASH 2
#define INSTANCE_RANDOM_NONE 3

// The 3 x 3 part as a matrix whose columns are the instance's axes (rotation times scale).
mat3 instance_basis(InstanceRecord r) { return transpose(mat3(r.m0.xyz, r.m1.xyz, r.m2.xyz)); }

void instance_set_basis(inout InstanceRecord r, mat3 basis) {
  mat3 rows = transpose(basis);
  r.m0.xyz = rows[0];
  r.m1.xyz = rows[1];
  r.m2.xyz = rows[2];
}

void instance_set_position(inout InstanceRecord r, vec3 p) {
  r.m0.w = p.x;
  r.m1.w = p.y;
  r.m2.w = p.z;
}

// Axis k of the basis with unit length; the k-th unit vector when the axis has collapsed.
vec3 instance_unit_axis(mat3 basis, int k) {
  vec3 axis = basis[k];
  float len = length(axis);
  if (len > 1e-20) return axis / len;
  vec3 unit = vec3(0.0);
  unit[k] = 1.0;
  return unit;
}

// Rotation by Euler angles in radians: about X first, then Y, then Z.
mat3 instance_euler_rotation(vec3 a) {
  float cx = cos(a.x), sx = sin(a.x);
  float cy = cos(a.y), sy = sin(a.y);
  float cz = cos(a.z), sz = sin(a.z);
  mat3 rx = mat3(1.0, 0.0, 0.0, 0.0, cx, sx, 0.0, -sx, cx);
  mat3 ry = mat3(cy, 0.0, -sy, 0.0, 1.0, 0.0, sy, 0.0, cy);
  mat3 rz = mat3(cz, sz, 0.0, -sz, cz, 0.0, 0.0, 0.0, 1.0);
  return rz * ry * rx;
}

// A well-mixed 32-bit hash (the PCG output permutation of one LCG step).
uint instance_hash_mix(uint v) {
  uint state = v * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

// The seed of an instance's random draws: its index, its position (the same place gives the same
// draws whatever the order) or the generator's spawn hash. "None" gives no seed (draws are 0).
uint instance_random_seed(int input_kind, InstanceRecord r, uint index) {
  if (input_kind == INSTANCE_RANDOM_POSITION) {
    // + 0.0 turns -0 into 0, so both give the same seed.
    uvec3 bits = floatBitsToUint(instance_position(r) + vec3(0.0));
    return instance_hash_mix(bits.x ^ instance_hash_mix(bits.y ^ instance_hash_mix(bits.z)));
  }
  if (input_kind == INSTANCE_RANDOM_SPAWN_HASH) return instance_hash_mix(instance_hash);
  return instance_hash_mix(index);
}

// Independent draws in 0..1 (1 excluded) from one seed, one stream per purpose.
float instance_random01(uint seed, uint stream) {
  return float(instance_hash_mix(seed ^ instance_hash_mix(stream + 0x9E3779B9u)) >> 8u) * (1.0 / 16777216.0);
}

vec3 instance_random3(uint seed, uint stream) {
  return vec3(instance_random01(seed, 3u * stream), instance_random01(seed, 3u * stream + 1u),
              instance_random01(seed, 3u * stream + 2u));
}

// Moves, turns and scales the instance by drawn values, weighted by w (0 leaves it as it was, 1
// applies the values in full). Offsets add to the position, or replace it; rotation and scale
// apply within the instance's own frame, or replace its rotation and scale.
void instance_randomize_transform(inout InstanceRecord r, float w, vec3 offset, vec3 angles, vec3 scale,
                                  bool replace_position, bool replace_rotation_scale) {
  vec3 p = instance_position(r);
  instance_set_position(r, replace_position ? mix(p, offset, w) : p + offset * w);
  mat3 basis = instance_basis(r);
  if (replace_rotation_scale) {
    mat3 target = instance_euler_rotation(angles) * mat3(scale.x, 0.0, 0.0, 0.0, scale.y, 0.0, 0.0, 0.0, scale.z);
    for (int k = 0; k < 3; ++k) basis[k] = mix(basis[k], target[k], w);
  } else {
    vec3 s = mix(vec3(1.0), scale, w);
    basis = basis * instance_euler_rotation(angles * w) * mat3(s.x, 0.0, 0.0, 0.0, s.y, 0.0, 0.0, 0.0, s.z);
  }
  instance_set_basis(r, basis);
}

#endif  // INSTANCE_MODIFIERS_INSTANCE_MODIFIER_COMMONS_GLSL
