#version 460
// Trace-bounce instancing: one invocation per source instance, 64 per workgroup. Source instance
// s (below the source's placed count) starts a ray at its position along its y axis, both
// carried by the node's world matrix, and walks the ray-trace partition's grid:
//   - each hit places an instance at the hit point: its y axis the face normal turned towards
//     the ray's origin, its x axis along the face, every axis as long as the source instance's;
//     its colour the hit face's diffuse material colour;
//   - the ray continues from there, mirrored about the normal, for up to B bounces, B = the
//     reserved count / the source count;
//   - a ray that leaves the grid ends.
// At most the reserved count is placed (bounded_store.glsl); the placed instances are compacted,
// in no particular order between sources. Cells whose marker count (mip 0 of s_grid_marker) is 0
// are skipped without reading their lists; an empty partition (no faces) places nothing.
//
// "InstancingTraceBouncesParamsBuffer" (68 bytes): the world matrix (row-major), the source count
// (at least 1). The source set is bound with the prefix "Source".

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/materials/commons.glsl>
#include <shaders/instancing/generator_common.glsl>
#include <shaders/instancing/bounded_store.glsl>
#include <shaders/geometry_partitioning/partition_common.glsl>

layout(std140, row_major) uniform InstancingTraceBouncesParamsBuffer {
  mat4 world;
  int source_count;
} bounces;

layout(std430) readonly buffer SourceInstanceTransformBuffer { InstanceRecord source_transforms[]; };
layout(std430) readonly buffer SourceInstanceParamsBuffer {
  uint requested;
  uint stride;
  uint reserved;
  uint placed;
} source_params;

uniform usampler3D s_grid_marker;

const float kStartOffset = 1e-3;  // off the surface a bounce starts from
const float kFar = 1e30;

// The nearest face along the ray past tMin: its index and distance.
bool traceNearest(vec3 origin, vec3 direction, out uint face, out float t) {
  face = 0xFFFFFFFFu;
  t = kFar;
  PartitionWalk w;
  if (!partitionWalkBegin(w, origin, direction, 0.0, kFar)) return false;
  bool found = false;
  do {
    if (texelFetch(s_grid_marker, w.cell, 0).r != 0u) {
      uint head = partitionCellHead(w.cell_index);
      uint n = partitionCellFaceCount(head);
      for (uint k = 0u; k < n; ++k) {
        uint f = partitionCellFace(head, k);
        uvec3 v = partitionFaceVertices(f);
        float tf;
        vec2 b;
        if (partitionIntersectTriangle(origin, direction, partitionVertexPosition(v.x), partitionVertexPosition(v.y),
                                       partitionVertexPosition(v.z), tf, b) &&
            tf > 0.0 && tf < t) {
          t = tf;
          face = f;
          found = true;
        }
      }
    }
    // A hit inside this cell's span cannot be beaten by a later cell.
    if (found && t <= w.t_exit) break;
  } while (partitionWalkNext(w, t));
  return found;
}

void main() {
  const uint s = gl_GlobalInvocationID.x;
  const uint sources = uint(max(bounces.source_count, 1));
  if (s >= sources || s >= source_params.placed) return;
  if (partitionFaceTotal() == 0u || any(equal(bbox.grid_dims.xyz, uvec3(0u)))) return;
  const uint bounceCount = max(process_params.instance_count / sources, 1u);

  // 1. The ray of source instance s, in the node's world.
  const InstanceRecord record = source_transforms[s];
  const mat3 axes = mat3(bounces.world) * transpose(mat3(record.m0.xyz, record.m1.xyz, record.m2.xyz));
  vec3 origin = (bounces.world * vec4(instance_position(record), 1.0)).xyz;
  vec3 direction = axes[1];
  if (!(dot(direction, direction) > 0.0)) return;
  direction = normalize(direction);
  const vec3 scale = vec3(length(axes[0]), length(axes[1]), length(axes[2]));

  // 2. Its bounces.
  for (uint k = 0u; k < bounceCount; ++k) {
    uint face;
    float t;
    if (!traceNearest(origin, direction, face, t)) break;
    vec3 a, b, c;
    uvec3 v = partitionFaceVertices(face);
    a = partitionVertexPosition(v.x);
    b = partitionVertexPosition(v.y);
    c = partitionVertexPosition(v.z);
    vec3 normal = normalize(cross(b - a, c - a));
    if (dot(normal, direction) > 0.0) normal = -normal;
    const vec3 hit = origin + direction * t;
    vec3 edge = b - a;
    vec3 tangent = edge - normal * dot(edge, normal);
    tangent = dot(tangent, tangent) > 0.0 ? normalize(tangent) : vec3(1.0, 0.0, 0.0);
    const vec3 bitangent = cross(tangent, normal);

    generatorBegin(s * bounceCount + k, 0u);
    generatorSetPlacement(tangent * scale.x, normal * scale.y, bitangent * scale.z, hit);
    generatorSetColor(vec4(materials[partitionFaceMaterial(face)].diffuse, 1.0));
    instance_modifier_begin();
    if (!generatorStoreBounded()) return;

    direction = reflect(direction, normal);
    origin = hit + normal * kStartOffset;
  }
}
