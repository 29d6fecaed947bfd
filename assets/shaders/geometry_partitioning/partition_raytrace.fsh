#version 460
// Fragment stage of the ray-trace partition draws (partition_geometry.gsh projects each face,
// one pixel per grid cell; layout: partition_common.glsl). A fragment is one cell column of the
// projection; the face's plane gives the depth range it spans over that column (clamped to the
// face's own depth range), and each cell of that range is tested exactly (triangle against the
// closed cell box, widened by 1e-4 cell). For every cell the face overlaps:
//   PARTITION_RAYTRACE_COUNTING_PASS  count it: "imGridMarkers0" (mip 0 of "GridMarkers", one
//                                     texel per cell) and "imGridMarkers2" (mip 2, one texel per
//                                     4 x 4 x 4 block) are raised by one, and a block
//                                     raised from 0 is listed ("PartitionBlockBuffer")
//   otherwise                         append the face to the cell's list ("FacesLinkedListTails"
//                                     head, "FacesLinkedListBuffer"), never past the cell's count
// A face belongs once to each cell: columns are distinct per fragment and the depth cells are
// distinct within a column. Writes no colour (the target has no attachments).
#define PARTITION_LIST_ACCESS
#ifdef PARTITION_RAYTRACE_COUNTING_PASS
#define PARTITION_BLOCK_LIST
#endif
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

void main() {
  if (g_face == 0xFFFFFFFFu) return;  // no such face; reads the input in every pass
  uvec3 projectedDims = partitionProjectToAxis(bbox.grid_dims.xyz, g_axis);
  vec2 column = floor(g_column);
  if (any(lessThan(column, vec2(0.0))) || any(greaterThanEqual(column, vec2(projectedDims.xy)))) return;
  int first, last;
  if (!partitionColumnDepths(column, g_a, g_b, g_c, projectedDims.z, first, last)) return;

  for (int d = first; d <= last; ++d) {
    if (!partitionTriangleOverlapsBox(partitionColumnCellCentre(column, d), vec3(0.5 + PARTITION_CELL_MARGIN), g_a,
                                      g_b, g_c))
      continue;
    uvec3 cell = partitionCellFromProjected(uvec3(uvec2(column), uint(d)), g_axis);
#ifdef PARTITION_RAYTRACE_COUNTING_PASS
    imageAtomicAdd(imGridMarkers0, ivec3(cell), 1u);
    uvec3 block = cell / PARTITION_COARSE_BLOCK;
    if (imageAtomicAdd(imGridMarkers2, ivec3(block), 1u) == 0u) partitionListBlock(block);
#else
    uint head = partitionCellHead(partitionCellIndex(cell));
    if (head == 0u) continue;
    uint count = imageLoad(imGridMarkers0, ivec3(cell)).r;
    uint k = atomicAdd(partition_list[head], 1u);
    if (k < count) partition_list[head + 1u + k] = g_face;
#endif
  }
}
