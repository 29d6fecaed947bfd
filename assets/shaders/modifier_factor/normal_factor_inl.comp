// Normal factor: how far the surface normal (vtx_input.normal) faces "Direction": the cosine of
// the angle between them, cut at 0 so that only the facing side reads above 0, or with
// "Wrap Around" taken round the back (0.5 + 0.5 cos: 1 facing, 0.5 side on, 0 facing away). Under
// "Global" the normal is compared in world space (placed by cs_transforms), under "Per Instance"
// as the vertex gives it. A zero normal or direction gives 0. Combined by "Modifier Function".

#ifndef MODIFIER_FACTOR_NORMAL_FACTOR_INL
#define MODIFIER_FACTOR_NORMAL_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>

struct ModifierFactorNormal_Params {
  vec3 direction;         //  0
  int wrap_around;        // 12  1 or 0
  int modifier_function;  // 16
  int influence_scope;    // 20
};

void modifier_factor_normal(ModifierFactorNormal_Params params, inout ModifierFactor mf,
                            ModifierTransforms transforms) {
  vec3 n = vtx_input.normal;
  if (params.influence_scope == INFLUENCE_SCOPE_GLOBAL) {
    mat3 m = mat3(transforms.world) * mat3(transforms.object);
    // Normals follow the inverse transpose; a flattening placement keeps the normal as given.
    if (abs(determinant(m)) > 1e-12) n = transpose(inverse(m)) * n;
  }
  float v = 0.0;
  if (dot(n, n) > 1e-12 && dot(params.direction, params.direction) > 1e-12) {
    float c = dot(normalize(n), normalize(params.direction));
    v = params.wrap_around != 0 ? 0.5 + 0.5 * c : max(c, 0.0);
  }
  mf.factor = modifier_function_apply(params.modifier_function, mf.factor, v);
}

#endif  // MODIFIER_FACTOR_NORMAL_FACTOR_INL
