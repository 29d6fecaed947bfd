#version 460
// Fragment stage of the ray-trace partition draws (partition_geometry.gsh projects each face,
// one pixel per grid cell; layout: partition_common.glsl). A fragment is one cell column of the
// projection; the face's plane gives the depth range it spans over that column (clamped to the
// face's own depth range), and each cell of that range is tested exactly (triangle against the
// closed cell box, widened by 1e-4 cell). For every cell the face overlaps:
//   PARTITION_RAYTRACE_COUNTING_PASS  count it: "imGridMarkers0" (mip 0 of "GridMarkers", one
//                                     texel per cell) and "imGridMarkers2" (mip 2, one texel per
//                                     4 x 4 x 4 block) are raised by one
//   otherwise                         append the face to the cell's list ("FacesLinkedListTails"
//                                     head, "FacesLinkedListBuffer"), never past the cell's count
// A face belongs once to each cell: columns are distinct per fragment and the depth cells are
// distinct within a column. Writes no colour (the target has no attachments).
#define PARTITION_LIST_ACCESS
#include <shaders/materials/commons.glsl>
#include <shaders/geometry_partitioning/partition_common.glsl>

layout(location = 0) in vec2 g_column;
layout(location = 1) flat in uint g_face;
layout(location = 2) flat in vec3 g_a;
layout(location = 3) flat in vec3 g_b;
layout(location = 4) flat in vec3 g_c;
layout(location = 5) flat in uint g_axis;

layout(r32ui) uniform uimage3D imGridMarkers0;
#ifdef PARTITION_RAYTRACE_COUNTING_PASS
layout(r32ui) uniform uimage3D imGridMarkers2;
#endif

// Grid cell of a (u, v, depth) cell of the projection along `axis`.
uvec3 cellFromProjected(uvec3 p, uint axis) { return axis == 0u ? p.zxy : (axis == 1u ? p.xzy : p.xyz); }

void main() {
  if (g_face == 0xFFFFFFFFu) return;  // no such face; reads the input in every pass
  uvec3 dims = bbox.grid_dims.xyz;
  uvec3 projectedDims = g_axis == 0u ? dims.yzx : (g_axis == 1u ? dims.xzy : dims.xyz);
  vec2 column = floor(g_column);
  if (any(lessThan(column, vec2(0.0))) || any(greaterThanEqual(column, vec2(projectedDims.xy)))) return;

  // Depth of the face's plane at the column's four corners.
  vec3 n = cross(g_b - g_a, g_c - g_a);
  if (abs(n.z) <= 1e-20) return;
  vec2 slope = -n.xy / n.z;
  float d00 = g_a.z + dot(slope, column - g_a.xy);
  float dMin = d00 + min(slope.x, 0.0) + min(slope.y, 0.0);
  float dMax = d00 + max(slope.x, 0.0) + max(slope.y, 0.0);
  dMin = max(dMin, min(min(g_a.z, g_b.z), g_c.z));
  dMax = min(dMax, max(max(g_a.z, g_b.z), g_c.z));
  // Cells touched within the margin count too (a face on a cell wall belongs to both sides).
  const float margin = 1e-4;
  int first = clamp(int(floor(dMin - margin)), 0, int(projectedDims.z) - 1);
  int last = clamp(int(floor(dMax + margin)), 0, int(projectedDims.z) - 1);
  // Depth moves at most one cell per pixel on each axis: three cells, four at a boundary.
  last = min(last, first + 3);

  for (int d = first; d <= last; ++d) {
    vec3 center = vec3(column + 0.5, float(d) + 0.5);
    if (!partitionTriangleOverlapsBox(center, vec3(0.5 + margin), g_a, g_b, g_c)) continue;
    uvec3 cell = cellFromProjected(uvec3(uvec2(column), uint(d)), g_axis);
#ifdef PARTITION_RAYTRACE_COUNTING_PASS
    imageAtomicAdd(imGridMarkers0, ivec3(cell), 1u);
    imageAtomicAdd(imGridMarkers2, ivec3(cell / PARTITION_COARSE_BLOCK), 1u);
#else
    uint head = partitionCellHead(partitionCellIndex(cell));
    if (head == 0u) continue;
    uint count = imageLoad(imGridMarkers0, ivec3(cell)).r;
    uint k = atomicAdd(partition_list[head], 1u);
    if (k < count) partition_list[head + 1u + k] = g_face;
#endif
  }
}
