// The face unwrap modifiers of the separate node ("geometryseparatefx"). The node's geometry gives
// every triangle three vertices of its own and stores its face value in "VTXTweenIdx": the ring
// (steps over shared edges from a seed triangle) in bits 2 and up, and in bits 0 and 1 the entry
// edge through which the ring search reached it (0: corner 0 to 1, 1: corner 1 to 2, 2: corner
// 2 to 0). Seeds hold the value 2 exactly.
//
// Unfolding: the faces of ring d turn while the unwrap factor runs from spacing x (d - 1) to
// spacing x (d - 1) + 1, so ring 1 opens first and each later ring "Unwrap Spacing" after the one
// before (0: all together); faces of ring 0 that are not seeds (the first faces of separated
// pieces) open with ring 1. A face turns about its entry edge by a quarter turn times its
// progress, outwards (its far corner moves along the vertex normal), and its extent across the
// edge is scaled from 1 towards "Face Stretching" as it opens. Seeds never turn. The factor handed
// to the vertex modifier scales the progress (1 unless a factor before it changes it).
//
// The face values are read by vertex index in the surface materials' vertex stage; elsewhere (and
// for a geometry without "VTXTweenIdx") every face reads as value 0.

#ifndef VERTEX_MODIFIERS_FACE_UNWRAP_MODIFIER_GLSL
#define VERTEX_MODIFIERS_FACE_UNWRAP_MODIFIER_GLSL

#include <shaders/materials/commons_modifiers.glsl>

struct VertexModifierFaceUnwrapParams {
  float unwrap_factor;    //  0  "Unwrap Factor"
  float face_stretching;  //  4  "Face Stretching"
  float unwrap_spacing;   //  8  "Unwrap Spacing"
  float reserved;         // 12
};

struct ModifierFactorFaceUnwrapFaceIdxParams {
  int modifier_function;  //  0  "Modifier Function" of the face index factor
};

struct ModifierFactorFaceUnwrapFactorParams {
  int modifier_function;  //  0  "Modifier Function" of the unwrap factor
  float unwrap_factor;    //  4  "Unwrap Factor"
  float unwrap_spacing;   //  8  "Unwrap Spacing"
};

#define FACE_UNWRAP_SEED 2u

#ifdef MATERIALS_SURFACE_VERTEX_GLSL
#define FACE_UNWRAP_HAS_FACES 1
layout(std430) readonly buffer VTXTweenIdx { uint vtx_tween_idx[]; };

uint face_unwrap_value(uint vertex) {
  return vertex < uint(vtx_tween_idx.length()) ? vtx_tween_idx[vertex] : 0u;
}
vec3 face_unwrap_corner(uint vertex) {
  return vec3(vtx_coords[3u * vertex], vtx_coords[3u * vertex + 1u], vtx_coords[3u * vertex + 2u]);
}
#else
uint face_unwrap_value(uint vertex) { return 0u; }
#endif

// How far the face has opened: 0 closed, 1 open; seeds count as open from the start.
float face_unwrap_progress(uint value, float factor, float spacing) {
  if (value == FACE_UNWRAP_SEED) return 1.0;
  float ring = float(max(value >> 2u, 1u));
  return clamp(factor - spacing * (ring - 1.0), 0.0, 1.0);
}

// v turned about the unit axis k by a radians.
vec3 face_unwrap_rotate(vec3 v, vec3 k, float a) {
  float c = cos(a), s = sin(a);
  return v * c + cross(k, v) * s + k * dot(k, v) * (1.0 - c);
}

void vertex_modifier_face_unwrap_apply(VertexModifierFaceUnwrapParams params, ModifierFactor factor,
                                       inout VertexInput v) {
#ifdef FACE_UNWRAP_HAS_FACES
  uint vertex = SYS_VertexIndex;
  uint value = face_unwrap_value(vertex);
  if (value == FACE_UNWRAP_SEED) return;
  float t = face_unwrap_progress(value, params.unwrap_factor, params.unwrap_spacing) * factor.factor;
  uint base = vertex - vertex % 3u;
  uint edge = min(value & 3u, 2u);
  vec3 a = face_unwrap_corner(base + edge);
  vec3 b = face_unwrap_corner(base + (edge + 1u) % 3u);
  vec3 c = face_unwrap_corner(base + (edge + 2u) % 3u);
  vec3 axis = b - a;
  float axis_length = length(axis);
  if (axis_length < 1e-8) return;
  axis /= axis_length;
  vec3 face_normal = cross(b - a, c - a);
  vec3 outward = length(v.normal) > 1e-6 ? v.normal : face_normal;
  float side = dot(cross(axis, c - a), outward) >= 0.0 ? 1.0 : -1.0;
  float angle = side * t * 1.5707963;
  vec3 p = v.pos.xyz - a;
  vec3 along = axis * dot(p, axis);
  vec3 across = (p - along) * mix(1.0, params.face_stretching, t);
  v.pos.xyz = a + face_unwrap_rotate(along + across, axis, angle);
  v.normal = face_unwrap_rotate(v.normal, axis, angle);
#endif
}

// The factor becomes the face's ring (its distance from the seeds), combined by the function.
void modifier_factor_face_unwrap_face_idx(ModifierFactorFaceUnwrapFaceIdxParams params, inout ModifierFactor factor) {
#ifdef FACE_UNWRAP_HAS_FACES
  uint value = face_unwrap_value(SYS_VertexIndex);
#else
  uint value = 0u;
#endif
  factor.factor = modifier_function_apply(params.modifier_function, factor.factor, float(value >> 2u));
}

// The factor becomes how far the face has opened (0 to 1), combined by the function.
void modifier_factor_face_unwrap_factor(ModifierFactorFaceUnwrapFactorParams params, inout ModifierFactor factor) {
#ifdef FACE_UNWRAP_HAS_FACES
  uint value = face_unwrap_value(SYS_VertexIndex);
#else
  uint value = 0u;
#endif
  float progress = face_unwrap_progress(value, params.unwrap_factor, params.unwrap_spacing);
  factor.factor = modifier_function_apply(params.modifier_function, factor.factor, progress);
}

#endif  // VERTEX_MODIFIERS_FACE_UNWRAP_MODIFIER_GLSL
