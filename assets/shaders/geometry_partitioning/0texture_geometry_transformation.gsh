#version 460
// Geometry stage of a material's geometry-pass program (GEOMETRY_PASS): the object is drawn as
// points, one per vertex and instance, and this stage writes each transformed vertex into the
// ray tracer's shared geometry instead of rasterising anything (layout: partition_common.glsl).
//
//   "TransformGeometryParamsBuffer"  3, 2, 2, 0: floats per position, normal and uv; the float
//                                    offsets of the normal and uv regions (30,000,000 and
//                                    50,000,000 at full size: 3 and 5 times the vertex capacity);
//                                    first_surface: the submission slot of the object's first
//                                    surface; the object starts where the slot before ends
//   "TransformedDataLocationBuffer"  the slots (partitionSlotStart)
//   "TransformedDataGeometryBuffer"  positions (world space), octahedral normals, uvs
// The vertex stage hands v_vertex_id = instance x vertex count + vertex. Vertices past the
// capacity are not written (the prolog of the surfaces counts them as dropped).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#define PARTITION_TRANSFORM_PARAMS 1
#define PARTITION_GEOMETRY_ACCESS
#include <shaders/geometry_partitioning/partition_common.glsl>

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

void main() {
  // Every input the vertex stage writes is named here, so none goes unconsumed.
  vec4 unusedColor = v_color[0];
#ifdef MATERIAL_INFINITE_PLANE
  vec4 unusedRay = v_ray_near[0] + v_ray_far[0];
#endif
  vec3 unusedLocal = v_local_position[0] + v_local_normal[0];
  uint s = uint(max(params.first_surface, 0));
  if (s >= PARTITION_MAX_SURFACES) return;
  uint capacity = uint(params.normals_offset) / 3u;
  uint v = partitionSlotStart(s).x + v_vertex_id[0];
  if (v >= capacity) return;
  partition_vertices[3u * v] = v_world_position[0].x;
  partition_vertices[3u * v + 1u] = v_world_position[0].y;
  partition_vertices[3u * v + 2u] = v_world_position[0].z;
  vec3 n = v_world_normal[0];
  vec2 e = partitionEncodeNormal(dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0));
  uint q = uint(params.normals_offset) + 2u * v;
  partition_vertices[q] = e.x;
  partition_vertices[q + 1u] = e.y;
  uint u = uint(params.uv_offset) + 2u * v;
  partition_vertices[u] = v_uv0[0].x;
  partition_vertices[u + 1u] = v_uv0[0].y;
}
