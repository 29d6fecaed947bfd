#version 460
// Allocation of the cell lists of the ray-trace partition (layout: partition_common.glsl).
// mainAllocateMemoryForCells: one invocation per grid cell (16 x 16 x 16 groups of 4 x 4 x 8
// cover the 64 x 64 x 128 cells; groups as large as the initialisation's, since the work of a
// cell is a single read for most of them and the cost is in starting groups). A cell whose marker count n (mip 0 of "s_grid_marker", written
// by the counting draw) is above 0 takes n + 1 words of "FacesLinkedListBuffer" from the shared
// allocator ("BucketData".list_allocated): the first word counts the faces appended by the
// partition draw, the other n hold them; its head goes to "FacesLinkedListTailsBuffer". A cell
// for which the list buffer has no room keeps head 0 (empty) and is counted in bbox.counts.z.
//
// Inputs: "s_grid_marker" (usampler3D, all mips, nearest), "BBoxBuffer", "BucketData".
// Outputs: "FacesLinkedListTailsBuffer", "FacesLinkedListBuffer", the counters.

#define PARTITION_BBOX_ACCESS
#define PARTITION_LIST_ACCESS
#define PARTITION_BUCKET_ACCESS
#include <shaders/geometry_partitioning/partition_common.glsl>

layout(local_size_x = 4, local_size_y = 4, local_size_z = 8) in;

uniform usampler3D s_grid_marker;

void mainAllocateMemoryForCells() {
  uvec3 c = gl_GlobalInvocationID;
  if (any(greaterThanEqual(c, PARTITION_GRID_DIMS))) return;
  uint n = texelFetch(s_grid_marker, ivec3(c), 0).r;
  if (n == 0u) return;
  uint cell = c.x + PARTITION_GRID_DIMS.x * (c.y + PARTITION_GRID_DIMS.y * c.z);
  if (cell >= uint(partition_heads.length())) return;
  uint head = atomicAdd(bucket.list_allocated, n + 1u);
  if (head + n + 1u > uint(partition_list.length())) {
    partition_heads[cell] = 0u;
    atomicAdd(bucket.cells_dropped, 1u);
    atomicAdd(bbox.counts.z, 1u);
    return;
  }
  partition_list[head] = 0u;
  partition_heads[cell] = head;
  atomicAdd(bucket.cells_occupied, 1u);
  atomicAdd(bbox.stats.z, 1u);
  atomicMax(bbox.counts.y, head + n + 1u);
}
