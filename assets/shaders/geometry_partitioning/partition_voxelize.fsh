#version 460
// Fragment stage of "voxelization_partitioning" (partition_geometry.gsh, PARTITION_VOXELIZE,
// projects each face along its dominant axis in voxel space, one pixel per voxel column). A
// fragment is one voxel column: the face's plane gives the depth range it spans over the column
// (clamped to the face's own), and each voxel of that range is tested exactly against the face
// (triangle against the closed voxel box), so a face marks every voxel it touches and no other,
// whether the pipeline rasterises conservatively or the geometry stage widened the face. Each
// voxel the face touches is marked covered and gets the face's lit colour at the face's point
// nearest to the centre of the column's span (the lights are evaluated once per fragment, not
// once per voxel: a column's voxels lie within two voxels of that point).
//
// Inputs:
//   g_column, g_a, g_b, g_c, g_axis  the column and the face in projected voxel space
//   g_normal, g_diffuse, g_emission  the face's world-space unit normal, its material's diffuse
//                                    colour and emission (the geometry stage reads them once a
//                                    face from the partition's faces, vertices and materials)
//   PartitionGeometryDrawParamsBuffer .z: voxels a side of the grid; .w: this voxelization's
//                                    stamp, stored into the tiles it writes (the first fragment
//                                    to stamp a tile appends it to the stamp's list of tiles)
//   BBoxBuffer                       volume_min .. volume_max: the box the grid spans
//   LightPropertiesBuffer, VoxelizationDispatchParamsBuffer.light_count: the frame's lights,
//                                    each with Lambert (either side of the face: voxels are seen
//                                    from every direction), distance and cone falloff and its
//                                    shadow map ("LightShadowmapCmpSamplers"; elements outside the
//                                    array leave the light unshadowed)
//   VoxelRegionBuffer                the voxels this voxelization remakes (voxel_common.glsl): a
//                                    column with none of them is left before it is lit, and no
//                                    voxel outside them is written
// Outputs (voxel_common.glsl): VoxelLightBuffer (the lit colour, brightest face wins; non-zero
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
layout(location = 7) flat in vec3 g_diffuse;
layout(location = 8) flat in vec3 g_emission;

layout(std140) uniform PartitionGeometryDrawParamsBuffer {
  int surface;
  int widen;
  int resolution;
  int stamp;
} draw_params;

layout(std140) uniform VoxelizationDispatchParamsBuffer { int light_count; } dispatch;

layout(std430) buffer VoxelLightBuffer { uint voxel_light[]; };
layout(std430) buffer VoxelTileBuffer { uint voxel_tiles[]; };
layout(std430) readonly buffer VoxelRegionBuffer {
  ivec4 region_min;
  ivec4 region_max;
  vec4 volume_min;
  vec4 volume_max;
} voxel_region;

const float kShadowBias = 0.002;  // light-space depth offset against self-shadowing

vec3 lightSpace(int i, int face, vec3 P) {
  vec4 c = lights[i].view_projection[face] * vec4(P, 1.0);
  vec3 ndc = c.xyz / max(abs(c.w), 1e-20) * sign(c.w);
  return vec3(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5, ndc.z);
}

bool insideUnit(vec3 s) { return all(greaterThanEqual(s, vec3(0.0))) && all(lessThanEqual(s, vec3(1.0))); }

