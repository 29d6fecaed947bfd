// The distance radial factor ("modifierfactordistanceradialfx"): the ellipsoid distance of the
// position from the node's centre. The local-space matrix already divides by "Radius" per axis,
// so d = 1 is on the ellipsoid. "Repeat Domain X/Y/Z" repeat the local space along that axis in
// cells of one diameter (-1..1) around the centre; d is clamped to 0..1 and goes through the
// falloff curve (row -1: the identity); "Inverse Falloff" gives 1 - value.

#ifndef MODIFIER_FACTOR_DISTANCE_RADIAL_FACTOR_INL
#define MODIFIER_FACTOR_DISTANCE_RADIAL_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>
#include <shaders/materials/commons_curves.glsl>

struct ModifierFactorDistanceRadial_Params {
  mat4 local_matrix;    //  0  the consumer's object space to the node's local space
  int curve_row;        // 64  "Falloff Curve" row of the curve atlas, -1 none
  int inverse_falloff;  // 68  "Inverse Falloff"
  int repeat_x;         // 72  "Repeat Domain X"
  int repeat_y;         // 76  "Repeat Domain Y"
  int repeat_z;         // 80  "Repeat Domain Z"
  int influence_scope;  // 84  "Influence Scope"
  int modifier_function;  // 88  "Modifier Function"
};

void modifier_factor_distance_radial(ModifierFactorDistanceRadial_Params params, inout ModifierFactor mf,
                                     ModifierTransforms transforms) {
  vec3 position = modifier_scope_position(params.influence_scope, mf.position, transforms);
  vec3 local = (params.local_matrix * vec4(position, 1.0)).xyz;
  bvec3 repeat_axes = bvec3(params.repeat_x != 0, params.repeat_y != 0, params.repeat_z != 0);
  vec3 cell = local - 2.0 * floor(local * 0.5 + 0.5);
  local = mix(local, cell, vec3(repeat_axes));
  float value = curve_sample(params.curve_row, clamp(length(local), 0.0, 1.0));
  if (params.inverse_falloff != 0) value = 1.0 - value;
  mf.factor = modifier_function_apply(params.modifier_function, mf.factor, value);
}

#endif  // MODIFIER_FACTOR_DISTANCE_RADIAL_FACTOR_INL
