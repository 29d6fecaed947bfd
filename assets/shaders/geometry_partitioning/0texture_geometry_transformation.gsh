#version 460
// Geometry stage of a material's geometry-pass program (GEOMETRY_PASS): the object is drawn as
// points, one per vertex and instance, and this stage writes each transformed vertex into the
// ray tracer's shared geometry instead of rasterising anything.
//
//   "TransformGeometryParamsBuffer"  (inline) x, y, z: floats per position, normal and uv;
//                                    region offsets of normals and uvs (in floats); the index of
//                                    the object's first surface
//   "TransformedDataLocationBuffer"  per submitted surface, the first vertex the object's
//                                    transformed vertices take
//   "TransformedDataGeometryBuffer"  positions (world space), octahedral normals, uvs
//   "GeometryInformationBuffer"      the vertex count, so instance i starts at i x count
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(points) in;
layout(points, max_vertices = 1) out;

layout(location = 0) in vec3 v_world_position[];
layout(location = 1) in vec3 v_local_position[];
layout(location = 2) in vec3 v_world_normal[];
layout(location = 3) in vec3 v_local_normal[];
layout(location = 4) in vec2 v_uv0[];
layout(location = 5) in vec4 v_color[];
#ifdef MATERIAL_INFINITE_PLANE
layout(location = 7) noperspective in vec4 v_ray_near[];
layout(location = 8) noperspective in vec4 v_ray_far[];
#endif
layout(location = 9) flat in uint v_vertex_id[];

layout(std140) uniform TransformGeometryParamsBuffer {
  ivec4 layout_counts;  // floats per position, normal, uv
  int normal_offset;    // float offset of the normals region
  int uv_offset;        // float offset of the uv region
  ivec2 reserved0;
  int first_surface;
  int surface_in_object;
  int voxelize;
  int reflect;
  int material_index;
  ivec2 reserved1;
  int has_normals;
} geometry_params;

layout(std430) readonly buffer TransformedDataLocationBuffer { uint first_vertex[]; };
layout(std430) writeonly buffer TransformedDataGeometryBuffer { float transformed[]; };

void main() {
  // Every input the vertex stage writes is named here, so none goes unconsumed.
  vec4 unusedColor = v_color[0];
#ifdef MATERIAL_INFINITE_PLANE
  vec4 unusedRay = v_ray_near[0] + v_ray_far[0];
#endif
  vec3 unusedLocal = v_local_position[0] + v_local_normal[0];
  uint v = v_vertex_id[0] + first_vertex[max(geometry_params.first_surface, 0)];
  uint p = v * 3u;
  transformed[p + 0u] = v_world_position[0].x;
  transformed[p + 1u] = v_world_position[0].y;
  transformed[p + 2u] = v_world_position[0].z;
  vec3 n = normalize(v_world_normal[0]);
  n /= max(abs(n.x) + abs(n.y) + abs(n.z), 1e-20);
  vec2 e = n.z >= 0.0 ? n.xy : octWrap(n.xy);
  uint q = uint(geometry_params.normal_offset) + v * 2u;
  transformed[q + 0u] = e.x;
  transformed[q + 1u] = e.y;
  uint u = uint(geometry_params.uv_offset) + v * 2u;
  transformed[u + 0u] = v_uv0[0].x;
  transformed[u + 1u] = v_uv0[0].y;
}
