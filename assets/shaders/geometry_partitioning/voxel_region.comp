#version 460
// The region of the voxel grid a voxelization remakes, and the surfaces it draws for it. One
// group of 64 invocations, run after the draw records are made and before the draws.
//
// The voxels whose surface words may change when some components moved: those within the boxes
// of what moved (where it is and where it was at the last voxelization), widened by a voxel. The
// words are unlit (voxel_common.glsl): where light and shadow fall is the copy's, which lights
// every voxel again. The union, snapped outward to whole tiles and clipped to the grid, is the
// region; a volume other than the last voxelization's, or the caller's asking, makes it the whole
// grid.
//
// Then each surface whose bounds (when the submission wrote them) lie wholly outside the region,
// widened by a voxel, has its draw record emptied: none of its faces touches a voxel of the region.
//
// Inputs:
//   BBoxBuffer                       volume_min .. volume_max, this voxelization's volume
//   VoxelRegionParams                counts.x boxes, .z surfaces, .w 1: whole; grid.x the
//                                    resolution; the boxes (world min, max)
//   TransformedDataLocationBuffer    the surfaces' bounds (partition_common.glsl)
// Outputs: VoxelRegionBuffer (voxel_common.glsl; and the dispatch of the mips' pass over the
// region), and TransformedDataDrawIndirectParamsBuffer
// (20 bytes a surface: its index and instance counts zeroed for a surface left out).
#include <shaders/geometry_partitioning/voxel_common.glsl>

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

const int kMaxBoxes = 16;

layout(std430) readonly buffer BBoxBuffer {
  vec4 volume_min;
  vec4 volume_max;
} bbox;

layout(std430) readonly buffer TransformedDataLocationBuffer { uint surface_words[]; };  // 16 words a surface
layout(std430) buffer TransformedDataDrawIndirectParamsBuffer { uint draw_records[]; };

layout(std430) buffer VoxelRegionBuffer {
  ivec4 region_min;
  ivec4 region_max;
  vec4 volume_min;
  vec4 volume_max;
  uvec4 mip_dispatch;  // the groups of the mips' pass over the region (voxel_texture_build_mips.comp)
} region;

layout(std140) uniform VoxelRegionParams {
  ivec4 counts;
  ivec4 grid;
  vec4 boxes[2 * kMaxBoxes];
} params;

shared ivec3 s_lo;
shared ivec3 s_hi;

// partition_common.glsl: the surface's flags and bounds (ordered floats).
const uint kSurfaceBounds = 4u;
float orderedToFloat(uint u) { return uintBitsToFloat((u & 0x80000000u) != 0u ? (u & 0x7FFFFFFFu) : ~u); }

// The voxels of world box lo .. hi widened by `margin` voxels: first and past-the-last, clamped to
// -1 .. n + 1 (beyond the grid on either side).
void voxelRange(vec3 lo, vec3 hi, float margin, vec3 origin, vec3 scale, int n, out ivec3 first, out ivec3 past) {
  vec3 a = clamp((lo - origin) * scale - margin, vec3(-1.0), vec3(float(n + 1)));
  vec3 b = clamp((hi - origin) * scale + margin, vec3(-1.0), vec3(float(n + 1)));
  first = ivec3(floor(a));
  past = ivec3(floor(b)) + 1;
}

void main() {
  int n = max(params.grid.x, 1);
  vec3 origin = bbox.volume_min.xyz;
  vec3 extent = max(bbox.volume_max.xyz - origin, vec3(1e-6));
  vec3 scale = float(n) / extent;
  if (gl_LocalInvocationIndex == 0u) {
    bool whole = params.counts.w != 0 || region.volume_min != vec4(origin, float(n)) ||
                 region.volume_max.xyz != bbox.volume_max.xyz;
    ivec3 lo = ivec3(n), hi = ivec3(0);
    for (int b = 0; b < min(params.counts.x, kMaxBoxes) && !whole; ++b) {
      ivec3 first, past;
      voxelRange(params.boxes[2 * b].xyz, params.boxes[2 * b + 1].xyz, 1.0, origin, scale, n, first, past);
      lo = min(lo, first);
      hi = max(hi, past);
    }
    if (whole) {
      lo = ivec3(0);
      hi = ivec3(n);
    } else {
      int tile = int(kVoxelTileSize);
      lo = clamp(lo, ivec3(0), ivec3(n)) / tile * tile;
      hi = clamp((hi + tile - 1) / tile * tile, ivec3(0), ivec3(n));
    }
    s_lo = lo;
    s_hi = hi;
    region.region_min = ivec4(lo, 0);
    region.region_max = ivec4(hi, 0);
    region.volume_min = vec4(origin, float(n));
    region.volume_max = vec4(bbox.volume_max.xyz, 0.0);
    // The mips' groups of 8 x 8 x 4 mip-3 texels over the region; none for an empty region.
    ivec3 first3, past3;
    voxelMip3Range(lo, hi, first3, past3);
    uvec3 groups = any(lessThanEqual(hi, lo)) ? uvec3(0u) : uvec3((past3 - first3 + ivec3(7, 7, 3)) / ivec3(8, 8, 4));
    region.mip_dispatch = uvec4(groups, 0u);
  }
  barrier();
  ivec3 lo = s_lo, hi = s_hi;
  bool whole = all(equal(lo, ivec3(0))) && all(equal(hi, ivec3(n)));
  if (whole) return;
  uint surfaces = uint(max(params.counts.z, 0));
  for (uint s = gl_LocalInvocationIndex; s < surfaces; s += 64u) {
    uint at = 16u * s;
    if ((surface_words[at + 5u] & kSurfaceBounds) == 0u) continue;
    vec3 bmin = vec3(orderedToFloat(surface_words[at + 8u]), orderedToFloat(surface_words[at + 9u]),
                     orderedToFloat(surface_words[at + 10u]));
    vec3 bmax = vec3(orderedToFloat(surface_words[at + 12u]), orderedToFloat(surface_words[at + 13u]),
                     orderedToFloat(surface_words[at + 14u]));
    ivec3 first, past;
    voxelRange(bmin, bmax, 1.0, origin, scale, n, first, past);
    if (any(greaterThanEqual(first, hi)) || any(lessThanEqual(past, lo)) || any(lessThanEqual(hi, lo))) {
      draw_records[5u * s] = 0u;
      draw_records[5u * s + 1u] = 0u;
    }
  }
}
