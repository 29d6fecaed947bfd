#version 460
// Depth pyramid of the ground-truth ambient occlusion (compute, 8 x 8 threads a group; each
// group covers a 32 x 32 tile of level 0, each thread a 4 x 4 block of it, whose levels 1 and 2
// it makes itself: the group shares only its level-2 values, for levels 3 and 4).
//
// Level 0 holds the view-space distance of every pixel (linear depth, positive, the far plane
// where nothing was drawn); levels 1 to 4 each hold one value per 2 x 2 of the level above,
// a depth-aware average: samples much nearer than the farthest of the four lose weight over
// the fall-off range of the occlusion radius, so a thin foreground edge does not pull the
// background towards the camera (and the other way round), which keeps the horizon search on
// the coarse levels close to what the full-resolution depth would give.
//
// With GTAO_RESOLUTION_DIVISOR (2 to 4; the occlusion's reduced grid, gtao.comp) level 0 is that
// grid: texel t holds the view depth of pixel t * divisor + divisor / 2 (clamped to the picture),
// the pixel the occlusion computes for it, and the levels above average it as before, up to the
// coarsest the occlusion reads there (texels of at most 16 pixels: level 3 at divisor 2, level 2
// above); the levels past it are not written.
//
// Inputs:
//   sTextureDepth                      the G-buffer depth (0 near .. 1 far), read per pixel
//   DeferredParams                     near/far terms (linear depth) and the target size (the
//                                      pixels that exist; texels past it are not written)
//   GTAOGenerateDepthMipsParamsBuffer  effect radius, effect fall-off range and radius
//                                      multiplier: the fall-off of the averaging weights
// Outputs: imOutputDepthMip0 .. imOutputDepthMip4, levels 0 to 4 of the r32f pyramid (up to
// GTAO_PYRAMID_TOP).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

#ifndef GTAO_RESOLUTION_DIVISOR
#define GTAO_RESOLUTION_DIVISOR 1
#endif
// The coarsest level the occlusion reads on this grid (gtao.comp's kMaxMip: texels of at most 16
// pixels); the levels above it are left unwritten.
#if GTAO_RESOLUTION_DIVISOR >= 3
#define GTAO_PYRAMID_TOP 2
#elif GTAO_RESOLUTION_DIVISOR == 2
#define GTAO_PYRAMID_TOP 3
#else
#define GTAO_PYRAMID_TOP 4
#endif

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140) uniform GTAOGenerateDepthMipsParamsBuffer {
  float effect_radius;
  float effect_falloff_range;
  float radius_multiplier;
} gtao_depth;

uniform sampler2D sTextureDepth;

layout(r32f) uniform writeonly image2D imOutputDepthMip0;
layout(r32f) uniform writeonly image2D imOutputDepthMip1;
layout(r32f) uniform writeonly image2D imOutputDepthMip2;
layout(r32f) uniform writeonly image2D imOutputDepthMip3;
layout(r32f) uniform writeonly image2D imOutputDepthMip4;

shared float tile[8][8];

// Weighted average of four linear depths: full weight up to the start of the fall-off, none
// past the radius, measured from the farthest of the four.
float depthFilter(float d0, float d1, float d2, float d3) {
  float farthest = max(max(d0, d1), max(d2, d3));
  // The averaging reaches three quarters of the occlusion radius (found to keep silhouettes).
  float radius = 0.75 * gtao_depth.effect_radius * gtao_depth.radius_multiplier;
  float range = max(gtao_depth.effect_falloff_range * radius, 1e-4);
  float from = radius - range;
  vec4 d = vec4(d0, d1, d2, d3);
  vec4 w = clamp(1.0 - ((farthest - d) - from) / range, 0.0, 1.0);
  float sum = w.x + w.y + w.z + w.w;
  return sum > 1e-6 ? dot(w, d) / sum : farthest;
}

void store(int level, ivec2 p, float v) {
  ivec2 size;
  switch (level) {
    case 0: size = imageSize(imOutputDepthMip0); if (all(lessThan(p, size))) imageStore(imOutputDepthMip0, p, vec4(v)); break;
    case 1: size = imageSize(imOutputDepthMip1); if (all(lessThan(p, size))) imageStore(imOutputDepthMip1, p, vec4(v)); break;
    case 2: size = imageSize(imOutputDepthMip2); if (all(lessThan(p, size))) imageStore(imOutputDepthMip2, p, vec4(v)); break;
    case 3: size = imageSize(imOutputDepthMip3); if (all(lessThan(p, size))) imageStore(imOutputDepthMip3, p, vec4(v)); break;
    default: size = imageSize(imOutputDepthMip4); if (all(lessThan(p, size))) imageStore(imOutputDepthMip4, p, vec4(v)); break;
  }
}

// The view depth level 0's texel `p` holds.
float linearAt(ivec2 p, ivec2 size) {
  p = p * GTAO_RESOLUTION_DIVISOR + GTAO_RESOLUTION_DIVISOR / 2;
  float depth = texelFetch(sTextureDepth, clamp(p, ivec2(0), size - 1), 0).r;
  return linearizeDepth(depth, deferred.near_far);
}

// Level 0's 2 x 2 quad from `p` stored, its level-1 value stored and returned.
float quad(ivec2 p, ivec2 size) {
  float d0 = linearAt(p, size);
  float d1 = linearAt(p + ivec2(1, 0), size);
  float d2 = linearAt(p + ivec2(0, 1), size);
  float d3 = linearAt(p + ivec2(1, 1), size);
  store(0, p, d0);
  store(0, p + ivec2(1, 0), d1);
  store(0, p + ivec2(0, 1), d2);
  store(0, p + ivec2(1, 1), d3);
  float v = depthFilter(d0, d1, d2, d3);
  store(1, p / 2, v);
  return v;
}

void main() {
  ivec2 size = ivec2(deferred.target_size.xy);
  ivec2 local = ivec2(gl_LocalInvocationID.xy);
  ivec2 texel2 = ivec2(gl_GlobalInvocationID.xy);  // this thread's texel of level 2
  ivec2 block = texel2 * 4;

  float level2 = depthFilter(quad(block, size), quad(block + ivec2(2, 0), size), quad(block + ivec2(0, 2), size),
                             quad(block + ivec2(2, 2), size));
  store(2, texel2, level2);
#if GTAO_PYRAMID_TOP >= 3
  tile[local.x][local.y] = level2;
  barrier();

  // Levels 3 and 4 from the shared tile: 4 x 4 and 2 x 2 values of this group.
  ivec2 group = ivec2(gl_WorkGroupID.xy);
  if (all(lessThan(local, ivec2(4)))) {
    ivec2 s = local * 2;
    float v = depthFilter(tile[s.x][s.y], tile[s.x + 1][s.y], tile[s.x][s.y + 1], tile[s.x + 1][s.y + 1]);
    store(3, group * 4 + local, v);
    tile[s.x][s.y] = v;  // each thread rewrites only the corner it read first
  }
#endif
#if GTAO_PYRAMID_TOP >= 4
  barrier();
  if (all(lessThan(local, ivec2(2)))) {
    ivec2 s = local * 4;
    float v = depthFilter(tile[s.x][s.y], tile[s.x + 2][s.y], tile[s.x][s.y + 2], tile[s.x + 2][s.y + 2]);
    store(4, group * 2 + local, v);
  }
#endif
}
