#version 460
// Spatial filter of the ambient occlusion left on its reduced grid (compute, 8 x 8 texels a
// group). On that grid gtao.comp turns each texel's slices and steps by a 2 x 2 tile of offsets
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

void main() {
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 lowSize = textureSize(sVisibilityLow, 0);
  if (any(greaterThanEqual(texel, lowSize))) return;
  ivec2 last = lowSize - 1;
  // The 3 x 3 neighbourhood, written out (lavapipe runs a loop's body at several times the cost):
  // two gathers a channel take the 2 x 2 blocks at its top-left and bottom-right corners (the
  // clamp sampler repeats the border texels as the clamped reads did), two reads the other
  // corners. Gather order: (0, 1), (1, 1), (1, 0), (0, 0) from the block's first texel.
  vec2 texelSize = 1.0 / vec2(lowSize);
  vec2 topLeft = vec2(texel) * texelSize;           // the corner texels (-1, -1) .. (0, 0) share
  vec2 bottomRight = vec2(texel + 1) * texelSize;  // the corner texels (0, 0) .. (1, 1) share
  vec4 r0 = textureGather(sVisibilityLow, topLeft, 0), g0 = textureGather(sVisibilityLow, topLeft, 1);
  vec4 r1 = textureGather(sVisibilityLow, bottomRight, 0), g1 = textureGather(sVisibilityLow, bottomRight, 1);
  vec2 t00 = vec2(r0.w, g0.w), t10 = vec2(r0.z, g0.z), t01 = vec2(r0.x, g0.x), t11 = vec2(r0.y, g0.y);
  vec2 t21 = vec2(r1.z, g1.z), t12 = vec2(r1.x, g1.x), t22 = vec2(r1.y, g1.y);
  vec2 t20 = texelFetch(sVisibilityLow, clamp(texel + ivec2(1, -1), ivec2(0), last), 0).rg;
  vec2 t02 = texelFetch(sVisibilityLow, clamp(texel + ivec2(-1, 1), ivec2(0), last), 0).rg;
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
  visibility = isnan(visibility) || isinf(visibility) ? t11.r : visibility;
  imageStore(imTarget, texel, vec4(visibility, depth, 0.0, 0.0));
}
