// Factor to colour: the incoming factor picks a colour (the gradient at the factor, or "Color"
// times the factor) that replaces, multiplies or adds to the instance's colour ("Mixing Mode").
// Alpha is left alone.

#ifndef INSTANCE_MODIFIERS_FACTOR_TO_COLOR_INL
#define INSTANCE_MODIFIERS_FACTOR_TO_COLOR_INL

#include <shaders/instance_modifiers/instance_modifier_commons.glsl>
#include <shaders/materials/commons_gradients.glsl>

struct InstanceModifierFactorToColor_Params {
  vec3 color;        //  0
  int use_gradient;  // 12 0 when the gradient is missing
  int gradient_row;  // 16 -1: no gradient
  int mixing_mode;   // 20
};

void instance_modifier_factor_to_color(InstanceModifierFactorToColor_Params params, ModifierFactor mf,
                                       inout InstanceRecord instance) {
  vec3 c = (params.use_gradient != 0 && params.gradient_row >= 0) ? gradient_sample(params.gradient_row, mf.factor).rgb
                                                                   : params.color * mf.factor;
  if (params.mixing_mode == INSTANCE_MIX_MODULATE)
    instance_color.rgb *= c;
  else if (params.mixing_mode == INSTANCE_MIX_ADD)
    instance_color.rgb += c;
  else
    instance_color.rgb = c;
}

#endif  // INSTANCE_MODIFIERS_FACTOR_TO_COLOR_INL
