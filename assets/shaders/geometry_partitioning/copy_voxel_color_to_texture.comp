#version 460
// Copies the voxel words of this voxelization into mips 0, 1 and 2 of "VoxelColors" and
// "VoxelOccupancy", and empties the words for the next one (nothing else clears them).
//
// One invocation per tile of 4 x 4 x 4 voxels (64 a group, along x): it writes the tile's 64
// mip-0 texels, its eight mip-1 texels and its one mip-2 texel, then zeroes the tile's words, so
// no invocation reads a word another one has emptied. A tile whose words sum up to the signature
// of what its texels hold (a scene part that stood still and kept its light) has only its words
// emptied. The tiles visited (voxel_common.glsl):
//   by default             the tiles of this stamp's list (written now), then those of the last
//                          stamp's list (every tile that holds a texel); one of the latter that
//                          this stamp wrote into is left to its own invocation, the others were
//                          written nothing into and are emptied. Dispatched indirectly, with the
//                          group count that VOXEL_COPY_ARGUMENTS writes.
//   VOXEL_COPY_ALL_TILES   every tile of the grid (N / 4 cubed; the first copy into textures whose
//                          texels no list accounts for): each is written from its words, and one
//                          left holding texels that no fragment listed is put on this stamp's list.
//   VOXEL_COPY_ARGUMENTS   one invocation: the indirect dispatch of the default variant, one group
//                          per 64 tiles of the two lists (with the carry, of the last stamp's list
//                          once more, which the carry may add to this stamp's), into
//                          "VoxelCopyArguments"; and that of the carry, one group per 64 tiles of
//                          the last stamp's list, into "VoxelCarryArguments".
//   VOXEL_COPY_CARRY       after the arguments, before the copy, when the voxelization remade
//                          only a region: one invocation per tile of the last stamp's list (every
//                          tile that may hold texels); one outside the region keeps its texels and
//                          is listed again with this stamp, so that a later copy still empties it.
//                          Dispatched indirectly.
// The default variant visits no tile outside the region ("VoxelRegionBuffer"): those keep their
// texels (nothing wrote their words, which stay empty).
//
// Inputs:
//   ColorInputData      the lit colour words ("VoxelColorsBuffer", formats in voxel_common.glsl)
//   VoxelTileBuffer     the tiles' stamps, signatures (read and written) and lists
//   VoxelCopyParams     this voxelization's stamp (1 or more), the resolution, whether the carry runs
//   VoxelRegionBuffer   the voxels this voxelization remade (whole tiles; voxel_common.glsl)
// Outputs: imTarget{0,1,2}Color (rgba8) and imTarget{0,1,2}Occupancy (r8), mips 0 to 2.
#include <shaders/geometry_partitioning/voxel_common.glsl>

layout(std430) buffer VoxelTileBuffer { uint voxel_tiles[]; };
layout(std140) uniform VoxelCopyParams {
  uint stamp;
  uint resolution;  // voxels a side
  uint carry;       // 1: the carry runs before the copy (a region remade)
} copy;

layout(std430) readonly buffer VoxelRegionBuffer {
  ivec4 region_min;
  ivec4 region_max;
  vec4 volume_min;
  vec4 volume_max;
} voxel_region;

bool tileInRegion(uint tile, uint resolution) {
  return voxelInRegion(ivec3(voxelTileOrigin(tile, resolution)), voxel_region.region_min, voxel_region.region_max);
}

#if defined(VOXEL_COPY_CARRY)
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

void main() {
  uint count = voxelTileCount(copy.resolution);
  uint last = (copy.stamp + 1u) & 1u;
  uint i = gl_GlobalInvocationID.x;
  if (i >= voxel_tiles[voxelTileListLengthAt(last, count)]) return;
  uint tile = voxel_tiles[voxelTileListAt(last, count) + i];
  if (tileInRegion(tile, copy.resolution) || voxel_tiles[tile] == copy.stamp) return;
  voxel_tiles[tile] = copy.stamp;
  uint slot = atomicAdd(voxel_tiles[voxelTileListLengthAt(copy.stamp & 1u, count)], 1u);
  voxel_tiles[voxelTileListAt(copy.stamp & 1u, count) + slot] = tile;
}
#elif defined(VOXEL_COPY_ARGUMENTS)
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(std430) writeonly buffer VoxelCopyArguments { uint arguments[]; };
layout(std430) writeonly buffer VoxelCarryArguments { uint carry_arguments[]; };

