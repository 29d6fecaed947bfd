#version 460
// Builds mips 3 and 4 of "VoxelColors" and "VoxelOccupancy" from mip 2 (a box filter of the
// premultiplied texels, voxel_common.glsl). Only mip 2 is read, so the invocations never wait on
// each other. Variants:
//   by default              every texel: 4 x 4 x 8 groups of 8 x 8 x 4 invocations, 32 x 32 x 32
//                           invocations, one per texel of mip 3 (32 a side for the 256-cubed
//                           grid). Each writes its mip-3 texel from 2 x 2 x 2 texels of mip 2; the
//                           invocations at even coordinates also write the mip-4 texel from the
//                           4 x 4 x 4 texels of mip 2 below it.
//   VOXEL_MIP_LISTED        the texels over the blocks the copy wrote mip-2 texels in (the block
//                           list of "VoxelTileBuffer"): one invocation per listed block (64 a
//                           group), dispatched indirectly, writes the block's mip-3 texel and the
//                           mip-4 texel above it (listed neighbours write that one alike, with the
//                           same value). Every other texel was made from the mip 2 it still has.
//   VOXEL_MIP_ARGUMENTS     one invocation: that indirect dispatch, one group per 64 listed
//                           blocks, into "VoxelMipArguments".
//
// Inputs: imSourceColor (rgba8), imSourceOccupancy (r8): mip 2; VoxelTileBuffer and
// VoxelMipParams.resolution (voxels a side) for the listed variants.
// Outputs: imTarget0Color / imTarget0Occupancy (mip 3), imTarget1Color / imTarget1Occupancy (mip 4).
#include <shaders/geometry_partitioning/voxel_common.glsl>

#if defined(VOXEL_MIP_LISTED) || defined(VOXEL_MIP_ARGUMENTS)
layout(std430) buffer VoxelTileBuffer { uint voxel_tiles[]; };
layout(std140) uniform VoxelMipParams {
  uint resolution;  // voxels a side
} mip_params;
#endif

#ifdef VOXEL_MIP_ARGUMENTS
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(std430) writeonly buffer VoxelMipArguments { uint arguments[]; };

void main() {
  uint listed = voxel_tiles[voxelBlockListLengthAt(voxelTileCount(mip_params.resolution))];
  arguments[0] = (listed + 63u) / 64u;
  arguments[1] = 1u;
  arguments[2] = 1u;
}
#else
#ifdef VOXEL_MIP_LISTED
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#else
layout(local_size_x = 8, local_size_y = 8, local_size_z = 4) in;
#endif

layout(rgba8) uniform readonly image3D imSourceColor;
layout(r8) uniform readonly image3D imSourceOccupancy;
layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(r8) uniform writeonly image3D imTarget1Occupancy;

// The mip-3 texel from its 2 x 2 x 2 texels of mip 2.
void writeMip3(ivec3 texel) {
  vec4 color = vec4(0.0);
  float occupancy = 0.0;
  for (int k = 0; k < 8; ++k) {
    ivec3 s = 2 * texel + ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
    color += imageLoad(imSourceColor, s);
    occupancy += imageLoad(imSourceOccupancy, s).r;
  }
  imageStore(imTarget0Color, texel, color * 0.125);
  imageStore(imTarget0Occupancy, texel, vec4(occupancy * 0.125));
}

// The mip-4 texel from its 4 x 4 x 4 texels of mip 2.
void writeMip4(ivec3 coarse) {
  vec4 color4 = vec4(0.0);
  float occupancy4 = 0.0;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        ivec3 s = 4 * coarse + ivec3(x, y, z);
        color4 += imageLoad(imSourceColor, s);
        occupancy4 += imageLoad(imSourceOccupancy, s).r;
      }
  imageStore(imTarget1Color, coarse, color4 / 64.0);
  imageStore(imTarget1Occupancy, coarse, vec4(occupancy4 / 64.0));
}

void main() {
#ifdef VOXEL_MIP_LISTED
  uint count = voxelTileCount(mip_params.resolution);
  uint i = gl_GlobalInvocationID.x;
  if (i >= voxel_tiles[voxelBlockListLengthAt(count)]) return;
  uint block = voxel_tiles[voxelBlockListAt(count, mip_params.resolution) + i];
  ivec3 texel = ivec3(voxelBlockTexel(block, mip_params.resolution));
#else
  ivec3 texel = ivec3(gl_GlobalInvocationID);
#endif
  ivec3 size3 = imageSize(imTarget0Color);
  if (any(greaterThanEqual(texel, size3))) return;
  writeMip3(texel);

#ifndef VOXEL_MIP_LISTED
  if (any(notEqual(texel & 1, ivec3(0)))) return;
#endif
  ivec3 coarse = texel / 2;
  if (any(greaterThanEqual(coarse, imageSize(imTarget1Color)))) return;
  writeMip4(coarse);
}
#endif
