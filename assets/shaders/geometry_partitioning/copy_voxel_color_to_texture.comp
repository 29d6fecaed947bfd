#version 460
// Lights the voxels' surface words and writes them into mips 0, 1 and 2 of "VoxelColors" and
// "VoxelOccupancy". The words stay (voxel_common.glsl): a copy run again with other lights, and
// no draw, lights the same surfaces anew.
//
// One invocation per tile of 4 x 4 x 4 voxels (64 a group, along x): it lights the tile's voxels
// that hold a surface word and writes their mip-0 texels, its eight mip-1 texels and its one mip-2
// texel. A tile whose lit colours sum up to the signature of what its texels hold (a scene part
// whose surfaces and light stayed) is written nothing. A voxel is lit at the point of its face's
// plane nearest to its centre, by every light of the frame's list with Lambert (either side of the
// face: voxels are seen from every direction), distance and cone falloff and its shadow map, times
// its material's diffuse colour, plus the material's emission. The tiles visited
// (voxel_common.glsl):
//   by default             the tiles of this stamp's list, then those of the last stamp's list
//                          (every tile that may hold a texel); one of the latter that this stamp
//                          listed is left to its own invocation. Dispatched indirectly, with the
//                          group count that VOXEL_COPY_ARGUMENTS writes.
//   VOXEL_COPY_ALL_TILES   every tile of the grid (N / 4 cubed; the first copy into textures whose
//                          texels no list accounts for): each is written from its words, and one
//                          holding a surface that no fragment listed is put on this stamp's list.
//   VOXEL_COPY_ARGUMENTS   one invocation: the indirect dispatch of the default variant, one group
//                          per 64 tiles of the two lists (with the carry, of the last stamp's list
//                          once more, which the carry may add to this stamp's), into
//                          "VoxelCopyArguments"; and that of the carry and of the clearing, one
//                          group per 64 tiles of the last stamp's list, into "VoxelCarryArguments".
//   VOXEL_COPY_CLEAR       before the draws of a voxelization: one invocation per tile of the last
//                          stamp's list (every tile whose words may hold a surface); one within
//                          the region has its words emptied, so that the draws write them anew.
//                          Dispatched indirectly.
//   VOXEL_COPY_UNLIT       as by default, but no voxel is lit: the colour texels of the voxels that
//                          hold a word are black (alpha 1), for frames that read the occupancy alone.
//                          The tiles' signatures say so, so that the next lit copy writes every tile
//                          whose lit colours are not all black. After the draws of a region (the
//                          carry ran) only the tiles whose words may have changed are visited: this
//                          stamp's tiles the draws listed (the list's length before the carry,
//                          word 3 of "VoxelCopyArguments") and the last stamp's within the region.
//                          The others keep their texels, lit or black, and their signatures.
//   VOXEL_COPY_CARRY       after the draws, before the copy, when the voxelization remade only a
//                          region: one invocation per tile of the last stamp's list; one outside
//                          the region keeps its words and is listed again with this stamp, so that
//                          later copies still light it. Dispatched indirectly.
//
// Inputs:
//   SurfaceInputData    the voxels' surface words ("VoxelOcclusionBuffer", voxel_common.glsl)
//   VoxelTileBuffer     the tiles' stamps, signatures (read and written) and lists
//   VoxelCopyParams     this voxelization's stamp (1 or more), the resolution, whether the carry
//                       runs, the number of lights
//   VoxelRegionBuffer   the voxels the last draws remade (whole tiles) and the volume the words
//                       were made in (voxel_common.glsl)
//   MaterialPropertiesDataBuffer, LightPropertiesBuffer, LightShadowmapCmpSamplers: the frame's
//                       materials, lights and shadow maps (elements outside the array leave the
//                       light unshadowed)
// Outputs: imTarget{0,1,2}Color (rgba8) and imTarget{0,1,2}Occupancy (r8), mips 0 to 2.
#include <shaders/geometry_partitioning/voxel_common.glsl>

