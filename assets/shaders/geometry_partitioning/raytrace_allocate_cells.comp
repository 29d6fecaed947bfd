#version 460
// Allocation of the cell lists of the ray-trace partition (layout: partition_common.glsl).
// mainAllocateMemoryForCells: one invocation per block of 4 x 4 x 4 cells (the 16 x 16 x 32
// blocks of mip 2 of "s_grid_marker"; 2 x 2 x 8 groups of 8 x 8 x 4). The heads of every cell are
// 0 (empty) already: the initialisation zeroed them. A block whose mip-2 count is 0 lists no face
// and has nothing to do. Otherwise the block takes the words of all its lists at once from the
// shared allocator ("BucketData".list_allocated): each cell of the block whose marker count n (mip
// 0, written by the counting draw) is above 0 gets n + 1 of them, the first word counting the faces
// appended by the partition draw and the other n holding them, and its head goes to
// "FacesLinkedListTailsBuffer". The mip-2 count is the sum of the block's mip-0 counts, so the
// block's words are that sum plus its occupied cells. A block for which the list buffer has no room
// leaves its cells' heads 0 and counts them in bbox.counts.z. One atomic operation per counter and
// block, not per cell: a cell-per-invocation pass spent its time starting invocations and in
// contended atomics.
//
// Inputs: "s_grid_marker" (usampler3D, all mips, nearest), "BBoxBuffer", "BucketData".
// Outputs: "FacesLinkedListTailsBuffer", "FacesLinkedListBuffer", the counters.

#define PARTITION_BBOX_ACCESS
#define PARTITION_LIST_ACCESS
#define PARTITION_BUCKET_ACCESS
#include <shaders/geometry_partitioning/partition_common.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 4) in;

uniform usampler3D s_grid_marker;

void mainAllocateMemoryForCells() {
  uvec3 block = gl_GlobalInvocationID;
  if (any(greaterThanEqual(block, PARTITION_GRID_DIMS / PARTITION_COARSE_BLOCK))) return;
  uint faces = texelFetch(s_grid_marker, ivec3(block), 2).r;
  if (faces == 0u) return;
  uvec3 first = block * PARTITION_COARSE_BLOCK;
  uint occupied = 0u;
  for (uint k = 0u; k < 64u; ++k) {
    uvec3 c = first + uvec3(k & 3u, (k >> 2) & 3u, k >> 4);
    occupied += texelFetch(s_grid_marker, ivec3(c), 0).r != 0u ? 1u : 0u;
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