// Radiance of light i reaching P and the direction towards it.
vec3 lightRadiance(int i, vec3 P, out vec3 L) {
  uint flags = lights[i].flags;
  vec3 radiance = lights[i].color.rgb * lights[i].intensity;
  vec3 axis = normalize(lights[i].direction.xyz);
  if ((flags & LIGHT_FLAG_LOCAL) != 0u) {
    vec3 toLight = lights[i].position.xyz - P;
    float d = length(toLight);
    L = toLight / max(d, 1e-6);
    float range = max(lights[i].range, 1e-6);
    float window = saturate(1.0 - pow(d / range, 4.0));
    radiance *= window * window / max(d * d, 1e-4);
    if ((flags & LIGHT_FLAG_SPOT) != 0u) {
      float share = spotShare(i, flags, -L);
      if (share <= 0.0) return vec3(0.0);
      radiance *= share;
    }
  } else {
    L = -axis;
  }
  if ((flags & LIGHT_FLAG_SHADOW) != 0u) {
    vec3 s = lightSpace(i, 0, P);
    // The light is the same for every fragment of the draw: its shadow map is read through a
    // dynamically uniform index, one lookup (a switch over the array's elements would run all
    // of them where the device runs every case).
    int slot = lights[i].shadowmap_index[0];
    if (insideUnit(s) && slot >= 0 && slot < LIGHT_SHADOWMAP_COUNT)
      radiance *= 1.0 - textureLod(LightShadowmapCmpSamplers[slot], vec3(s.xy, s.z - kShadowBias), 0.0);
  }
  return radiance;
}

// Grid voxel of a (u, v, depth) voxel of the projection along `axis`.
uvec3 voxelFromProjected(uvec3 p, uint axis) { return axis == 0u ? p.zxy : (axis == 1u ? p.xzy : p.xyz); }
vec3 fromProjected(vec3 p, uint axis) { return axis == 0u ? p.zxy : (axis == 1u ? p.xzy : p.xyz); }

// The point of triangle (a, b, c) nearest to p (regions of the vertices, edges and face).
vec3 closestOnTriangle(vec3 p, vec3 a, vec3 b, vec3 c) {
  vec3 ab = b - a, ac = c - a, ap = p - a;
  float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  vec3 bp = p - b;
  float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return a + ab * (d1 / (d1 - d3));
  vec3 cp = p - c;
  float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return a + ac * (d2 / (d2 - d6));
  float va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  float denominator = 1.0 / max(va + vb + vc, 1e-30);
  return a + ab * (vb * denominator) + ac * (vc * denominator);
}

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
  // The column's voxels outside the region keep what they hold: none of them, nothing to light.
  ivec4 lo = voxel_region.region_min, hi = voxel_region.region_max;
  ivec3 near = ivec3(voxelFromProjected(uvec3(uvec2(column), uint(first)), g_axis));
  ivec3 far = ivec3(voxelFromProjected(uvec3(uvec2(column), uint(last)), g_axis));
  if (any(lessThan(far, lo.xyz)) || any(greaterThanEqual(near, hi.xyz))) return;

  vec3 N = g_normal;
  vec3 extent = max(bbox.volume_max.xyz - bbox.volume_min.xyz, vec3(1e-6));
  int count = min(dispatch.light_count, LIGHT_LIST_SIZE);

  // The face's point nearest to the centre of the column's span, in world space, lit once for
  // the column's voxels (they lie within two voxels of it).
  vec3 middle = vec3(column + 0.5, 0.5 * (max(dMin, float(first)) + min(dMax, float(last + 1))));
  vec3 onFace = fromProjected(closestOnTriangle(middle, g_a, g_b, g_c), g_axis);
  vec3 P = bbox.volume_min.xyz + onFace / float(resolution) * extent;
  vec3 lit = vec3(0.0);
  for (int i = 0; i < count; ++i) {
    if (lights[i].intensity <= 0.0) continue;
    vec3 L;
    vec3 radiance = lightRadiance(i, P, L);
    lit += g_diffuse * radiance * abs(dot(N, L));
  }
  lit += g_emission;
  uint packed = voxelPackColor(lit);

  for (int d = first; d <= last; ++d) {
    vec3 center = vec3(column + 0.5, float(d) + 0.5);
    if (!partitionTriangleOverlapsBox(center, vec3(0.5), g_a, g_b, g_c)) continue;
    uvec3 voxel = voxelFromProjected(uvec3(uvec2(column), uint(d)), g_axis);
    if (!voxelInRegion(ivec3(voxel), lo, hi)) continue;
    uint index = voxelIndex(voxel, uint(resolution));
    if (index >= uint(voxel_light.length())) continue;

    atomicMax(voxel_light[index], packed);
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
