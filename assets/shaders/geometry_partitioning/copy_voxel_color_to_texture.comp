#version 460
// Copies the voxel words of this frame into mips 0, 1 and 2 of "VoxelColors" and
// "VoxelOccupancy", and empties the words for the next frame (nothing else clears them).
//
// Dispatch: N / 8 groups on each axis of 8 x 8 x 8 invocations (32 x 32 x 32 for the 256-cubed
// grid). One invocation per 4 x 4 x 4 block works, the blocks numbered along the invocations in
// dispatch order (the first (N / 4)^3 invocations, so the idle groups leave whole): it writes the
// block's 64 mip-0 texels, its eight mip-1 texels and its one mip-2 texel, then zeroes the
// block's words, so no invocation reads a word another one has emptied.
//
// Inputs:
//   ColorInputData      the lit colour words ("VoxelColorsBuffer", formats in voxel_common.glsl)
//   OcclusionInputData  the coverage words ("VoxelOcclusionBuffer")
// Outputs: imTarget{0,1,2}Color (rgba8) and imTarget{0,1,2}Occupancy (r8), mips 0 to 2.
#include <shaders/geometry_partitioning/voxel_common.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(std430) buffer ColorInputData { uint color_words[]; };
layout(std430) buffer OcclusionInputData { uint occlusion_words[]; };

layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(rgba8) uniform writeonly image3D imTarget2Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;
layout(r8) uniform writeonly image3D imTarget2Occupancy;

void main() {
  // The blocks are numbered along the invocations of the whole dispatch in order, so the ones
  // that work fill the first groups and every later group leaves at once as a whole.
  uint resolution = uint(imageSize(imTarget0Color).x);
  uint blocks = resolution / 4u;
  uvec3 groups = gl_NumWorkGroups;
  uint group = gl_WorkGroupID.x + groups.x * (gl_WorkGroupID.y + groups.y * gl_WorkGroupID.z);
  uint n = group * 512u + gl_LocalInvocationIndex;
  if (n >= blocks * blocks * blocks) return;
  uvec3 voxel = 4u * uvec3(n % blocks, (n / blocks) % blocks, n / (blocks * blocks));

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
      color_words[index] = 0u;
      occlusion_words[index] = 0u;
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
