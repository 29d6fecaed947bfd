#version 460
// Copies the voxel words of this frame into mips 0, 1 and 2 of "VoxelColors" and
// "VoxelOccupancy", and empties the words for the next frame (nothing else clears them).
//
// Dispatch: N / 16 groups of 4 x 4 x 4 invocations on each axis (16 x 16 x 16 for the 256-cubed
// grid), one invocation per tile of 4 x 4 x 4 voxels: it writes the tile's 64 mip-0 texels, its
// eight mip-1 texels and its one mip-2 texel, then zeroes the tile's words, so no invocation
// reads a word another one has emptied. A tile that this voxelization wrote nothing into and
// whose texels the last copy left empty is passed over (its words are 0 and its texels are
// already what the copy would write). A tile whose words sum up to the signature of what its
// texels hold (a scene part that stood still and kept its light) is not written again either:
// only its words are emptied.
//
// Inputs:
//   ColorInputData      the lit colour words ("VoxelColorsBuffer", formats in voxel_common.glsl)
//   OcclusionInputData  the coverage words ("VoxelOcclusionBuffer")
//   VoxelTileBuffer     the tiles' stamps and the empty tiles of the last copy (read), the empty
//                       tiles of this one (written), the signature of each tile's texels (read
//                       and written; voxel_common.glsl)
//   VoxelCopyParams     this voxelization's stamp (1 or more)
// Outputs: imTarget{0,1,2}Color (rgba8) and imTarget{0,1,2}Occupancy (r8), mips 0 to 2.
#include <shaders/geometry_partitioning/voxel_common.glsl>

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(std430) buffer ColorInputData { uint color_words[]; };
layout(std430) buffer OcclusionInputData { uint occlusion_words[]; };
layout(std430) buffer VoxelTileBuffer { uint voxel_tiles[]; };
layout(std140) uniform VoxelCopyParams { uint stamp; } copy;

layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(rgba8) uniform writeonly image3D imTarget2Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;
layout(r8) uniform writeonly image3D imTarget2Occupancy;

void main() {
  uint resolution = uint(imageSize(imTarget0Color).x);
  uvec3 voxel = 4u * gl_GlobalInvocationID;
  if (any(greaterThanEqual(voxel, uvec3(resolution)))) return;
  uint tile = voxelTileIndex(voxel, resolution);
  uint tiles = resolution / kVoxelTileSize;
  uint tileCount = tiles * tiles * tiles;
  bool written = voxel_tiles[tile] == copy.stamp;
  bool wasEmpty = voxel_tiles[tileCount * (1u + (copy.stamp + 1u) % 2u) + tile] != 0u;
  uint emptyNow = tileCount * (1u + copy.stamp % 2u) + tile;
  voxel_tiles[emptyNow] = written ? 0u : 1u;
  if (!written && wasEmpty) return;

  // What the texels would be, summed up; the same as what they hold: only the words are emptied.
  uint signatureAt = 3u * tileCount + tile;
  uint signature = kVoxelTileEmptySignature;
  if (written) {
    for (uint k = 0u; k < 64u; ++k) {
      uint index = voxelIndex(voxel + uvec3(k & 3u, (k >> 2) & 3u, k >> 4), resolution);
      signature = voxelTileSignatureStep(signature, occlusion_words[index], color_words[index]);
    }
    if (signature == voxel_tiles[signatureAt]) {
      for (uint k = 0u; k < 64u; ++k) {
        uint index = voxelIndex(voxel + uvec3(k & 3u, (k >> 2) & 3u, k >> 4), resolution);
        color_words[index] = 0u;
        occlusion_words[index] = 0u;
      }
      return;
    }
  }
  voxel_tiles[signatureAt] = signature;

  vec4 block = vec4(0.0);
  for (uint s = 0u; s < 8u; ++s) {
    uvec3 sub = voxel + 2u * uvec3(s & 1u, (s >> 1) & 1u, (s >> 2) & 1u);
    vec4 child = vec4(0.0);
    for (uint k = 0u; k < 8u; ++k) {
      uvec3 v = sub + uvec3(k & 1u, (k >> 1) & 1u, (k >> 2) & 1u);
      uint index = voxelIndex(v, resolution);
      bool covered = occlusion_words[index] != 0u || color_words[index] != 0u;
      vec4 texel = covered ? vec4(voxelUnpackColor(color_words[index]), 1.0) : vec4(0.0);
      imageStore(imTarget0Color, ivec3(v), texel);
      imageStore(imTarget0Occupancy, ivec3(v), vec4(texel.a));
      if (covered) {
        color_words[index] = 0u;
        occlusion_words[index] = 0u;
      }
      child += texel;
    }
    child *= 0.125;
    imageStore(imTarget1Color, ivec3(sub / 2u), child);
    imageStore(imTarget1Occupancy, ivec3(sub / 2u), vec4(child.a));
    block += child;
  }
  block *= 0.125;
  imageStore(imTarget2Color, ivec3(voxel / 4u), block);
  imageStore(imTarget2Occupancy, ivec3(voxel / 4u), vec4(block.a));
}