layout(std430) buffer VoxelTileBuffer { uint voxel_tiles[]; };
layout(std140) uniform VoxelCopyParams {
  uint stamp;
  uint resolution;  // voxels a side
  uint carry;       // 1: the carry runs before the copy (a region remade)
  int lightCount;   // lights of the frame's list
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

#if defined(VOXEL_COPY_CLEAR)
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(std430) buffer SurfaceInputData { uint surface_words[]; };

void main() {
  uint count = voxelTileCount(copy.resolution);
  uint last = (copy.stamp + 1u) & 1u;
  uint i = gl_GlobalInvocationID.x;
  if (i >= voxel_tiles[voxelTileListLengthAt(last, count)]) return;
  uint tile = voxel_tiles[voxelTileListAt(last, count) + i];
  if (!tileInRegion(tile, copy.resolution)) return;
  uvec3 origin = voxelTileOrigin(tile, copy.resolution);
  for (uint z = 0u; z < kVoxelTileSize; ++z)
    for (uint y = 0u; y < kVoxelTileSize; ++y)
      for (uint x = 0u; x < kVoxelTileSize; ++x) surface_words[voxelIndex(origin + uvec3(x, y, z), copy.resolution)] = 0u;
}
#elif defined(VOXEL_COPY_CARRY)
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
  arguments[3] = voxel_tiles[voxelTileListLengthAt(copy.stamp & 1u, count)];  // listed before the carry
  carry_arguments[0] = (last + 63u) / 64u;
  carry_arguments[1] = 1u;
  carry_arguments[2] = 1u;
}
#else
#include <shaders/materials/commons.glsl>

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430) readonly buffer SurfaceInputData { uint surface_words[]; };
#ifdef VOXEL_COPY_UNLIT
layout(std430) readonly buffer VoxelCopyArguments { uint copy_arguments[]; };
#endif

layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(rgba8) uniform writeonly image3D imTarget2Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;
layout(r8) uniform writeonly image3D imTarget2Occupancy;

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
    // The light is the same for every invocation: its shadow map is read through a dynamically
    // uniform index, one lookup (a switch over the array's elements would run all of them where
    // the device runs every case).
    int slot = lights[i].shadowmap_index[0];
    if (insideUnit(s) && slot >= 0 && slot < LIGHT_SHADOWMAP_COUNT)
      radiance *= 1.0 - textureLod(LightShadowmapCmpSamplers[slot], vec3(s.xy, s.z - kShadowBias), 0.0);
  }
  return radiance;
}

// The lit colour of `voxel`, whose surface word is `word` (not 0).
vec3 litVoxel(uint word, uvec3 voxel, uint resolution) {
  vec3 origin = voxel_region.volume_min.xyz;
  vec3 voxelSize = max(voxel_region.volume_max.xyz - origin, vec3(1e-6)) / float(resolution);
  vec3 N = voxelSurfaceNormal(word);
  vec3 onPlane = vec3(voxel) + 0.5 - voxelSpaceNormal(N, voxelSize) * voxelSurfaceOffset(word);
  vec3 P = origin + onPlane * voxelSize;
  MaterialPropertiesGPU m = materialGet(voxelSurfaceMaterial(word));
  vec3 lit = vec3(0.0);
  int count = min(copy.lightCount, LIGHT_LIST_SIZE);
  for (int i = 0; i < count; ++i) {
    if (lights[i].intensity <= 0.0) continue;
    vec3 L;
    vec3 radiance = lightRadiance(i, P, L);
    lit += radiance * abs(dot(N, L));
  }
  return m.diffuse * lit + m.emissive * m.emissive_factor;
}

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
  // Listed last time and listed now: its own invocation copies it.
  if (i >= now && voxel_tiles[tile] == copy.stamp) return;
#ifdef VOXEL_COPY_UNLIT
  if (copy.carry != 0u && (i < now ? i >= copy_arguments[3] : !tileInRegion(tile, resolution))) return;
#endif
#endif
  uvec3 origin = voxelTileOrigin(tile, resolution);

  // The words, lit, and their signature.
  uint words[64];
  uint colors[64];
  uint signature = kVoxelTileEmptySignature;
#ifdef VOXEL_COPY_ALL_TILES
  uint coverage = 0u;
#endif
  // The voxels that hold a word, one bit each (k below 32 in .x): only they are lit. The loop runs
  // as often as the group's fullest tile has such voxels, not 64 times with every lane lighting.
  uvec2 held = uvec2(0u);
  for (uint k = 0u; k < 64u; ++k) {
    words[k] = surface_words[voxelIndex(tileVoxel(origin, k), resolution)];
    colors[k] = 0u;
    if (words[k] != 0u) held[k >> 5] |= 1u << (k & 31u);
#ifdef VOXEL_COPY_ALL_TILES
    coverage |= words[k];
#endif
  }
#ifndef VOXEL_COPY_UNLIT
  for (uvec2 left = held; left != uvec2(0u);) {
    uint k = left.x != 0u ? uint(findLSB(left.x)) : 32u + uint(findLSB(left.y));
    if (k < 32u)
      left.x &= left.x - 1u;
    else
      left.y &= left.y - 1u;
    colors[k] = voxelPackColor(litVoxel(words[k], tileVoxel(origin, k), resolution));
  }
#endif
  for (uint k = 0u; k < 64u; ++k) signature = voxelTileSignatureStep(signature, words[k] != 0u, colors[k]);
#ifdef VOXEL_COPY_ALL_TILES
  // Words no fragment wrote (written by other means): listed, so that later copies visit the tile.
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
      uint k = 8u * s + j;
      vec4 texel = words[k] != 0u ? vec4(voxelUnpackColor(colors[k]), 1.0) : vec4(0.0);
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
