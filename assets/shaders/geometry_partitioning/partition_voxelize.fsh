#version 460
// Fragment stage of "voxelization_partitioning". Provisional: the full technique comes with the
// voxelizer. Each fragment of a projected triangle marks its voxel of the 256-cubed grid as
// occupied ("VoxelOcclusionBuffer") and stores the material's colour there ("VoxelLightBuffer",
// rgba8 packed, the brightest write wins).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(location = 0) in vec3 g_world_position;
layout(location = 1) flat in uint g_face;

layout(std430) readonly buffer BBoxBuffer { vec4 bbox_min; vec4 bbox_max; } bbox;
layout(std430) buffer VoxelOcclusionBuffer { uint voxel_occlusion[]; };
layout(std430) buffer VoxelLightBuffer { uint voxel_light[]; };

const uint kVoxels = 256u;

void main() {
  vec3 extent = max(bbox.bbox_max.xyz - bbox.bbox_min.xyz, vec3(1e-6));
  vec3 g = (g_world_position - bbox.bbox_min.xyz) / extent;
  if (any(lessThan(g, vec3(0.0))) || any(greaterThanEqual(g, vec3(1.0)))) discard;
  uvec3 c = uvec3(g * float(kVoxels));
  uint voxel = c.x + kVoxels * (c.y + kVoxels * c.z);
  MaterialPropertiesGPU m = materialGet(base_material.material_index);
  atomicOr(voxel_occlusion[voxel], 1u);
  atomicMax(voxel_light[voxel], packUnorm4x8(vec4(m.diffuse, 1.0)));
}
