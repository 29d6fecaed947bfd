// Instance randomizer: draws an offset, a rotation, a scale (and a gradient colour) per instance
// and applies them weighted by a falloff around "Position" times the incoming factor.
//
// Each value is base + range * u * randomness, u in 0..1 drawn per instance and purpose from the
// "Randomization Input" (index, position or spawn hash), so with a randomness of 1 it lies between
// base and base + range; randomness 0 gives the base for every instance. The falloff weight is
// 1 at "Position", falling linearly to 0 at the ellipsoid of half-axes "Falloff Radius" / 2
// (stored halved), through the falloff curve; "Inverse Falloff" turns it around.

#ifndef INSTANCE_MODIFIERS_RANDOMIZER_INL
#define INSTANCE_MODIFIERS_RANDOMIZER_INL

#include <shaders/instance_modifiers/instance_modifier_commons.glsl>
#include <shaders/materials/commons_curves.glsl>
#include <shaders/materials/commons_gradients.glsl>

struct InstanceModifierRandomizer_Params {
  vec3 position;                //   0
  int curve_row;                //  12
  vec3 falloff_half;            //  16
  int inverse_falloff;          //  28
  vec3 position_base;           //  32
  int reserved;                 //  44
  vec3 position_range;          //  48
  int replace_rotation_scale;   //  60
  vec3 rotation_base;           //  64 radians
  int replace_position;         //  76
  vec3 rotation_range;          //  80 radians
  int randomization_input;      //  92
  vec3 scale_base;              //  96
  int gradient_row;             // 108 -1: no gradient
  vec3 scale_range;             // 112
  float randomness;             // 124
};

float instance_randomizer_falloff(InstanceModifierRandomizer_Params params, vec3 p) {
  vec3 half_axes = max(abs(params.falloff_half), vec3(1e-6));
  float w = 1.0 - clamp(length((p - params.position) / half_axes), 0.0, 1.0);
  if (params.inverse_falloff != 0) w = 1.0 - w;
  return curve_sample(params.curve_row, w);
}

void instance_modifier_randomizer(InstanceModifierRandomizer_Params params, ModifierFactor mf,
                                  inout InstanceRecord instance, uint index) {
  float w = instance_randomizer_falloff(params, instance_position(instance)) * mf.factor;
  uint seed = instance_random_seed(params.randomization_input, instance, index);
  float amount = params.randomness;
  vec3 offset = params.position_base + params.position_range * instance_random3(seed, 0u) * amount;
  vec3 angles = params.rotation_base + params.rotation_range * instance_random3(seed, 1u) * amount;
  vec3 scale = params.scale_base + params.scale_range * instance_random3(seed, 2u) * amount;
  instance_randomize_transform(instance, w, offset, angles, scale, params.replace_position != 0,
                               params.replace_rotation_scale != 0);
  if (params.gradient_row >= 0) {
    vec4 c = gradient_sample(params.gradient_row, instance_random01(seed, 9u));
    instance_color.rgb = mix(instance_color.rgb, c.rgb, clamp(w, 0.0, 1.0));
  }
}

#endif  // INSTANCE_MODIFIERS_RANDOMIZER_INL
