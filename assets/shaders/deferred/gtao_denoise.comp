#version 460
// Spatial filter of the ambient occlusion left on its reduced grid (compute, 8 x 8 texels a
// group). On that grid gtao.comp turns each texel's slices and steps by a 4 x 4 tile of offsets
// (its tileNoise), so a few samples a texel leave a pattern that repeats every 4 texels. Each
// texel here takes the weighted mean of its 5 x 5 neighbourhood with the tent weights
// (0.5, 1, 1, 1, 0.5) on each axis: over a surface of one depth these cover every offset of the
// tile exactly once, so the pattern averages out and a still surface shows no fixed dots. A
// neighbour counts by how close its depth lies to the plane through the texel (the slope taken
// from its nearer neighbour on each axis) and by how alike its normal is, so nothing is carried
// across a silhouette or a crease.
//
// Inputs:
//   sVisibilityLow   the reduced grid (gtao.comp): r visibility (1 open), g the view depth of
//                    the texel's pixel (-1 without a surface)
//   sNormalMaterial  the G-buffer normal, read at each texel's pixel (the centre of its block)
//   DeferredParams   the target size (the grid's pixels)
//   GTAO_RESOLUTION_DIVISOR  the grid's divisor (2 to 4)
// Output: imTarget (rg16f), the filtered visibility and the texel's own depth, in the layout of
// the grid, for the light pass's depth-aware upsample.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#ifndef GTAO_RESOLUTION_DIVISOR
#define GTAO_RESOLUTION_DIVISOR 2
#endif

uniform sampler2D sVisibilityLow;
uniform usampler2D sNormalMaterial;
layout(rg16f) uniform writeonly image2D imTarget;

const float kPlaneTolerance = 0.02;  // relative distance from the texel's plane that halves a weight
const float kNormalPower = 8.0;      // how fast a turned normal loses its weight

ivec2 texelPixel(ivec2 texel, ivec2 size) {
  return min(texel * GTAO_RESOLUTION_DIVISOR + GTAO_RESOLUTION_DIVISOR / 2, size - 1);
}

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
  ivec2 size = ivec2(deferred.target_size.xy);
  ivec2 last = lowSize - 1;
  vec2 centre = texelFetch(sVisibilityLow, texel, 0).rg;
  float depth = centre.g;
  vec3 N = gbufferDecodeNormal(texelFetch(sNormalMaterial, texelPixel(texel, size), 0).r);
  vec2 gradient = vec2(slope(texelFetch(sVisibilityLow, clamp(texel - ivec2(1, 0), ivec2(0), last), 0).g, depth,
                             texelFetch(sVisibilityLow, clamp(texel + ivec2(1, 0), ivec2(0), last), 0).g),
                       slope(texelFetch(sVisibilityLow, clamp(texel - ivec2(0, 1), ivec2(0), last), 0).g, depth,
                             texelFetch(sVisibilityLow, clamp(texel + ivec2(0, 1), ivec2(0), last), 0).g));
  float invTolerance = 1.0 / (max(depth, 1e-4) * kPlaneTolerance);
  const float kTent[5] = float[5](0.5, 1.0, 1.0, 1.0, 0.5);
  float sum = 0.0, weights = 0.0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      ivec2 at = clamp(texel + ivec2(i, j), ivec2(0), last);
      vec2 tap = texelFetch(sVisibilityLow, at, 0).rg;
      vec3 n = gbufferDecodeNormal(texelFetch(sNormalMaterial, texelPixel(at, size), 0).r);
      float off = (tap.g - (depth + gradient.x * float(i) + gradient.y * float(j))) * invTolerance;
      float alike = pow(saturate(dot(n, N)), kNormalPower);
      float w = tap.g >= 0.0 ? kTent[i + 2] * kTent[j + 2] * alike / (1.0 + off * off) : 0.0;
      sum += w * tap.r;
      weights += w;
    }
  // The texel itself always counts (weight 1 at its own place): weights is never 0 on a surface.
  float visibility = depth >= 0.0 && weights > 1e-4 ? sum / weights : centre.r;
  visibility = isnan(visibility) || isinf(visibility) ? centre.r : visibility;
  imageStore(imTarget, texel, vec4(visibility, depth, 0.0, 0.0));
}
