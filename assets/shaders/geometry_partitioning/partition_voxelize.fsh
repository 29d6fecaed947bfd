#version 460
// Fragment stage of "voxelization_partitioning" (partition_geometry.gsh, PARTITION_VOXELIZE,
// projects each face along its dominant axis in voxel space, one pixel per voxel column). A
// fragment is one voxel column: the face's plane gives the depth range it spans over the column
// (clamped to the face's own), and each voxel of that range is tested exactly against the face
// (triangle against the closed voxel box), so a face marks every voxel it touches and no other,
// whether the pipeline rasterises conservatively or the geometry stage widened the face. Each
// voxel the face touches keeps the face, unlit: its material, its normal and where its plane
// passes the voxel (voxel_common.glsl). The copy into the voxel textures lights the voxels, so a
// change of the lights alone needs no draw.
//
// Inputs:
//   g_column, g_a, g_b, g_c, g_axis  the column and the face in projected voxel space
//   g_normal, g_material             the face's world-space unit normal and its material-table
//                                    index (read once a face by the geometry stage)
//   PartitionGeometryDrawParamsBuffer .z: voxels a side of the grid; .w: this voxelization's
//                                    stamp, stored into the tiles it writes (the first fragment
//                                    to stamp a tile appends it to the stamp's list of tiles)
//   BBoxBuffer                       volume_min .. volume_max: the box the grid spans
//   VoxelRegionBuffer                the voxels this voxelization remakes (voxel_common.glsl): no
//                                    voxel outside them is written
// Outputs (voxel_common.glsl): VoxelOcclusionBuffer (the surface word, highest wins; non-zero
// marks the voxel covered), VoxelTileBuffer (the stamp of the written tiles, and their list).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/geometry_partitioning/partition_common.glsl>
#include <shaders/geometry_partitioning/voxel_common.glsl>

layout(location = 0) in vec2 g_column;
layout(location = 2) flat in vec3 g_a;
layout(location = 3) flat in vec3 g_b;
layout(location = 4) flat in vec3 g_c;
layout(location = 5) flat in uint g_axis;
layout(location = 6) flat in vec3 g_normal;
layout(location = 7) flat in uint g_material;

layout(std140) uniform PartitionGeometryDrawParamsBuffer {
  int surface;
  int widen;
  int resolution;
  int stamp;
} draw_params;

layout(std430) buffer VoxelOcclusionBuffer { uint voxel_surface[]; };
layout(std430) buffer VoxelTileBuffer { uint voxel_tiles[]; };
layout(std430) readonly buffer VoxelRegionBuffer {
  ivec4 region_min;
  ivec4 region_max;
  vec4 volume_min;
  vec4 volume_max;
} voxel_region;

// Grid voxel of a (u, v, depth) voxel of the projection along `axis`.
uvec3 voxelFromProjected(uvec3 p, uint axis) { return axis == 0u ? p.zxy : (axis == 1u ? p.xzy : p.xyz); }
vec3 fromProjected(vec3 p, uint axis) { return axis == 0u ? p.zxy : (axis == 1u ? p.xzy : p.xyz); }

void main() {
  int resolution = max(draw_params.resolution, 1);
  vec2 column = floor(g_column);
  if (any(lessThan(column, vec2(0.0))) || any(greaterThanEqual(column, vec2(float(resolution))))) return;

  // Depth of the face's plane over the column, clamped to the face's own depth range.
  vec3 n = cross(g_b - g_a, g_c - g_a);
  if (abs(n.z) <= 1e-20) return;
  vec2 slope = -n.xy / n.z;
  float d00 = g_a.z + dot(slope, column - g_a.xy);
  float dMin = max(d00 + min(slope.x, 0.0) + min(slope.y, 0.0), min(min(g_a.z, g_b.z), g_c.z));
  float dMax = min(d00 + max(slope.x, 0.0) + max(slope.y, 0.0), max(max(g_a.z, g_b.z), g_c.z));
  if (dMax < 0.0 || dMin >= float(resolution)) return;
  int first = clamp(int(floor(dMin)), 0, resolution - 1);
  int last = clamp(int(floor(dMax)), 0, resolution - 1);
  last = min(last, first + 3);  // at most one voxel of depth per voxel along u and v
  // The column's voxels outside the region keep what they hold: none of them is written.
  ivec4 lo = voxel_region.region_min, hi = voxel_region.region_max;
  ivec3 near = ivec3(voxelFromProjected(uvec3(uvec2(column), uint(first)), g_axis));
  ivec3 far = ivec3(voxelFromProjected(uvec3(uvec2(column), uint(last)), g_axis));
  if (any(lessThan(far, lo.xyz)) || any(greaterThanEqual(near, hi.xyz))) return;

  // The face's plane in grid space (one unit a voxel): its unit normal there, seen from the
  // world normal the word keeps, and a point of it.
  vec3 extent = max(bbox.volume_max.xyz - bbox.volume_min.xyz, vec3(1e-6));
  vec3 planeNormal = voxelSpaceNormal(g_normal, extent / float(resolution));
  vec3 onPlane = fromProjected(g_a, g_axis);

  for (int d = first; d <= last; ++d) {
    vec3 center = vec3(column + 0.5, float(d) + 0.5);
    if (!partitionTriangleOverlapsBox(center, vec3(0.5), g_a, g_b, g_c)) continue;
    uvec3 voxel = voxelFromProjected(uvec3(uvec2(column), uint(d)), g_axis);
    if (!voxelInRegion(ivec3(voxel), lo, hi)) continue;
    uint index = voxelIndex(voxel, uint(resolution));
    if (index >= uint(voxel_surface.length())) continue;

    float offset = dot(planeNormal, vec3(voxel) + 0.5 - onPlane);
    atomicMax(voxel_surface[index], voxelPackSurface(g_material, g_normal, offset));
    // The tile's stamp; the one fragment that changes it lists the tile for the copy.
    uint tile = voxelTileIndex(voxel, uint(resolution));
    uint stamp = uint(draw_params.stamp);
    if (voxel_tiles[tile] != stamp && atomicExchange(voxel_tiles[tile], stamp) != stamp) {
      uint tiles = voxelTileCount(uint(resolution));
      uint slot = atomicAdd(voxel_tiles[voxelTileListLengthAt(stamp & 1u, tiles)], 1u);
      voxel_tiles[voxelTileListAt(stamp & 1u, tiles) + slot] = tile;
    }
  }
}
