// Multiply-add factor: factor = factor * multiply + add.

#ifndef MODIFIER_FACTOR_MUL_ADD_FACTOR_INL
#define MODIFIER_FACTOR_MUL_ADD_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>

struct ModifierFactorMulAdd_Params {
  float multiply;  //  0
  float add;       //  4
};

void modifier_factor_mul_add(ModifierFactorMulAdd_Params params, inout ModifierFactor mf) {
  mf.factor = mf.factor * params.multiply + params.add;
}

#endif  // MODIFIER_FACTOR_MUL_ADD_FACTOR_INL
