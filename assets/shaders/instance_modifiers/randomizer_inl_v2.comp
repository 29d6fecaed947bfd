// Instance randomizer V2: an offset, a rotation and a scale per instance, each
// base * base factor + range * range factor * u with u in 0..1 drawn per instance and purpose
// from the "Randomization Input" ("None" draws 0: the bases alone), applied weighted by the
// incoming factor (0 leaves the instance as it was).

#ifndef INSTANCE_MODIFIERS_RANDOMIZER_INL_V2
#define INSTANCE_MODIFIERS_RANDOMIZER_INL_V2

#include <shaders/instance_modifiers/instance_modifier_commons.glsl>

struct InstanceModifierRandomizerV2_Params {
  int replace_rotation_scale;   //   0
  int reserved;                 //   4
  int replace_position;         //   8
  int randomization_input;      //  12
  vec3 position_base;           //  16
  float position_base_factor;   //  28
  vec3 position_range;          //  32
  float position_range_factor;  //  44
  vec3 rotation_base;           //  48 radians
  float rotation_base_factor;   //  60
  vec3 rotation_range;          //  64 radians
  float rotation_range_factor;  //  76
  vec3 scale_base;              //  80
  float scale_base_factor;      //  92
  vec3 scale_range;             //  96
  float scale_range_factor;     // 108
};

void instance_modifier_randomizer_v2(InstanceModifierRandomizerV2_Params params, ModifierFactor mf,
                                     inout InstanceRecord instance, uint index) {
  bool none = params.randomization_input == INSTANCE_RANDOM_NONE;
  uint seed = instance_random_seed(params.randomization_input, instance, index);
  vec3 up = none ? vec3(0.0) : instance_random3(seed, 0u);
  vec3 ur = none ? vec3(0.0) : instance_random3(seed, 1u);
  vec3 us = none ? vec3(0.0) : instance_random3(seed, 2u);
  vec3 offset = params.position_base * params.position_base_factor + params.position_range * params.position_range_factor * up;
  vec3 angles = params.rotation_base * params.rotation_base_factor + params.rotation_range * params.rotation_range_factor * ur;
  vec3 scale = params.scale_base * params.scale_base_factor + params.scale_range * params.scale_range_factor * us;
  instance_randomize_transform(instance, mf.factor, offset, angles, scale, params.replace_position != 0,
                               params.replace_rotation_scale != 0);
}

#endif  // INSTANCE_MODIFIERS_RANDOMIZER_INL_V2
