#version 460
// Geometry stage of the partitioning and voxelization materials: each triangle is projected
// along the axis its normal is most aligned with, so the 256 x 256 rasterisation covers it with
// as many fragments as possible (the usual voxelization projection). Hands the fragment stage
// the world position and the triangle's index (gl_PrimitiveIDIn).
//   "BBoxBuffer"  min and max corner of the grid the triangles are mapped into
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/material_inputs.glsl>

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

layout(location = 0) in vec3 v_world_position[];
// The rest of the vertex stage's outputs, named so that none goes unconsumed.
layout(location = 1) in vec3 v_local_position[];
layout(location = 2) in vec3 v_world_normal[];
layout(location = 3) in vec3 v_local_normal[];
layout(location = 4) in vec2 v_uv0[];
layout(location = 5) in vec4 v_color[];
#ifdef MATERIAL_INDEX_FROM_VERTEX
layout(location = 6) flat in int v_material_index[];
#endif
layout(location = 0) out vec3 g_world_position;
layout(location = 1) flat out uint g_face;

layout(std430) readonly buffer BBoxBuffer { vec4 bbox_min; vec4 bbox_max; } bbox;

void main() {
  vec4 unused = vec4(v_local_position[0] + v_world_normal[0] + v_local_normal[0], 0.0) + v_color[0] + v_uv0[0].xyxy;
#ifdef MATERIAL_INDEX_FROM_VERTEX
  unused.x += float(v_material_index[0]);
#endif
  vec3 a = v_world_position[0], b = v_world_position[1], c = v_world_position[2];
  vec3 n = abs(cross(b - a, c - a));
  vec3 extent = max(bbox.bbox_max.xyz - bbox.bbox_min.xyz, vec3(1e-6));
  for (int i = 0; i < 3; ++i) {
    vec3 g = (v_world_position[i] - bbox.bbox_min.xyz) / extent * 2.0 - 1.0;
    vec2 p = n.x >= n.y && n.x >= n.z ? g.yz : (n.y >= n.z ? g.xz : g.xy);
    g_world_position = v_world_position[i];
    g_face = uint(gl_PrimitiveIDIn);
    gl_Position = vec4(p, 0.5, 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
