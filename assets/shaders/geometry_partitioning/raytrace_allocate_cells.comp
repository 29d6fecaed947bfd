#version 460
// Allocation of the cell lists of the ray-trace partition (layout: partition_common.glsl).
// mainAllocateMemoryForCells: one invocation per block of 4 x 4 x 4 cells that the counting
// listed ("PartitionBlockBuffer"; 64 a group, dispatched indirectly from the list), so the work
// follows the occupied part of the grid and every invocation of a group has a block to allocate.
// The heads of every cell are 0 (empty) already: the step cleared them. The block takes the words
// of all its lists at once from the shared allocator ("BucketData".list_allocated): each cell of
// the block whose marker count n (mip 0 of "s_grid_marker", written by the counting) is above 0
// gets n + 1 of them, the first word counting the faces appended by the partition and the other n
// holding them, and its head goes to "FacesLinkedListTailsBuffer". A block for which the list
// buffer has no room leaves its cells' heads 0 and counts them in bbox.counts.z. One atomic
// operation per counter and block, not per cell: a cell-per-invocation pass spent its time
// starting invocations and in contended atomics.
//
// Inputs: "PartitionBlockBuffer", "s_grid_marker" (usampler3D, mip 0, nearest), "BBoxBuffer",
// "BucketData".
// Outputs: "FacesLinkedListTailsBuffer", "FacesLinkedListBuffer", the counters.

#define PARTITION_BBOX_ACCESS
#define PARTITION_LIST_ACCESS
#define PARTITION_BUCKET_ACCESS
#define PARTITION_BLOCK_LIST
#include <shaders/geometry_partitioning/partition_common.glsl>

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

uniform usampler3D s_grid_marker;

void mainAllocateMemoryForCells() {
  uint listed = gl_GlobalInvocationID.x;
  if (listed >= min(partition_blocks.dispatch.w, uint(partition_blocks.blocks.length()))) return;
  uvec3 first = partitionBlockCoords(partition_blocks.blocks[listed]) * PARTITION_COARSE_BLOCK;
  uint faces = 0u, occupied = 0u;
  for (uint k = 0u; k < 64u; ++k) {
    uvec3 c = first + uvec3(k & 3u, (k >> 2) & 3u, k >> 4);
    uint n = texelFetch(s_grid_marker, ivec3(c), 0).r;
    faces += n;
    occupied += n != 0u ? 1u : 0u;
  }
  uint words = faces + occupied;
  uint head = atomicAdd(bucket.list_allocated, words);
  if (head + words > uint(partition_list.length())) {
    atomicAdd(bucket.cells_dropped, occupied);
    atomicAdd(bbox.counts.z, occupied);
    return;
  }
  for (uint k = 0u; k < 64u; ++k) {
    uvec3 c = first + uvec3(k & 3u, (k >> 2) & 3u, k >> 4);
    uint n = texelFetch(s_grid_marker, ivec3(c), 0).r;
    uint cell = c.x + PARTITION_GRID_DIMS.x * (c.y + PARTITION_GRID_DIMS.y * c.z);
    if (n != 0u && cell < uint(partition_heads.length())) {
      partition_list[head] = 0u;
      partition_heads[cell] = head;
    }
    head += n != 0u ? n + 1u : 0u;
  }
  atomicAdd(bucket.cells_occupied, occupied);
  atomicAdd(bbox.stats.z, occupied);
  atomicMax(bbox.counts.y, head);
}
