// The noise factor ("modifierfactornoisefx"): 3D gradient noise of the position in the node's
// local space. n = noise(local * domain_scale + domain_offset) lies in 0..1; the node's value is
// value_offset + value_scale * n, combined with the incoming factor by "Modifier Function".

#ifndef MODIFIER_FACTOR_NOISE_FACTOR_INL
#define MODIFIER_FACTOR_NOISE_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>

struct ModifierFactorNoise_Params {
  mat4 local_matrix;    //   0  the consumer's object space to the node's local space
  vec3 domain_scale;    //  64  "Noise Domain Scale"
  int modifier_function;  //  76  "Modifier Function"
  vec3 domain_offset;   //  80  "Noise Domain Offset"
  float value_scale;    //  92  "Noise Value Scale"
  float value_offset;   //  96  "Noise Value Offset"
  int influence_scope;  // 100  "Influence Scope"
};

// The twelve edge directions of a cube, picked by a hash of the lattice point.
const vec3 MODIFIER_NOISE_GRADIENTS[12] = vec3[12](
    vec3(1, 1, 0), vec3(-1, 1, 0), vec3(1, -1, 0), vec3(-1, -1, 0), vec3(1, 0, 1), vec3(-1, 0, 1),
    vec3(1, 0, -1), vec3(-1, 0, -1), vec3(0, 1, 1), vec3(0, -1, 1), vec3(0, 1, -1), vec3(0, -1, -1));

vec3 modifier_noise_gradient(ivec3 cell) {
  uvec3 h = uvec3(cell) * uvec3(1597334677u, 3812015801u, 2798796415u);
  uint n = (h.x ^ h.y ^ h.z) * 747796405u;
  n ^= n >> 16;
  n *= 2246822519u;
  n ^= n >> 13;
  return MODIFIER_NOISE_GRADIENTS[n % 12u];
}

// Gradient noise in -1..1 (a bound the quintic blend of eight dot products keeps).
float modifier_gradient_noise(vec3 p) {
  vec3 fl = floor(p);
  ivec3 i = ivec3(fl);
  vec3 f = p - fl;
  vec3 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  float n000 = dot(modifier_noise_gradient(i + ivec3(0, 0, 0)), f - vec3(0, 0, 0));
  float n100 = dot(modifier_noise_gradient(i + ivec3(1, 0, 0)), f - vec3(1, 0, 0));
  float n010 = dot(modifier_noise_gradient(i + ivec3(0, 1, 0)), f - vec3(0, 1, 0));
  float n110 = dot(modifier_noise_gradient(i + ivec3(1, 1, 0)), f - vec3(1, 1, 0));
  float n001 = dot(modifier_noise_gradient(i + ivec3(0, 0, 1)), f - vec3(0, 0, 1));
  float n101 = dot(modifier_noise_gradient(i + ivec3(1, 0, 1)), f - vec3(1, 0, 1));
  float n011 = dot(modifier_noise_gradient(i + ivec3(0, 1, 1)), f - vec3(0, 1, 1));
  float n111 = dot(modifier_noise_gradient(i + ivec3(1, 1, 1)), f - vec3(1, 1, 1));
  float x00 = mix(n000, n100, u.x), x10 = mix(n010, n110, u.x);
  float x01 = mix(n001, n101, u.x), x11 = mix(n011, n111, u.x);
  return clamp(mix(mix(x00, x10, u.y), mix(x01, x11, u.y), u.z), -1.0, 1.0);
}

void modifier_factor_noise(ModifierFactorNoise_Params params, inout ModifierFactor mf, ModifierTransforms transforms) {
  vec3 position = modifier_scope_position(params.influence_scope, mf.position, transforms);
  vec3 local = (params.local_matrix * vec4(position, 1.0)).xyz;
  float n = 0.5 + 0.5 * modifier_gradient_noise(local * params.domain_scale + params.domain_offset);
  float value = params.value_offset + params.value_scale * n;
  mf.factor = modifier_function_apply(params.modifier_function, mf.factor, value);
}

#endif  // MODIFIER_FACTOR_NOISE_FACTOR_INL