void main() {
  uint count = voxelTileCount(copy.resolution);
  uint last = voxel_tiles[voxelTileListLengthAt((copy.stamp + 1u) & 1u, count)];
  uint listed = voxel_tiles[voxelTileListLengthAt(copy.stamp & 1u, count)] + (copy.carry != 0u ? 2u : 1u) * last;
  arguments[0] = (listed + 63u) / 64u;
  arguments[1] = 1u;
  arguments[2] = 1u;
  carry_arguments[0] = (last + 63u) / 64u;
  carry_arguments[1] = 1u;
  carry_arguments[2] = 1u;
}
#else
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430) buffer ColorInputData { uint color_words[]; };

layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(rgba8) uniform writeonly image3D imTarget2Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;
layout(r8) uniform writeonly image3D imTarget2Occupancy;

// The voxel of the tile at `origin` that the copy's k-th word is (k = 8 s + j: child j of the
// 2 x 2 x 2 block s).
uvec3 tileVoxel(uvec3 origin, uint k) {
  uint s = k >> 3, j = k & 7u;
  return origin + 2u * uvec3(s & 1u, (s >> 1) & 1u, s >> 2) + uvec3(j & 1u, (j >> 1) & 1u, j >> 2);
}

void main() {
  uint resolution = copy.resolution;
  uint count = voxelTileCount(resolution);
  uint i = gl_GlobalInvocationID.x;
#ifdef VOXEL_COPY_ALL_TILES
  if (i >= count) return;
  uint tile = i;
#else
  uint parity = copy.stamp & 1u;
  uint now = voxel_tiles[voxelTileListLengthAt(parity, count)];
  uint last = voxel_tiles[voxelTileListLengthAt(1u - parity, count)];
  if (i >= now + last) return;
  uint tile = i < now ? voxel_tiles[voxelTileListAt(parity, count) + i]
                      : voxel_tiles[voxelTileListAt(1u - parity, count) + (i - now)];
  // Listed last time and written now: its own invocation copies it.
  if (i >= now && voxel_tiles[tile] == copy.stamp) return;
  // Outside the region: kept as it is.
  if (!tileInRegion(tile, resolution)) return;
#endif
  uvec3 origin = voxelTileOrigin(tile, resolution);

  // The words, emptied for the next voxelization, and their signature.
  uint words[64];
  uint signature = kVoxelTileEmptySignature;
#ifdef VOXEL_COPY_ALL_TILES
  uint coverage = 0u;
#endif
  for (uint k = 0u; k < 64u; ++k) {
    uint index = voxelIndex(tileVoxel(origin, k), resolution);
    words[k] = color_words[index];
    color_words[index] = 0u;
    signature = voxelTileSignatureStep(signature, words[k]);
#ifdef VOXEL_COPY_ALL_TILES
    coverage |= words[k];
#endif
  }
#ifdef VOXEL_COPY_ALL_TILES
  // Words no fragment wrote (written by other means): listed, so the next copy empties the tile.
  if (coverage != 0u && voxel_tiles[tile] != copy.stamp) {
    voxel_tiles[tile] = copy.stamp;
    uint slot = atomicAdd(voxel_tiles[voxelTileListLengthAt(copy.stamp & 1u, count)], 1u);
    voxel_tiles[voxelTileListAt(copy.stamp & 1u, count) + slot] = tile;
  }
#endif
  uint signatureAt = voxelTileSignatureAt(tile, count);
  if (signature == voxel_tiles[signatureAt]) return;  // the texels hold these words already
  voxel_tiles[signatureAt] = signature;

  vec4 block = vec4(0.0);
  for (uint s = 0u; s < 8u; ++s) {
    vec4 child = vec4(0.0);
    for (uint j = 0u; j < 8u; ++j) {
      uint word = words[8u * s + j];
      vec4 texel = word != 0u ? vec4(voxelUnpackColor(word), 1.0) : vec4(0.0);
      ivec3 v = ivec3(tileVoxel(origin, 8u * s + j));
      imageStore(imTarget0Color, v, texel);
      imageStore(imTarget0Occupancy, v, vec4(texel.a));
      child += texel;
    }
    child *= 0.125;
    ivec3 texel1 = ivec3(tileVoxel(origin, 8u * s) / 2u);
    imageStore(imTarget1Color, texel1, child);
    imageStore(imTarget1Occupancy, texel1, vec4(child.a));
    block += child;
  }
  block *= 0.125;
  imageStore(imTarget2Color, ivec3(origin / 4u), block);
  imageStore(imTarget2Occupancy, ivec3(origin / 4u), vec4(block.a));
}
#endif
