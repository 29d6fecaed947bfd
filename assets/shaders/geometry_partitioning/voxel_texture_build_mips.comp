#version 460
// Builds mips 3 and 4 of "VoxelColors" and "VoxelOccupancy" from mip 2 (a box filter of the
// premultiplied texels, voxel_common.glsl).
//
// Dispatch: 4 x 4 x 8 groups of 8 x 8 x 4 invocations: 32 x 32 x 32 invocations, one per texel of
// mip 3 (32 a side for the 256-cubed grid). Each writes its mip-3 texel from 2 x 2 x 2 texels of
// mip 2; the invocations at even coordinates also write the mip-4 texel from the 4 x 4 x 4
// texels of mip 2 below it. Only mip 2 is read, so the invocations never wait on each other.
//
// VOXEL_MIPS_REGION: only the texels over the region of "VoxelRegionBuffer" (voxel_common.glsl),
// from the even mip-3 texel at or below its first voxel, dispatched indirectly with the groups
// voxel_region.comp wrote there: the voxelization wrote mip 2 nowhere else.
//
// Inputs: imSourceColor (rgba8), imSourceOccupancy (r8): mip 2.
// Outputs: imTarget0Color / imTarget0Occupancy (mip 3), imTarget1Color / imTarget1Occupancy (mip 4).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 4) in;

layout(rgba8) uniform readonly image3D imSourceColor;
layout(r8) uniform readonly image3D imSourceOccupancy;
layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(r8) uniform writeonly image3D imTarget1Occupancy;

#ifdef VOXEL_MIPS_REGION
#include <shaders/geometry_partitioning/voxel_common.glsl>

layout(std430) readonly buffer VoxelRegionBuffer {
  ivec4 region_min;
  ivec4 region_max;
} voxel_region;
#endif

void main() {
  ivec3 texel = ivec3(gl_GlobalInvocationID);
  ivec3 size3 = imageSize(imTarget0Color);
#ifdef VOXEL_MIPS_REGION
  ivec3 first3, past3;
  voxelMip3Range(voxel_region.region_min.xyz, voxel_region.region_max.xyz, first3, past3);
  texel += first3;
  size3 = min(size3, past3);
#endif
  if (any(greaterThanEqual(texel, size3))) return;

  vec4 color = vec4(0.0);
  float occupancy = 0.0;
  for (int k = 0; k < 8; ++k) {
    ivec3 s = 2 * texel + ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
    color += imageLoad(imSourceColor, s);
    occupancy += imageLoad(imSourceOccupancy, s).r;
  }
  imageStore(imTarget0Color, texel, color * 0.125);
  imageStore(imTarget0Occupancy, texel, vec4(occupancy * 0.125));

  if (any(notEqual(texel & 1, ivec3(0)))) return;
  ivec3 coarse = texel / 2;
  if (any(greaterThanEqual(coarse, imageSize(imTarget1Color)))) return;
  vec4 color4 = vec4(0.0);
  float occupancy4 = 0.0;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        ivec3 s = 2 * texel + ivec3(x, y, z);
        color4 += imageLoad(imSourceColor, s);
        occupancy4 += imageLoad(imSourceOccupancy, s).r;
      }
  imageStore(imTarget1Color, coarse, color4 / 64.0);
  imageStore(imTarget1Occupancy, coarse, vec4(occupancy4 / 64.0));
}
