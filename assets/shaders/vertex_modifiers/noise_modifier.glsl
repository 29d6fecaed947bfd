// The noise vertex modifier ("vertexmodifiernoisefx"): each vertex moves along its normal
// ("Along Normal") or away from the node's origin ("Radial") by 3D gradient noise of its position,
// in the node's local space ("Relative to Modifier") or the consumer's. The noise n in -1..1 is
// offset by "Noise Base" - 0.5 (so the default 0.5 leaves it centred), taken absolute on request,
// scaled per local axis by "Strength" and weighted by the falloff over the box of half-size
// "Radius" and by the running factor. With the default base the move stays within "Strength".

#ifndef VERTEX_MODIFIERS_NOISE_MODIFIER_GLSL
#define VERTEX_MODIFIERS_NOISE_MODIFIER_GLSL

#include <shaders/vertex_modifiers/commons_vertex_modifiers.glsl>
#include <shaders/modifier_factor/noise_factor_inl.comp>

struct VertexModifierNoiseParams {
  ModifierTransformBlock transforms;  //   0
  vec4 phase;                         // 384  "Noise Phase 3D" xyz, "Noise Phase Time" w
  vec3 noise_scale;                   // 400  "Noise Scale"
  int curve_row;                      // 412  "Falloff Curve" row, -1 linear
  vec3 strength;                      // 416  "Strength"
  int inverse_falloff;                // 428  "Inverse Falloff"
  vec3 position;                      // 432  "Position"
  int relative_to_modifier;           // 444  "Relative to Modifier"
  vec3 radius;                        // 448  "Radius"
  int displacement_mode;              // 460  0 along the normal, 1 radial
  float noise_base;                   // 464  "Noise Base"
  int absolute_noise;                 // 468  "Absolute Noise Value"
  int influence_scope;                // 472  "Influence Scope"
};

void vertex_modifier_noise_apply(VertexModifierNoiseParams params, ModifierFactor mf, inout VertexInput v,
                                 ModifierTransforms cs) {
  mat4 to_local = vm_object_to_local(params.transforms, cs);
  vec3 at = modifier_scope_position(params.influence_scope, v.pos.xyz, cs);
  vec3 local = (to_local * vec4(at, 1.0)).xyz;
  float weight = vm_box_falloff(local, params.radius, params.curve_row, params.inverse_falloff) * mf.factor;
  vec3 domain = params.relative_to_modifier != 0 ? local : at;
  float value = modifier_gradient_noise(domain * params.noise_scale + params.phase.xyz + vec3(params.phase.w));
  value += params.noise_base - 0.5;
  if (params.absolute_noise != 0) value = abs(value);
  vec3 direction = vm_displacement_direction_local(params.displacement_mode, local, mat3(to_local) * v.normal);
  vec3 moved = direction * value * params.strength * weight;
  v.pos.xyz += mat3(vm_local_to_object(params.transforms, cs)) * moved;
}

#endif  // VERTEX_MODIFIERS_NOISE_MODIFIER_GLSL
