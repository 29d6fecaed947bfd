// The kill modifier ("particlemodifierkillfx"): ends live particles whose age lies within "Min
// Lifetime" .. "Max Lifetime" and whose modifier factor reaches the particle's threshold: "Factor
// Base" lowered by up to "Factor Range" (by the particle's own random value), so particles at a
// factor near the base die spread over a small band rather than all at once. Without linked
// factors (factor 1) the defaults end every particle younger than ten seconds.

#ifndef PARTICLES_MODIFIERS_KILL_INL
#define PARTICLES_MODIFIERS_KILL_INL

#include <shaders/particles/modifiers/modifier_commons.glsl>

struct ParticleModifierKill_Params {
  float factor_base;   //  0  "Factor Base"
  float factor_range;  //  4  "Factor Range"
  float min_lifetime;  //  8  "Min Lifetime", seconds of age
  float max_lifetime;  // 12  "Max Lifetime"
};

void particle_modifier_kill(ParticleModifierKill_Params params, ModifierFactor factor, inout Particle p, uint id) {
  float age = p.state.x;
  if (age < params.min_lifetime || age > params.max_lifetime) return;
  float threshold = params.factor_base - max(params.factor_range, 0.0) * p.state.z;
  if (factor.factor >= threshold) prt_kill(p);
}

#endif  // PARTICLES_MODIFIERS_KILL_INL
