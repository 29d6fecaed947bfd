// The distance plane factor ("modifierfactordistanceplanefx"): the distance of the position to
// the node's local XY plane. The local-space matrix already divides by "Range", so d = 1 is one
// range away. Below the plane (local z < 0) d is 0 unless "Mirror Domain" measures both sides;
// "Repeat Domain" repeats d every range; d is clamped to 0..1 and goes through the falloff curve
// (row -1: the identity); "Inverse Falloff" gives 1 - value.

#ifndef MODIFIER_FACTOR_DISTANCE_PLANE_FACTOR_INL
#define MODIFIER_FACTOR_DISTANCE_PLANE_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>
#include <shaders/materials/commons_curves.glsl>

struct ModifierFactorDistancePlane_Params {
  mat4 local_matrix;    //  0  the consumer's object space to the node's local space
  int curve_row;        // 64  "Falloff Curve" row of the curve atlas, -1 none
  int inverse_falloff;  // 68  "Inverse Falloff"
  int mirror_domain;    // 72  "Mirror Domain"
  int repeat_domain;    // 76  "Repeat Domain"
  int influence_scope;  // 80  "Influence Scope"
  int modifier_function;  // 84  "Modifier Function"
};

void modifier_factor_distance_plane(ModifierFactorDistancePlane_Params params, inout ModifierFactor mf,
                                    ModifierTransforms transforms) {
  vec3 position = modifier_scope_position(params.influence_scope, mf.position, transforms);
  float d = (params.local_matrix * vec4(position, 1.0)).z;
  d = params.mirror_domain != 0 ? abs(d) : max(d, 0.0);
  if (params.repeat_domain != 0) d = fract(d);
  float value = curve_sample(params.curve_row, clamp(d, 0.0, 1.0));
  if (params.inverse_falloff != 0) value = 1.0 - value;
  mf.factor = modifier_function_apply(params.modifier_function, mf.factor, value);
}

#endif  // MODIFIER_FACTOR_DISTANCE_PLANE_FACTOR_INL
