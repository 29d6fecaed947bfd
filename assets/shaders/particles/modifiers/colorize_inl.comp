// The colorize modifier ("particlemodifiercolorizefx"): sets the colour of live particles. A
// target colour is "Color" times the gradient (when one is named, gradient_row >= 0) at a
// position x chosen by "Operation Mode":
//   Instance Based        the particle's own random value
//   Noise Based           gradient noise of the position, every step
//   Noise Based On Spawn  the same, only in the step the particle is born in (age 0), so it
//                         keeps the colour it was born with
//   All                   the particle's life fraction (age / life span), so it runs through
//                         the gradient as it ages
// "Randomness" moves x toward the particle's random value by that share and, without a
// gradient, darkens the colour by up to that share per particle. The colour becomes
// mix(previous, target, "Blend From Previous" x modifier factor).

#ifndef PARTICLES_MODIFIERS_COLORIZE_INL
#define PARTICLES_MODIFIERS_COLORIZE_INL

#include <shaders/materials/commons_gradients.glsl>
#include <shaders/particles/modifiers/modifier_commons.glsl>

struct ParticleModifierColorize_Params {
  int operation_mode;  //  0  "Operation Mode"
  int gradient_row;    //  4  gradient-atlas row of "Color Gradient", -1 none
  float randomness;    //  8  "Randomness"
  float blend;         // 12  "Blend From Previous"
  vec4 color;          // 16  "Color"
};

#define PRT_COLORIZE_INSTANCE 0
#define PRT_COLORIZE_NOISE 1
#define PRT_COLORIZE_NOISE_ON_SPAWN 2
#define PRT_COLORIZE_ALL 3

void particle_modifier_colorize(ParticleModifierColorize_Params params, ModifierFactor factor, inout Particle p,
                                uint id) {
  int mode = params.operation_mode;
  if (mode == PRT_COLORIZE_NOISE_ON_SPAWN && p.state.x > 0.0) return;
  float own = p.state.z;
  float x = own;
  if (mode == PRT_COLORIZE_NOISE || mode == PRT_COLORIZE_NOISE_ON_SPAWN)
    x = 0.5 + 0.5 * prt_noise_grad(p.pos).x;
  else if (mode == PRT_COLORIZE_ALL)
    x = p.state.y > 0.0 ? p.state.x / p.state.y : 0.0;
  float randomness = clamp(params.randomness, 0.0, 1.0);
  x = mix(x, own, randomness);
  vec4 target = params.color;
  if (params.gradient_row >= 0)
    target *= gradient_sample(params.gradient_row, x);
  else
    target.rgb *= 1.0 - randomness * prt_hash01(floatBitsToUint(own) ^ 0x9E3779B9u);
  float amount = clamp(params.blend * factor.factor, 0.0, 1.0);
  prt_set_color(p, mix(prt_color(p.state), target, amount));
}

#endif  // PARTICLES_MODIFIERS_COLORIZE_INL
