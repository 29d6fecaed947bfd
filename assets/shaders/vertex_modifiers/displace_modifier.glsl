// The displace vertex modifier ("vertexmodifierdisplacefx"): each vertex moves by "Displacement"
// times "Displacement Factor" plus its normal times "Normal Displacement" (per axis) times
// "Normal Displacement Factor", all times the running factor. "Per Instance" moves in each
// instance's own space, "Global" in the consumer's.

#ifndef VERTEX_MODIFIERS_DISPLACE_MODIFIER_GLSL
#define VERTEX_MODIFIERS_DISPLACE_MODIFIER_GLSL

#include <shaders/materials/commons_modifiers.glsl>

struct VertexModifierDisplaceParams {
  vec3 normal_displacement;          //  0  "Normal Displacement"
  float normal_displacement_factor;  // 12  "Normal Displacement Factor"
  vec3 displacement;                 // 16  "Displacement"
  float displacement_factor;         // 28  "Displacement Factor"
  int influence_scope;               // 32  "Influence Scope"
};

void vertex_modifier_displace_apply(VertexModifierDisplaceParams params, ModifierFactor mf, inout VertexInput v,
                                    ModifierTransforms cs) {
  vec3 constant = params.displacement * params.displacement_factor;
  if (params.influence_scope == INFLUENCE_SCOPE_GLOBAL) constant = inverse(mat3(cs.object)) * constant;
  vec3 along_normal = v.normal * params.normal_displacement * params.normal_displacement_factor;
  v.pos.xyz += (constant + along_normal) * mf.factor;
}

#endif  // VERTEX_MODIFIERS_DISPLACE_MODIFIER_GLSL
