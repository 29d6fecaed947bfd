// The noise kill ("particlemodifiernoisekillfx"): ends live particles where gradient noise of the
// position (times "noise scale", taken to 0..1) lies below "noise kill range" times the falloff
// weight of the ellipsoid of "Position" and "Radius". A range of 0 kills nothing, a range of 1
// kills every particle at the centre; the noise is fixed in space, so particles die as they drift
// into its low regions.

#ifndef PARTICLES_MODIFIERS_NOISE_KILL_INL
#define PARTICLES_MODIFIERS_NOISE_KILL_INL

#include <shaders/particles/modifiers/modifier_commons.glsl>

struct ParticleModifierNoiseKill_Params {
  vec3 position;           //  0  "Position"
  int falloff;             // 12  "Falloff"
  vec3 radius;             // 16  "Radius"
  int inverse_falloff;     // 28  "Inverse Falloff"
  vec3 noise_scale;        // 32  "noise scale"
  float noise_kill_range;  // 44  "noise kill range"
};

void particle_modifier_noise_kill(ParticleModifierNoiseKill_Params params, inout Particle p, uint id) {
  float weight = prt_volume_weight(params.falloff, params.inverse_falloff, p.pos, params.position, params.radius);
  float threshold = clamp(params.noise_kill_range, 0.0, 1.0) * weight;
  if (threshold <= 0.0) return;
  float n = clamp(0.5 + 0.5 * prt_noise_grad(p.pos * params.noise_scale).x, 0.0, 1.0);
  if (n < threshold || threshold >= 1.0) prt_kill(p);
}

#endif  // PARTICLES_MODIFIERS_NOISE_KILL_INL
