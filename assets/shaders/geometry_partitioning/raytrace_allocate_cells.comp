#version 460
// Allocation of the cell lists of the ray-trace partition (layout: partition_common.glsl), and the
// clear of the region of the grid a frame remakes.
//
// mainAllocateMemoryForCells: one invocation per block of 4 x 4 x 4 cells that the counting
// listed ("PartitionBlockBuffer"; 64 a group, dispatched indirectly from the list), so the work
// follows the occupied part of the grid and every invocation of a group has a block to allocate.
// The heads of every cell the counting reached are 0 (empty) already: the step or the region
// clear cleared them. The block takes the words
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
//
// mainClearRegion: one invocation per block of the frame's region ("PartitionRegionBuffer", 64 a
// group, dispatched indirectly from its clear_dispatch): the block's cells' markers
// ("imGridMarkers0") and heads, and its own marker ("imGridMarkers2"), back to 0. When only the
// region is remade, its occupied cells and their lists' words leave the counts (the allocation
// adds those it lists again); the old lists stay in the list buffer unused until the grid is made
// whole.

#define PARTITION_BBOX_ACCESS
#define PARTITION_LIST_ACCESS
#define PARTITION_BUCKET_ACCESS
#ifdef mainAllocateMemoryForCells
#define PARTITION_BLOCK_LIST
#endif
#define PARTITION_REGION
#include <shaders/geometry_partitioning/partition_common.glsl>

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#ifdef mainAllocateMemoryForCells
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
  // The words the lists take: where the last list ends, or, while the lists outside the region
  // stay where they were (and the region's old lists lie unused among them), its lists' words
  // added to those that stay.
  if (partitionRegionPartial()) atomicAdd(bbox.counts.y, words);
  else atomicMax(bbox.counts.y, head);
}
#endif

#ifdef mainClearRegion
layout(r32ui) uniform uimage3D imGridMarkers0;
layout(r32ui) uniform uimage3D imGridMarkers2;

void mainClearRegion() {
  ivec3 blocks = max(partition_region.last.xyz - partition_region.first.xyz + 1, ivec3(0)) /
                 int(PARTITION_COARSE_BLOCK);
  uint b = gl_GlobalInvocationID.x;
  if (b >= uint(blocks.x * blocks.y * blocks.z)) return;
  ivec3 block = partition_region.first.xyz / int(PARTITION_COARSE_BLOCK) +
                ivec3(int(b) % blocks.x, (int(b) / blocks.x) % blocks.y, int(b) / (blocks.x * blocks.y));
  ivec3 first = block * int(PARTITION_COARSE_BLOCK);
  uint occupied = 0u, words = 0u;
  for (uint k = 0u; k < 64u; ++k) {
    ivec3 c = first + ivec3(k & 3u, (k >> 2) & 3u, k >> 4);
    uint n = imageLoad(imGridMarkers0, c).r;
    occupied += n != 0u ? 1u : 0u;
    words += n != 0u ? n + 1u : 0u;
    imageStore(imGridMarkers0, c, uvec4(0u));
    partition_heads[uint(c.x) + PARTITION_GRID_DIMS.x * (uint(c.y) + PARTITION_GRID_DIMS.y * uint(c.z))] = 0u;
  }
  imageStore(imGridMarkers2, block, uvec4(0u));
  if (partitionRegionPartial() && occupied != 0u) {
    atomicAdd(bucket.cells_occupied, 0u - occupied);
    atomicAdd(bbox.stats.z, 0u - occupied);
    atomicAdd(bbox.counts.y, 0u - words);
  }
}
#endif
