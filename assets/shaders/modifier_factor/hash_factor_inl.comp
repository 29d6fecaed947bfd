// Hash factor: the instance id factor's formula with the index replaced by a hash of it in 0..1:
// v = ((hash01(id) * multiplier) mod range) + base, combined by "Modifier Function". Neighbouring
// indices give unrelated values; the same index always gives the same value.

#ifndef MODIFIER_FACTOR_HASH_FACTOR_INL
#define MODIFIER_FACTOR_HASH_FACTOR_INL

#include <shaders/modifier_factor/value_factor_commons.glsl>

struct ModifierFactorHash_Params {
  int modifier_function;  //  0
  float multiplier;       //  4
  float range;            //  8
  float base;             // 12
};

void modifier_factor_hash(ModifierFactorHash_Params params, inout ModifierFactor mf) {
  float h = modifier_value_hash01(uint(id));
  float v = modifier_value_mod(h * params.multiplier, params.range) + params.base;
  mf.factor = modifier_function_apply(params.modifier_function, mf.factor, v);
}

#endif  // MODIFIER_FACTOR_HASH_FACTOR_INL
