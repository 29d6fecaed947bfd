#version 460
// Geometry instancing, first pass: the area table of the source's faces
// (geometry_instancing_areas.glsl) in one workgroup of 64 invocations. Invocation t sums the
// weights of its own contiguous share of the table's runs into a running sum, the 64 shares'
// totals are added up in shared memory, and each invocation then moves its share up by the
// shares before it. A face weighs its area, or 0 below "min face size".
//
// Inputs: the ray-trace partition (partition_common.glsl), "InstancingGeneratorParamsBuffer"
// (the geometry node's block: first object, object count, min face size), and
// "GeometryInstancingParams" (x: the table's capacity in runs).

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#define GEOMETRY_AREAS_ACCESS
#include <shaders/instancing/geometry_instancing_areas.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(std140) uniform InstancingGeneratorParamsBuffer {
  int seed;
  int first_object;
  int object_count;
  float surface_distance;
  float scale_x;
  float scale_y;
  float scale_z;
  int alpha_to_modifier_factor;
  float min_face_size;
} generator;

layout(std140) uniform GeometryInstancingParams { uvec4 capacity; } table;

shared float s_share_total[64];
// Invocation 0's surface table, for the others (the buffer's copy is for the next pass).
shared uint s_first_face[kGeometryAreaMaxSurfaces];
shared uint s_start[kGeometryAreaMaxSurfaces + 1u];
shared uint s_surfaces, s_faces, s_chunk, s_entries;

uint sourceFace(uint k) {
  uint lo = 0u, hi = s_surfaces;
  while (hi - lo > 1u) {
    uint mid = (lo + hi) / 2u;
    if (s_start[mid] <= k) lo = mid;
    else hi = mid;
  }
  return s_first_face[lo] + (k - s_start[lo]);
}

float faceWeight(uint face) {
  float area = raytrace_face_area(face);
  return area >= generator.min_face_size ? area : 0.0;
}

void main() {
  const uint local = gl_LocalInvocationID.x;

  // 1. The source's surfaces and their face ranges.
  if (local == 0u) {
    uint count = uint(clamp(generator.object_count, 0, int(kGeometryAreaMaxSurfaces)));
    uint first = uint(max(generator.first_object, 0));
    uint total = 0u;
    uint n = 0u;
    for (uint s = 0u; s < count && first + s < PARTITION_MAX_SURFACES; ++s) {
      SurfaceLocation location = partition_surfaces[first + s];
      s_first_face[n] = areas.surface_first_face[n] = location.first_face;
      s_start[n] = areas.surface_start[n] = total;
      total += location.face_count;
      ++n;
    }
    s_start[n] = areas.surface_start[n] = total;
    s_surfaces = areas.surface_count = n;
    s_faces = areas.faces = total;
    uint capacity = max(table.capacity.x, 1u);
    s_chunk = areas.chunk = max((total + capacity - 1u) / capacity, 1u);
    s_entries = areas.entries = (total + s_chunk - 1u) / s_chunk;
  }
  barrier();

  // 2. Each invocation's share of the runs, summed as it goes.
  const uint faces = s_faces, chunk = s_chunk, entries = s_entries;
  const uint per = (entries + 63u) / 64u;
  const uint begin = min(local * per, entries), end = min(begin + per, entries);
  float running = 0.0;
  for (uint e = begin; e < end; ++e) {
    for (uint k = e * chunk; k < min(faces, (e + 1u) * chunk); ++k) running += faceWeight(sourceFace(k));
    areas.cdf[e] = running;
  }
  s_share_total[local] = running;
  barrier();

  // 3. The shares before this one, then the total.
  float before = 0.0;
  for (uint t = 0u; t < local; ++t) before += s_share_total[t];
  for (uint e = begin; e < end; ++e) areas.cdf[e] += before;
  if (local == 63u) areas.total = before + running;
}
