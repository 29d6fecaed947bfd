// Instance id factor: v = ((id * multiplier) mod range) + base, combined with the incoming factor
// by "Modifier Function". `id` is the consumer's index of what is being shaded (the instance, or
// the particle's slot); a range of 0 leaves the product unwrapped.

#ifndef MODIFIER_FACTOR_INSTANCE_ID_FACTOR_INL
#define MODIFIER_FACTOR_INSTANCE_ID_FACTOR_INL

#include <shaders/modifier_factor/value_factor_commons.glsl>

struct ModifierFactorInstanceID_Params {
  int modifier_function;  //  0
  float multiplier;       //  4
  float range;            //  8
  float base;             // 12
};

void modifier_factor_instance_id(ModifierFactorInstanceID_Params params, inout ModifierFactor mf) {
  float v = modifier_value_mod(float(id) * params.multiplier, params.range) + params.base;
  mf.factor = modifier_function_apply(params.modifier_function, mf.factor, v);
}

#endif  // MODIFIER_FACTOR_INSTANCE_ID_FACTOR_INL
