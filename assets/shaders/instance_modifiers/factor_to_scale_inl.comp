// Factor to scale: "Scale" times the incoming factor becomes the length of the instance's axes
// ("Override": rotation kept, scale replaced), multiplies them ("Modulate") or is added to their
// lengths ("Add"). A collapsed axis takes its unit direction.

#ifndef INSTANCE_MODIFIERS_FACTOR_TO_SCALE_INL
#define INSTANCE_MODIFIERS_FACTOR_TO_SCALE_INL

#include <shaders/instance_modifiers/instance_modifier_commons.glsl>

struct InstanceModifierFactorToScale_Params {
  vec3 scale;       //  0
  int mixing_mode;  // 12
};

void instance_modifier_factor_to_scale(InstanceModifierFactorToScale_Params params, ModifierFactor mf,
                                       inout InstanceRecord instance) {
  vec3 s = params.scale * mf.factor;
  mat3 basis = instance_basis(instance);
  for (int k = 0; k < 3; ++k) {
    if (params.mixing_mode == INSTANCE_MIX_MODULATE)
      basis[k] *= s[k];
    else if (params.mixing_mode == INSTANCE_MIX_ADD)
      basis[k] = instance_unit_axis(basis, k) * (length(basis[k]) + s[k]);
    else
      basis[k] = instance_unit_axis(basis, k) * s[k];
  }
  instance_set_basis(instance, basis);
}

#endif  // INSTANCE_MODIFIERS_FACTOR_TO_SCALE_INL
