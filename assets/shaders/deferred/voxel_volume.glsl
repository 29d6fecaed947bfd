// The voxel volume as the voxel-lighting and fog passes see it: the box the voxel grid covers
// (from the partition's "BBoxBuffer") and the filtered voxel textures in it.
//
// Inputs declared here:
//   "BBoxBuffer"                 the voxel volume in world space as the partition's finalise
//                                pass writes it (shaders/geometry_partitioning/
//                                partition_common.glsl): volume_min and volume_max, a cube
//                                around the scene box or the voxelizer's manual corners
//   s_voxel_colors_filtered      "VoxelColors": lit colour of the voxelised surfaces, alpha the
//                                covered part of the voxel (mips average, so colour comes
//                                premultiplied by coverage); linear filtering, border black
//   s_voxel_occupancy_filtered   "VoxelOccupancy": the occupied part of each voxel, the same way
// Only mips 0 to 4 are built, so lookups never go past level 4.

#ifndef DEFERRED_VOXEL_VOLUME_GLSL
#define DEFERRED_VOXEL_VOLUME_GLSL

layout(std430) readonly buffer BBoxBuffer {
  vec4 volume_min;  //  0  xyz: minimum corner
  vec4 volume_max;  // 16  xyz: maximum corner
} voxel_bounds;

uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy_filtered;

const float kVoxelMaxMip = 4.0;

struct VoxelVolume {
  vec3 origin;      // minimum corner
  vec3 extent;      // size of the box
  vec3 voxels;      // voxels per side at mip 0
  float voxelSize;  // largest side of one voxel at mip 0, world units
  float maxMip;
  bool valid;       // a box with volume and textures with voxels
};

VoxelVolume voxelVolume() {
  VoxelVolume v;
  v.origin = voxel_bounds.volume_min.xyz;
  v.extent = voxel_bounds.volume_max.xyz - voxel_bounds.volume_min.xyz;
  v.voxels = vec3(textureSize(s_voxel_occupancy_filtered, 0));
  v.valid = all(greaterThan(v.extent, vec3(1e-6))) && all(greaterThan(v.voxels, vec3(0.0))) &&
            !any(isnan(v.extent)) && !any(isinf(v.extent));
  v.extent = max(v.extent, vec3(1e-6));
  vec3 size = v.extent / max(v.voxels, vec3(1.0));
  v.voxelSize = max(size.x, max(size.y, size.z));
  v.maxMip = min(kVoxelMaxMip, float(textureQueryLevels(s_voxel_occupancy_filtered) - 1));
  return v;
}

vec3 voxelUVW(VoxelVolume v, vec3 world) { return (world - v.origin) / v.extent; }

bool insideVolume(vec3 uvw) { return all(greaterThanEqual(uvw, vec3(0.0))) && all(lessThanEqual(uvw, vec3(1.0))); }

vec4 voxelColor(VoxelVolume v, vec3 uvw, float mip) {
  return textureLod(s_voxel_colors_filtered, uvw, clamp(mip, 0.0, v.maxMip));
}

float voxelOccupancy(VoxelVolume v, vec3 uvw, float mip) {
  return textureLod(s_voxel_occupancy_filtered, uvw, clamp(mip, 0.0, v.maxMip)).r;
}

// Where a ray from `origin` along `direction` enters and leaves the volume (t near, t far);
// near > far when it misses.
vec2 voxelVolumeRange(VoxelVolume v, vec3 origin, vec3 direction) {
  vec3 inv = 1.0 / mix(direction, vec3(1e-8), equal(direction, vec3(0.0)));
  vec3 t0 = (v.origin - origin) * inv;
  vec3 t1 = (v.origin + v.extent - origin) * inv;
  vec3 lo = min(t0, t1), hi = max(t0, t1);
  return vec2(max(max(lo.x, lo.y), lo.z), min(min(hi.x, hi.y), hi.z));
}

#endif  // DEFERRED_VOXEL_VOLUME_GLSL
