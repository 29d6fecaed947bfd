#version 460
// The region of the voxel grid a voxelization remakes, and the surfaces it draws for it. One
// group of 64 invocations, run after the draw records are made and before the draws.
//
// The voxels that may change when some components moved while the lights stayed: those within the
// boxes of what moved (where it is and where it was at the last voxelization), and, for each
// shadowed light, those whose shadow those boxes may have changed. For a light at P and a box B
// that does not hold P, every point P + t (x - P) shadowed through a point x of B within the
// volume has 1 <= t <= T = R / dist(P, B) (R: the farthest volume corner's distance from P), so it
// is a convex combination of B's corners c and the points P + T (c - P): their box holds the
// shadow. A directional light's shadow of B lies within the box of B's corners and those corners
// moved along the light by the volume's diagonal (taken either way along its axis). B is first widened by the light's shadow-map
// texels at its distance (a lookup filters neighbouring texels, and a texel is drawn where its
// centre is covered). A voxel is lit at a point of its face up to four voxels away along the face's
// projection axis: the shadow boxes are widened by four voxels, the others by one. The union,
// snapped outward to whole tiles and clipped to the grid, is the region; a light within (or too
// near) a box, a volume other than the last voxelization's, or the caller's asking, makes it the
// whole grid.
//
// Then each surface whose bounds (when the submission wrote them) lie wholly outside the region,
// widened by a voxel, has its draw record emptied: none of its faces touches a voxel of the region.
//
// Inputs:
//   BBoxBuffer                       volume_min .. volume_max, this voxelization's volume
//   VoxelRegionParams                counts.x boxes, .y shadowed lights, .z surfaces, .w 1: whole;
//                                    grid.x the resolution; the boxes (world min, max); per light
//                                    its position (w 1) or the direction its light travels (w 0)
//                                    and the size of a shadow-map texel (per unit of distance from
//                                    a local light, in world units for a directional one)
//   TransformedDataLocationBuffer    the surfaces' bounds (partition_common.glsl)
// Outputs: VoxelRegionBuffer (voxel_common.glsl), and TransformedDataDrawIndirectParamsBuffer
// (20 bytes a surface: its index and instance counts zeroed for a surface left out).
#include <shaders/geometry_partitioning/voxel_common.glsl>

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

const int kMaxBoxes = 16;
const int kMaxLights = 16;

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
} region;

layout(std140) uniform VoxelRegionParams {
  ivec4 counts;
  ivec4 grid;
  vec4 boxes[2 * kMaxBoxes];
  vec4 lights[kMaxLights];
  vec4 texels[kMaxLights];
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

float farthestCorner(vec3 p, vec3 lo, vec3 hi) { return length(max(abs(p - lo), abs(p - hi))); }

void main() {
  int n = max(params.grid.x, 1);
  vec3 origin = bbox.volume_min.xyz;
  vec3 extent = max(bbox.volume_max.xyz - origin, vec3(1e-6));
  vec3 scale = float(n) / extent;
  if (gl_LocalInvocationIndex == 0u) {
    bool whole = params.counts.w != 0 || region.volume_min != vec4(origin, float(n)) ||
                 region.volume_max.xyz != bbox.volume_max.xyz;
    ivec3 lo = ivec3(n), hi = ivec3(0);
    float diagonal = length(extent);
    for (int b = 0; b < min(params.counts.x, kMaxBoxes) && !whole; ++b) {
      vec3 bmin = params.boxes[2 * b].xyz, bmax = params.boxes[2 * b + 1].xyz;
      ivec3 first, past;
      voxelRange(bmin, bmax, 1.0, origin, scale, n, first, past);
      lo = min(lo, first);
      hi = max(hi, past);
      for (int l = 0; l < min(params.counts.y, kMaxLights) && !whole; ++l) {
        vec4 light = params.lights[l];
        vec3 cmin, cmax, smin, smax;
        if (light.w != 0.0) {
          vec3 p = light.xyz;
          float widen = params.texels[l].x * farthestCorner(p, bmin, bmax);
          cmin = bmin - widen;
          cmax = bmax + widen;
          float reach = farthestCorner(p, bbox.volume_min.xyz, bbox.volume_max.xyz);
          float nearest = length(max(max(cmin - p, p - cmax), vec3(0.0)));
          if (!(nearest > 1e-4 * reach)) {  // within or too near the box (or not a number)
            whole = true;
            break;
          }
          float t = reach / nearest;
          smin = cmin;
          smax = cmax;
          for (int c = 0; c < 8; ++c) {
            vec3 corner = vec3((c & 1) != 0 ? cmax.x : cmin.x, (c & 2) != 0 ? cmax.y : cmin.y,
                               (c & 4) != 0 ? cmax.z : cmin.z);
            vec3 far = p + t * (corner - p);
            smin = min(smin, far);
            smax = max(smax, far);
          }
        } else {
          float widen = params.texels[l].x;
          cmin = bmin - widen;
          cmax = bmax + widen;
          // (either way along the light's axis: a box that holds one holds the other)
          vec3 along = abs(normalize(light.xyz)) * diagonal;
          smin = cmin - along;
          smax = cmax + along;
        }
        voxelRange(smin, smax, 4.0, origin, scale, n, first, past);
        lo = min(lo, first);
        hi = max(hi, past);
      }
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
