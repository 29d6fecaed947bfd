#version 460
// Spatial filter of the ambient occlusion left on its reduced grid (compute, 8 x 8 invocations a
// group, each filtering a 2 x 2 block of texels). On that grid gtao.comp turns each texel's slices and steps by a 2 x 2 tile of offsets
// (its tileNoise), so a few samples a texel leave a pattern that repeats every 2 texels. Each
// texel here takes the weighted mean of its 3 x 3 neighbourhood with the tent weights
// (0.5, 1, 0.5) on each axis: over a surface of one depth these cover every offset of the tile
// exactly once, so the pattern averages out and a still surface shows no fixed dots. A neighbour
// counts by how close its depth lies to the plane through the texel (the slope taken from its
// nearer neighbour on each axis), so nothing is carried across a silhouette, and little across
// a crease, where the neighbour leaves the texel's plane.
//
// Inputs:
//   sVisibilityLow   the reduced grid (gtao.comp): r visibility (1 open), g the view depth of
//                    the texel's pixel (-1 without a surface)
// Output: imTarget (rg16f), the filtered visibility and the texel's own depth, in the layout of
// the grid, for the light pass's depth-aware upsample.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

uniform sampler2D sVisibilityLow;
layout(rg16f) uniform writeonly image2D imTarget;

const float kPlaneTolerance = 0.02;  // relative distance from the texel's plane that halves a weight

// The slope of the depth at `depth` along one axis from its two neighbours: the one-sided
// difference towards the neighbour that lies nearer the texel's depth (a neighbour without a
// surface does not count).
float slope(float before, float depth, float after) {
  float b = before >= 0.0 ? depth - before : 1e30;
  float a = after >= 0.0 ? after - depth : 1e30;
  float s = abs(b) < abs(a) ? b : a;
  return abs(s) < 1e29 ? s : 0.0;
}

// The filtered visibility of the texel whose 3 x 3 neighbourhood is t00 .. t22 (rg: visibility,
// depth; t11 the texel itself).
float filtered(vec2 t00, vec2 t10, vec2 t20, vec2 t01, vec2 t11, vec2 t21, vec2 t02, vec2 t12, vec2 t22) {
  float depth = t11.g;
  vec2 gradient = vec2(slope(t01.g, depth, t21.g), slope(t10.g, depth, t12.g));
  float invTolerance = 1.0 / (max(depth, 1e-4) * kPlaneTolerance);
  float sum = 0.0, weights = 0.0;
#define GTAO_FILTER_TAP(t, i, j, tent)                                                          \
  {                                                                                             \
    float off = (t.g - (depth + gradient.x * float(i) + gradient.y * float(j))) * invTolerance; \
    float w = t.g >= 0.0 ? tent / (1.0 + off * off) : 0.0;                                      \
    sum += w * t.r;                                                                             \
    weights += w;                                                                               \
  }
  GTAO_FILTER_TAP(t00, -1, -1, 0.25)
  GTAO_FILTER_TAP(t10, 0, -1, 0.5)
  GTAO_FILTER_TAP(t20, 1, -1, 0.25)
  GTAO_FILTER_TAP(t01, -1, 0, 0.5)
  GTAO_FILTER_TAP(t11, 0, 0, 1.0)
  GTAO_FILTER_TAP(t21, 1, 0, 0.5)
  GTAO_FILTER_TAP(t02, -1, 1, 0.25)
  GTAO_FILTER_TAP(t12, 0, 1, 0.5)
  GTAO_FILTER_TAP(t22, 1, 1, 0.25)
#undef GTAO_FILTER_TAP
  // The texel itself counts fully on a surface: weights is never 0 there.
  float visibility = depth >= 0.0 && weights > 1e-4 ? sum / weights : t11.r;
  return isnan(visibility) || isinf(visibility) ? t11.r : visibility;
}

// The filtered texel `texel` (its neighbourhood t00 .. t22) stored, when it lies on the grid.
#define GTAO_FILTER_STORE(texel, t00, t10, t20, t01, t11, t21, t02, t12, t22)                             \
  if (all(lessThan(texel, lowSize)))                                                                       \
    imageStore(imTarget, texel, vec4(filtered(t00, t10, t20, t01, t11, t21, t02, t12, t22), t11.g, 0.0, 0.0));

void main() {
  // The 2 x 2 block from `block` and its 4 x 4 neighbourhood n<x><y>, texels block - 1 .. block + 2
  // (x, y 0 .. 3): neighbouring texels share most of their neighbourhoods, so a block reads each
  // of its 16 texels once, through one gather a channel for each 2 x 2 quarter (the clamp sampler
  // repeats the border texels). Gather order: (0, 1), (1, 1), (1, 0), (0, 0) from the quarter's
  // first texel. Written out (lavapipe runs a loop's body at several times the cost).
  ivec2 block = ivec2(gl_GlobalInvocationID.xy) * 2;
  ivec2 lowSize = textureSize(sVisibilityLow, 0);
  if (any(greaterThanEqual(block, lowSize))) return;
  vec2 texelSize = 1.0 / vec2(lowSize);
  vec2 corner = vec2(block) * texelSize;  // the corner the texels block - 1 .. block share
  vec2 across = vec2(2.0 * texelSize.x, 0.0), down = vec2(0.0, 2.0 * texelSize.y);
  vec4 ra = textureGather(sVisibilityLow, corner, 0), ga = textureGather(sVisibilityLow, corner, 1);
  vec4 rb = textureGather(sVisibilityLow, corner + across, 0), gb = textureGather(sVisibilityLow, corner + across, 1);
  vec4 rc = textureGather(sVisibilityLow, corner + down, 0), gc = textureGather(sVisibilityLow, corner + down, 1);
  vec4 rd = textureGather(sVisibilityLow, corner + across + down, 0);
  vec4 gd = textureGather(sVisibilityLow, corner + across + down, 1);
  vec2 n00 = vec2(ra.w, ga.w), n10 = vec2(ra.z, ga.z), n01 = vec2(ra.x, ga.x), n11 = vec2(ra.y, ga.y);
  vec2 n20 = vec2(rb.w, gb.w), n30 = vec2(rb.z, gb.z), n21 = vec2(rb.x, gb.x), n31 = vec2(rb.y, gb.y);
  vec2 n02 = vec2(rc.w, gc.w), n12 = vec2(rc.z, gc.z), n03 = vec2(rc.x, gc.x), n13 = vec2(rc.y, gc.y);
  vec2 n22 = vec2(rd.w, gd.w), n32 = vec2(rd.z, gd.z), n23 = vec2(rd.x, gd.x), n33 = vec2(rd.y, gd.y);
  GTAO_FILTER_STORE(block, n00, n10, n20, n01, n11, n21, n02, n12, n22)
  GTAO_FILTER_STORE(block + ivec2(1, 0), n10, n20, n30, n11, n21, n31, n12, n22, n32)
  GTAO_FILTER_STORE(block + ivec2(0, 1), n01, n11, n21, n02, n12, n22, n03, n13, n23)
  GTAO_FILTER_STORE(block + ivec2(1, 1), n11, n21, n31, n12, n22, n32, n13, n23, n33)
}
