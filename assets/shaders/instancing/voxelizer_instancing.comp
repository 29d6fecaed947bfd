#version 460
// Voxel instancing: one invocation per cell of a grid of resolution.x x .y x .z cells laid over
// the boundary box, 64 per workgroup; cell i is (i % x, (i / x) % y, i / (x y)), invocations
// past the last cell are idle.
//
// A cell whose centre lies inside the voxel volume ("BBoxBuffer" volume_min .. volume_max) and
// whose occupancy there (s_voxel_occupancy_filtered at "Occupancy Sampling LOD") is above the
// threshold places an instance at its centre:
//   - the boundary box is the voxel volume with "Boundary From Voxelizer", else boundary min ..
//     min + dimensions;
//   - colour: the voxel colours at "Color Sampling LOD" (premultiplied by coverage, so divided
//     by alpha), opaque;
//   - axes: the world axes scaled by base scale x scale factor ^ occupancy (a factor of 1 keeps
//     every instance at the base scale).
// Spawn factors and instance modifiers run as in the other generators; at most the requested
// count is placed (bounded_store.glsl).
//
// "InstancingGeneratorParamsBuffer" (96 bytes): colour LOD, occupancy LOD, occupancy threshold,
// boundary from voxelizer, resolution (3 ints), pad, boundary min, pad, boundary dimensions, pad,
// base scale, pad, scale factor, pad.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/materials/commons.glsl>
#include <shaders/instancing/generator_common.glsl>
#include <shaders/instancing/bounded_store.glsl>
#include <shaders/geometry_partitioning/partition_common.glsl>

layout(std140) uniform InstancingGeneratorParamsBuffer {
  float color_lod;
  float occupancy_lod;
  float occupancy_threshold;
  int boundary_from_voxelizer;
  ivec3 resolution;
  int pad0;
  vec3 boundary_min;
  float pad1;
  vec3 boundary_dimensions;
  float pad2;
  vec3 base_scale;
  float pad3;
  vec3 scale_factor;
  float pad4;
} generator;

uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy_filtered;

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

// Places the cell of invocation gl_GlobalInvocationID.x; false when it is idle or empty.
bool placeInstance() {
  const uint index = gl_GlobalInvocationID.x;
  const uvec3 res = uvec3(max(generator.resolution, ivec3(1)));
  // 1. The cell, without forming the product of the axes (it may pass 32 bits).
  const uvec3 cell = uvec3(index % res.x, (index / res.x) % res.y, (index / res.x) / res.y);
  if (cell.z >= res.z) return false;

  // 2. Its centre in the boundary box, and where that lies in the voxel volume.
  const vec3 volumeMin = bbox.volume_min.xyz, volumeExtent = bbox.volume_max.xyz - bbox.volume_min.xyz;
  if (!all(greaterThan(volumeExtent, vec3(0.0)))) return false;
  vec3 boxMin = generator.boundary_min, boxSize = generator.boundary_dimensions;
  if (generator.boundary_from_voxelizer != 0) {
    boxMin = volumeMin;
    boxSize = volumeExtent;
  }
  const vec3 centre = boxMin + (vec3(cell) + 0.5) / vec3(res) * boxSize;
  const vec3 uvw = (centre - volumeMin) / volumeExtent;
  if (any(lessThan(uvw, vec3(0.0))) || any(greaterThan(uvw, vec3(1.0)))) return false;

  // 3. Occupied above the threshold?
  const float occupancy = textureLod(s_voxel_occupancy_filtered, uvw, generator.occupancy_lod).r;
  if (!(occupancy > generator.occupancy_threshold)) return false;

  // 4. The instance: at the centre, scaled, coloured from the voxels.
  generatorBegin(index, 0u);
  const vec3 scale = generator.base_scale * pow(max(generator.scale_factor, vec3(0.0)), vec3(occupancy));
  generatorSetPlacement(vec3(scale.x, 0.0, 0.0), vec3(0.0, scale.y, 0.0), vec3(0.0, 0.0, scale.z), centre);
  const vec4 colour = textureLod(s_voxel_colors_filtered, uvw, generator.color_lod);
  generatorSetColor(vec4(colour.a > 0.0 ? colour.rgb / colour.a : vec3(0.0), 1.0));
  instance_modifier_begin();

  // 5. Spawn factors, instance modifiers.
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>

  if (!generatorSpawns()) return false;

#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

  return true;
}

void main() {
  if (placeInstance()) generatorStoreBounded();
}
