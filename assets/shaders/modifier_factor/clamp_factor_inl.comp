// Clamp factor: the factor kept at or above the lower bound and at or below the upper bound, each
// bound applied only when enabled. With both enabled and crossed, the upper bound wins.

#ifndef MODIFIER_FACTOR_CLAMP_FACTOR_INL
#define MODIFIER_FACTOR_CLAMP_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>

struct ModifierFactorClamp_Params {
  float lower_bound;         //  0
  float upper_bound;         //  4
  int lower_bound_enabled;   //  8  1 or 0
  int upper_bound_enabled;   // 12  1 or 0
};

void modifier_factor_clamp(ModifierFactorClamp_Params params, inout ModifierFactor mf) {
  float f = mf.factor;
  if (params.lower_bound_enabled != 0) f = max(f, params.lower_bound);
  if (params.upper_bound_enabled != 0) f = min(f, params.upper_bound);
  mf.factor = f;
}

#endif  // MODIFIER_FACTOR_CLAMP_FACTOR_INL
