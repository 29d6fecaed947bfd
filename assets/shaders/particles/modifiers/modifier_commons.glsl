// What the particle modifiers share: a seeded hash, the falloff of a spatial modifier's volume
// and 3D gradient noise with its derivative (for the noise kill and the curl field).
//
//   prt_hash, prt_hash01 ......... well-mixed 32-bit hash and a number in [0, 1) from it
//   prt_falloff_shape ............ Linear, Quadratic, Smoothstep of t in 0..1
//   prt_volume_weight ............ 1 at a volume's centre, 0 on and outside its ellipsoid
//   prt_noise_grad ............... gradient noise in -1..1 (x) and its derivative (yzw)

#ifndef PARTICLES_MODIFIERS_MODIFIER_COMMONS_GLSL
#define PARTICLES_MODIFIERS_MODIFIER_COMMONS_GLSL

#include <shaders/particles/particle_color.glsl>

// "Falloff" option indices.
#define PRT_FALLOFF_LINEAR 0
#define PRT_FALLOFF_QUADRATIC 1
#define PRT_FALLOFF_SMOOTHSTEP 2

// The PCG output permutation of one LCG step.
uint prt_hash(uint v) {
  uint state = v * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

float prt_hash01(uint v) { return float(prt_hash(v) >> 8u) * (1.0 / 16777216.0); }

float prt_falloff_shape(int mode, float t) {
  t = clamp(t, 0.0, 1.0);
  if (mode == PRT_FALLOFF_QUADRATIC) return t * t;
  if (mode == PRT_FALLOFF_SMOOTHSTEP) return t * t * (3.0 - 2.0 * t);
  return t;
}

// The ellipsoid distance of `pos` from `center` in units of `radius` (a zero radius component
// counts as a tiny one, so the volume is flat there rather than undefined).
float prt_volume_distance(vec3 pos, vec3 center, vec3 radius) {
  vec3 r = max(abs(radius), vec3(1e-6));
  return length((pos - center) / r);
}

// 1 at the centre falling to 0 at the ellipsoid by the falloff shape; "Inverse Falloff" turns it
// round, so the modifier acts fully outside the volume and not at its centre.
float prt_volume_weight(int mode, int inverse_falloff, vec3 pos, vec3 center, vec3 radius) {
  float w = prt_falloff_shape(mode, 1.0 - prt_volume_distance(pos, center, radius));
  return inverse_falloff != 0 ? 1.0 - w : w;
}

// A pseudo-random gradient per lattice point, each component from ten bits of a hash of the
// point, in -1..1. Arithmetic only: a table indexed per invocation costs lavapipe a copy of the
// table per invocation.
vec3 prt_noise_gradient(ivec3 cell) {
  uvec3 c = uvec3(cell) * uvec3(1597334677u, 3812015801u, 2798796415u);
  uint h = prt_hash(c.x ^ c.y ^ c.z);
  return vec3(uvec3(h, h >> 10u, h >> 20u) & 1023u) * (2.0 / 1023.0) - 1.0;
}

// Gradient noise with the quintic blend, x the value, yzw its derivative in p.
vec4 prt_noise_grad(vec3 p) {
  vec3 fl = floor(p);
  ivec3 i = ivec3(fl);
  vec3 f = p - fl;
  vec3 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  vec3 du = 30.0 * f * f * (f * (f - 2.0) + 1.0);
  vec3 ga = prt_noise_gradient(i + ivec3(0, 0, 0)), gb = prt_noise_gradient(i + ivec3(1, 0, 0));
  vec3 gc = prt_noise_gradient(i + ivec3(0, 1, 0)), gd = prt_noise_gradient(i + ivec3(1, 1, 0));
  vec3 ge = prt_noise_gradient(i + ivec3(0, 0, 1)), gf = prt_noise_gradient(i + ivec3(1, 0, 1));
  vec3 gg = prt_noise_gradient(i + ivec3(0, 1, 1)), gh = prt_noise_gradient(i + ivec3(1, 1, 1));
  float va = dot(ga, f - vec3(0, 0, 0)), vb = dot(gb, f - vec3(1, 0, 0));
  float vc = dot(gc, f - vec3(0, 1, 0)), vd = dot(gd, f - vec3(1, 1, 0));
  float ve = dot(ge, f - vec3(0, 0, 1)), vf = dot(gf, f - vec3(1, 0, 1));
  float vg = dot(gg, f - vec3(0, 1, 1)), vh = dot(gh, f - vec3(1, 1, 1));
  float k1 = vb - va, k2 = vc - va, k3 = ve - va;
  float k4 = va - vb - vc + vd, k5 = va - vc - ve + vg, k6 = va - vb - ve + vf;
  float k7 = -va + vb + vc - vd + ve - vf - vg + vh;
  float value = va + u.x * k1 + u.y * k2 + u.z * k3 + u.x * u.y * k4 + u.y * u.z * k5 + u.z * u.x * k6 +
                u.x * u.y * u.z * k7;
  vec3 grad = ga + u.x * (gb - ga) + u.y * (gc - ga) + u.z * (ge - ga) + u.x * u.y * (ga - gb - gc + gd) +
              u.y * u.z * (ga - gc - ge + gg) + u.z * u.x * (ga - gb - ge + gf) +
              u.x * u.y * u.z * (-ga + gb + gc - gd + ge - gf - gg + gh) +
              du * (vec3(k1, k2, k3) + u.yzx * vec3(k4, k5, k6) + u.zxy * vec3(k6, k4, k5) + u.yzx * u.zxy * k7);
  return vec4(value, grad);
}

#endif  // PARTICLES_MODIFIERS_MODIFIER_COMMONS_GLSL
