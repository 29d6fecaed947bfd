// Wrap factor: the factor wrapped into [min, max) (bounds given either way round); an empty range
// gives its one value.

#ifndef MODIFIER_FACTOR_WRAP_FACTOR_INL
#define MODIFIER_FACTOR_WRAP_FACTOR_INL

#include <shaders/modifier_factor/value_factor_commons.glsl>

struct ModifierFactorWrap_Params {
  float min_value;  //  0
  float max_value;  //  4
};

void modifier_factor_wrap(ModifierFactorWrap_Params params, inout ModifierFactor mf) {
  float lo = min(params.min_value, params.max_value);
  float width = abs(params.max_value - params.min_value);
  mf.factor = width < 1e-6 ? lo : lo + modifier_value_mod(mf.factor - lo, width);
}

#endif  // MODIFIER_FACTOR_WRAP_FACTOR_INL
