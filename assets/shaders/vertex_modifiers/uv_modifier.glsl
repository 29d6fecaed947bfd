// The UV vertex modifier ("vertexmodifieruvfx"): the texture coordinates uv0 of the vertex, or,
// with "Override Original", coordinates made from its position, go through the node's UV matrix
// (rotation, shift in the fourth column, scale):  uv0 = (uv_matrix * vec4(uv, 0, 1)).xy.
//
// Override modes, from the vertex position p in the consumer's local space:
//   0 "X-Y Plane"  (p.x, p.y)     1 "Y-Z Plane"  (p.y, p.z)     2 "X-Z Plane"  (p.x, p.z)
//   3 "Radial"     (the angle about y in turns, 0.5 at +x and growing towards +z, and p.y)

#ifndef VERTEX_MODIFIERS_UV_MODIFIER_GLSL
#define VERTEX_MODIFIERS_UV_MODIFIER_GLSL

#include <shaders/materials/commons_modifiers.glsl>

struct VertexModifierUVParams {
  mat4 uv_matrix;          //  0  row by row
  int override_original;   // 64  "Override Original"
  int override_mode;       // 68  "Override Mode"
};

vec2 vertex_modifier_uv_source(VertexModifierUVParams params, VertexInput v) {
  if (params.override_original == 0) return v.uv0;
  vec3 p = v.pos.xyz;
  if (params.override_mode == 1) return p.yz;
  if (params.override_mode == 2) return p.xz;
  if (params.override_mode == 3) return vec2(atan(p.z, p.x) * (0.5 / 3.14159265) + 0.5, p.y);
  return p.xy;
}

void vertex_modifier_uv_apply(VertexModifierUVParams params, inout VertexInput v) {
  v.uv0 = (params.uv_matrix * vec4(vertex_modifier_uv_source(params, v), 0.0, 1.0)).xy;
}

#endif  // VERTEX_MODIFIERS_UV_MODIFIER_GLSL
