#version 460
// Fragment stage of the ray-trace partitioning materials. Provisional: the full technique comes
// with the ray tracer. Each fragment of a projected triangle marks the grid cell it falls in:
// PARTITION_RAYTRACE_COUNTING_PASS counts the faces per cell ("BucketData"); otherwise the face
// is linked into the cell's list ("FacesLinkedListBuffer", "FacesLinkedListTailsBuffer").
#include <shaders/materials/commons.glsl>

layout(location = 0) in vec3 g_world_position;
layout(location = 1) flat in uint g_face;

layout(std430) readonly buffer BBoxBuffer { vec4 bbox_min; vec4 bbox_max; } bbox;
layout(std430) buffer BucketData { uint bucket_counts[]; };
layout(std430) buffer FacesLinkedListBuffer { uvec2 face_links[]; };
layout(std430) buffer FacesLinkedListTailsBuffer { uint list_tails[]; };

const uint kCells = 64u;

void main() {
  vec3 extent = max(bbox.bbox_max.xyz - bbox.bbox_min.xyz, vec3(1e-6));
  uvec3 c = uvec3(clamp((g_world_position - bbox.bbox_min.xyz) / extent, 0.0, 0.999999) * float(kCells));
  uint cell = c.x + kCells * (c.y + kCells * c.z);
#ifdef PARTITION_RAYTRACE_COUNTING_PASS
  atomicAdd(bucket_counts[cell], 1u);
#else
  uint slot = atomicAdd(list_tails[0], 1u) + 1u;
  if (slot < uint(face_links.length())) {
    uint previous = atomicExchange(bucket_counts[cell], slot);
    face_links[slot] = uvec2(g_face, previous);
  }
#endif
}
