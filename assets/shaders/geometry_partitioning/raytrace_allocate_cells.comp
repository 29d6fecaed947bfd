#version 460
// The grid's blocks of the ray-trace partition (layout: partition_common.glsl), visited through
// the list of occupied blocks ("PartitionBlockBuffer"): one work group of 64 per listed block of
// 4 x 4 x 4 cells, one invocation per cell, dispatched indirectly from the list's count. Work
// follows the occupied part of the grid, not its size, and every invocation does the same work.
//
//   mainClearListedBlocks       before the frame's grid is started: the blocks the last
//                               partition listed get their markers (mip 0 per cell, mip 2 per
//                               block) and their cells' heads back to 0. Every other cell of the
//                               grid is 0 already, so the whole grid is as if cleared.
//   mainAllocateMemoryForCells  after the counting: each cell whose marker count n (mip 0 of
//                               "s_grid_marker") is above 0 gets n + 1 words of
//                               "FacesLinkedListBuffer", the first counting the faces appended
//                               by the partition and the other n holding them, and its head goes
//                               to "FacesLinkedListTailsBuffer". The block takes the words of all
//                               its lists with one atomic operation on the shared allocator
//                               ("BucketData".list_allocated); its cells find their place in them
//                               by a prefix sum over the group. A block for which the list buffer
//                               has no room leaves its cells' heads 0 and counts them in
//                               bbox.counts.z.
//
// Inputs: "PartitionBlockBuffer"; the allocation also "s_grid_marker" (usampler3D, mip 0,
// nearest), "BBoxBuffer", "BucketData".
// Outputs: the clear "imGridMarkers0", "imGridMarkers2" (mips 0 and 2 of "GridMarkers") and
// "FacesLinkedListTailsBuffer"; the allocation "FacesLinkedListTailsBuffer",
// "FacesLinkedListBuffer" and the counters.

#define PARTITION_BBOX_ACCESS
#define PARTITION_LIST_ACCESS
#define PARTITION_BUCKET_ACCESS
#define PARTITION_BLOCK_LIST
#include <shaders/geometry_partitioning/partition_common.glsl>

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

// The cell of this invocation in the group's listed block, and its index; false past the list.
bool listedCell(out uvec3 block, out uvec3 cell, out uint index) {
  block = uvec3(0u);
  cell = uvec3(0u);
  index = 0u;
  uint g = gl_WorkGroupID.x;
  if (g >= uint(partition_blocks.blocks.length())) return false;
  block = partitionBlockCoords(partition_blocks.blocks[g]);
  uint k = gl_LocalInvocationIndex;
  cell = block * PARTITION_COARSE_BLOCK + uvec3(k & 3u, (k >> 2) & 3u, k >> 4);
  index = cell.x + PARTITION_GRID_DIMS.x * (cell.y + PARTITION_GRID_DIMS.y * cell.z);
  return true;
}

#ifdef mainClearListedBlocks
layout(r32ui) uniform writeonly uimage3D imGridMarkers0;
layout(r32ui) uniform writeonly uimage3D imGridMarkers2;

void mainClearListedBlocks() {
  uvec3 block, cell;
  uint index;
  if (!listedCell(block, cell, index)) return;
  imageStore(imGridMarkers0, ivec3(cell), uvec4(0u));
  if (index < uint(partition_heads.length())) partition_heads[index] = 0u;
  if (gl_LocalInvocationIndex == 0u) imageStore(imGridMarkers2, ivec3(block), uvec4(0u));
}
#endif

#ifdef mainAllocateMemoryForCells
uniform usampler3D s_grid_marker;

shared uvec2 scanWords[64];  // per cell: list words and occupied (inclusive prefix sums)
shared uint blockHead;       // the block's first word, 0 when the list buffer had no room

void mainAllocateMemoryForCells() {
  uvec3 block, cell;
  uint index;
  if (!listedCell(block, cell, index)) return;  // the whole group: no barrier is skipped by some
  uint i = gl_LocalInvocationIndex;
  uint n = texelFetch(s_grid_marker, ivec3(cell), 0).r;
  uvec2 own = n != 0u ? uvec2(n + 1u, 1u) : uvec2(0u);
  scanWords[i] = own;
  barrier();
  for (uint offset = 1u; offset < 64u; offset <<= 1u) {
    uvec2 add = i >= offset ? scanWords[i - offset] : uvec2(0u);
    barrier();
    scanWords[i] += add;
    barrier();
  }
  if (i == 63u) {
    uint words = scanWords[63].x, occupied = scanWords[63].y;
    uint head = atomicAdd(bucket.list_allocated, words);
    if (head + words > uint(partition_list.length())) {
      atomicAdd(bucket.cells_dropped, occupied);
      atomicAdd(bbox.counts.z, occupied);
      blockHead = 0u;
    } else {
      atomicAdd(bucket.cells_occupied, occupied);
      atomicAdd(bbox.stats.z, occupied);
      atomicMax(bbox.counts.y, head + words);
      blockHead = head;
    }
  }
  barrier();
  uint head = blockHead;
  if (head == 0u || n == 0u) return;
  head += scanWords[i].x - own.x;
  partition_list[head] = 0u;
  if (index < uint(partition_heads.length())) partition_heads[index] = head;
}
#endif
