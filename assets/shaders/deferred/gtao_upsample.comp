#version 460
// Ambient occlusion computed on a reduced grid brought back to full size (compute, 8 x 8 pixels a
// group). Each reduced texel holds the visibility of the pixel at the centre of its block of
// UPSAMPLE_DIVISOR x UPSAMPLE_DIVISOR pixels and that pixel's view depth (gtao.comp's reduced
// variant), so a pixel reads four texels and nothing else of its neighbours: each of the four
// nearest texels is weighted by its bilinear share and by how close its depth is to this pixel's,
// so that nothing bleeds across silhouettes. A pixel that none of the four resembles takes the
// texel of the nearest depth.
//
// Inputs:
//   sVisibilityLow        r visibility (1 open), g the view depth of the texel's pixel (-1: no
//                         surface there)
//   sTextureDepth         the G-buffer depth (0 near .. 1 far), made linear view depth here
//   DeferredParams        near/far terms and the target size
//   sNormalMaterial       the G-buffer normal: pixels without a surface are 1 (open)
//   UPSAMPLE_DIVISOR      2, 3 or 4
// Output: imTarget (r16f), visibility 0 (fully occluded) .. 1 (open).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#ifndef UPSAMPLE_DIVISOR
#define UPSAMPLE_DIVISOR 2
#endif

uniform sampler2D sVisibilityLow;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;
layout(r16f) uniform writeonly image2D imTarget;

const float kDepthTolerance = 0.02;  // relative view-depth difference that halves a weight

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(deferred.target_size.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;

  bool surface = gbufferHasSurface(texelFetch(sNormalMaterial, pixel, 0).r);
  float depth = linearizeDepth(texelFetch(sTextureDepth, pixel, 0).r, deferred.near_far);

  ivec2 lowSize = textureSize(sVisibilityLow, 0);
  vec2 at = (vec2(pixel) + 0.5) / float(UPSAMPLE_DIVISOR) - 0.5;
  ivec2 base = ivec2(floor(at));
  vec2 f = at - vec2(base);
  float invTolerance = 1.0 / (max(depth, 1e-4) * kDepthTolerance);

  float sum = 0.0, weights = 0.0;
  float nearest = 1e30, nearestValue = 1.0;
  for (int k = 0; k < 4; ++k) {
    ivec2 o = ivec2(k & 1, k >> 1);
    vec2 s = texelFetch(sVisibilityLow, clamp(base + o, ivec2(0), lowSize - 1), 0).rg;
    float difference = s.g > 0.0 ? abs(s.g - depth) * invTolerance : 1e10;
    if (difference < nearest) {
      nearest = difference;
      nearestValue = s.r;
    }
    vec2 b = mix(vec2(1.0) - f, f, vec2(o));
    float w = b.x * b.y / (1.0 + difference * difference);
    sum += w * s.r;
    weights += w;
  }
  float v = weights > 1e-4 ? sum / weights : nearestValue;
  if (!surface || isnan(v) || isinf(v)) v = 1.0;
  imageStore(imTarget, pixel, vec4(clamp(v, 0.0, 1.0)));
}
