// The curl modifier ("particlemodifiercurlfx"): moves live particles along the curl of a noise
// potential, a divergence-free field, so they stream and eddy without bunching up. The potential's
// three components are gradient noise of the position times "noise scale" (offset per
// component); the field drifts with each particle's age at "noise speed". The velocity is the
// curl (taken in noise space, so its size does not shrink with the scale) times "strength" per
// axis, times the falloff weight of the ellipsoid of the node's world position and "Radius",
// times the modifier factor.

#ifndef PARTICLES_MODIFIERS_CURL_INL
#define PARTICLES_MODIFIERS_CURL_INL

#include <shaders/particles/modifiers/modifier_commons.glsl>

struct ParticleModifierCurl_Params {
  vec3 position;        //  0  world position of the node
  int falloff;          // 12  "Falloff"
  vec3 radius;          // 16  "Radius"
  int inverse_falloff;  // 28  "Inverse Falloff"
  vec3 strength;        // 32  "strength"
  float noise_speed;    // 44  "noise speed"
  vec3 noise_scale;     // 48  "noise scale"
  float time_step;      // 60  the frame's delta
};

// The curl of the potential (n(q), n(q + o1), n(q + o2)) at q.
vec3 prt_curl_noise(vec3 q) {
  vec3 dx = prt_noise_grad(q).yzw;
  vec3 dy = prt_noise_grad(q + vec3(31.416, -47.853, 12.793)).yzw;
  vec3 dz = prt_noise_grad(q + vec3(-93.989, 67.345, 54.256)).yzw;
  return vec3(dz.y - dy.z, dx.z - dz.x, dy.x - dx.y);
}

void particle_modifier_curl(ParticleModifierCurl_Params params, ParticleLifecycleParams lifecycle,
                            ModifierFactor factor, inout Particle p, uint id) {
  float weight = prt_volume_weight(params.falloff, params.inverse_falloff, p.pos, params.position, params.radius);
  if (weight <= 0.0) return;
  vec3 q = p.pos * params.noise_scale + vec3(p.state.x * params.noise_speed);
  p.pos += prt_curl_noise(q) * params.strength * (prt_step_time(lifecycle, p) * weight * factor.factor);
}

#endif  // PARTICLES_MODIFIERS_CURL_INL
