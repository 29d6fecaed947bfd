#version 460
// A screen pass computed on a reduced grid brought back to full size (compute, 8 x 8 pixels a
// group). Each reduced texel was computed at the pixel in the centre of its block of
// UPSAMPLE_DIVISOR x UPSAMPLE_DIVISOR pixels; every pixel interpolates the four nearest
// texels, each weighted by its bilinear weight and by how close its pixel's depth is to this
// pixel's, and in the visibility variant also by how alike their normals are, so that nothing
// bleeds across silhouettes (and creases). A pixel that none of the four resembles takes the
// texel of the nearest depth. The voxel variants read the traced pixel's depth from the texel
// itself (one or two fetches a texel, no G-buffer look-ups).
//
// Variants:
//   UPSAMPLE_DIVISOR      2, 3 or 4
//   UPSAMPLE_VISIBILITY   ambient occlusion: sVisibilityLow (r) to imTarget (r16f); pixels
//                         without a surface are 1 (open)
//   UPSAMPLE_OCCLUSION    voxel occlusion alone: sOcclusionLow (r occlusion, g the traced pixel's
//                         linear depth, -1 without a surface) to imTargetOcclusion (r; g 0);
//                         pixels without a surface get no occlusion
//   otherwise             voxel lighting: sLightingLow (rgb, alpha the traced pixel's linear
//                         depth, -1 without a surface) and sOcclusionLow (rg) to
//                         imTargetLighting (rgba16f, alpha 1) and imTargetOcclusion (rg16f);
//                         pixels without a surface get no light and no occlusion
// Inputs: sTextureDepth (this frame's depth; DeferredParams' projection terms), the G-buffer
// normal (imNormalMaterial; sNormalMaterial in the visibility variant).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#ifndef UPSAMPLE_DIVISOR
#define UPSAMPLE_DIVISOR 2
#endif

uniform sampler2D sTextureDepth;
#ifdef UPSAMPLE_VISIBILITY
uniform sampler2D sVisibilityLow;
uniform usampler2D sNormalMaterial;
#define NORMALS sNormalMaterial
#define REDUCED sVisibilityLow
layout(r16f) uniform writeonly image2D imTarget;
#elif defined(UPSAMPLE_OCCLUSION)
uniform sampler2D sOcclusionLow;
uniform usampler2D imNormalMaterial;
#define NORMALS imNormalMaterial
#define REDUCED sOcclusionLow
layout(rg16f) uniform writeonly image2D imTargetOcclusion;
#else
uniform sampler2D sLightingLow;
uniform sampler2D sOcclusionLow;
uniform usampler2D imNormalMaterial;
#define NORMALS imNormalMaterial
#define REDUCED sLightingLow
layout(rgba16f) uniform writeonly image2D imTargetLighting;
layout(rg16f) uniform writeonly image2D imTargetOcclusion;
#endif

// The value of a reduced texel (lighting in the first variant's rgb and occlusion after it).
struct Sample {
  vec4 a;
  vec2 b;
};

Sample fetchReduced(ivec2 texel) {
#ifdef UPSAMPLE_VISIBILITY
  return Sample(vec4(texelFetch(sVisibilityLow, texel, 0).r), vec2(0.0));
#elif defined(UPSAMPLE_OCCLUSION)
  return Sample(vec4(0.0), texelFetch(sOcclusionLow, texel, 0).rg);
#else
  return Sample(texelFetch(sLightingLow, texel, 0), texelFetch(sOcclusionLow, texel, 0).rg);
#endif
}

void store(ivec2 pixel, Sample s) {
#ifdef UPSAMPLE_VISIBILITY
  float v = s.a.r;
  if (isnan(v) || isinf(v)) v = 1.0;
  imageStore(imTarget, pixel, vec4(clamp(v, 0.0, 1.0)));
#elif defined(UPSAMPLE_OCCLUSION)
  vec2 occlusion = s.b;
  if (any(isnan(occlusion)) || any(isinf(occlusion))) occlusion = vec2(0.0);
  imageStore(imTargetOcclusion, pixel, vec4(occlusion, 0.0, 0.0));
#else
  vec4 lighting = s.a;
  vec2 occlusion = s.b;
  if (any(isnan(lighting)) || any(isinf(lighting))) lighting = vec4(0.0, 0.0, 0.0, 1.0);
  if (any(isnan(occlusion)) || any(isinf(occlusion))) occlusion = vec2(0.0);
  imageStore(imTargetLighting, pixel, vec4(lighting.rgb, 1.0));
  imageStore(imTargetOcclusion, pixel, vec4(occlusion, 0.0, 0.0));
#endif
}

const float kDepthTolerance = 0.02;  // relative view-depth difference that halves a weight
const float kNormalPower = 8.0;

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(deferred.target_size.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;

  uint code = texelFetch(NORMALS, pixel, 0).r;
  if (!gbufferHasSurface(code)) {
#ifdef UPSAMPLE_VISIBILITY
    store(pixel, Sample(vec4(1.0), vec2(0.0)));
#else
    store(pixel, Sample(vec4(0.0, 0.0, 0.0, 1.0), vec2(0.0)));
#endif
    return;
  }
  float depth = linearizeDepth(texelFetch(sTextureDepth, pixel, 0).r, deferred.near_far);
#ifndef UPSAMPLE_VISIBILITY
  // Voxel light and occlusion: each texel carries its traced pixel's depth.
  {
    ivec2 lowSize = textureSize(REDUCED, 0);
    vec2 at = (vec2(pixel) + 0.5) / float(UPSAMPLE_DIVISOR) - 0.5;
    ivec2 base = ivec2(floor(at));
    vec2 f = at - vec2(base);
    Sample sum = Sample(vec4(0.0), vec2(0.0));
    Sample nearestSample = Sample(vec4(0.0, 0.0, 0.0, 1.0), vec2(0.0));
    float weights = 0.0, nearest = 1e30;
    for (int k = 0; k < 4; ++k) {
      ivec2 o = ivec2(k & 1, k >> 1);
      ivec2 texel = clamp(base + o, ivec2(0), lowSize - 1);
#ifdef UPSAMPLE_OCCLUSION
      vec2 occlusion = texelFetch(sOcclusionLow, texel, 0).rg;
      float sourceDepth = occlusion.y;
      Sample s = Sample(vec4(0.0), vec2(occlusion.x, 0.0));
#else
      vec4 light = texelFetch(sLightingLow, texel, 0);
      float sourceDepth = light.a;
      Sample s = Sample(vec4(light.rgb, 1.0), texelFetch(sOcclusionLow, texel, 0).rg);
#endif
      if (!(sourceDepth >= 0.0)) continue;  // no surface there
      float difference = abs(sourceDepth - depth) / max(depth, 1e-4);
      if (difference < nearest) {
        nearest = difference;
        nearestSample = s;
      }
      vec2 b = mix(vec2(1.0) - f, f, vec2(o));
      float w = b.x * b.y / (1.0 + difference / kDepthTolerance * difference / kDepthTolerance);
      sum.a += w * s.a;
      sum.b += w * s.b;
      weights += w;
    }
    if (weights > 1e-4) {
      sum.a /= weights;
      sum.b /= weights;
    } else {
      sum = nearestSample;
    }
    store(pixel, sum);
    return;
  }
#endif
  vec3 normal = gbufferDecodeNormal(code);

  ivec2 lowSize = textureSize(REDUCED, 0);
  vec2 at = (vec2(pixel) + 0.5) / float(UPSAMPLE_DIVISOR) - 0.5;
  ivec2 base = ivec2(floor(at));
  vec2 f = at - vec2(base);

  Sample sum = Sample(vec4(0.0), vec2(0.0));
  float weights = 0.0;
  float nearest = 1e30;
  ivec2 nearestTexel = clamp(base, ivec2(0), lowSize - 1);
  for (int k = 0; k < 4; ++k) {
    ivec2 o = ivec2(k & 1, k >> 1);
    ivec2 texel = clamp(base + o, ivec2(0), lowSize - 1);
    ivec2 source = min(texel * UPSAMPLE_DIVISOR + UPSAMPLE_DIVISOR / 2, size - 1);
    uint sourceCode = texelFetch(NORMALS, source, 0).r;
    if (!gbufferHasSurface(sourceCode)) continue;
    float sourceDepth = linearizeDepth(texelFetch(sTextureDepth, source, 0).r, deferred.near_far);
    float difference = abs(sourceDepth - depth) / max(depth, 1e-4);
    if (difference < nearest) {
      nearest = difference;
      nearestTexel = texel;
    }
    vec2 b = mix(vec2(1.0) - f, f, vec2(o));
    float w = b.x * b.y;
    w *= 1.0 / (1.0 + difference / kDepthTolerance * difference / kDepthTolerance);
    w *= pow(saturate(dot(normal, gbufferDecodeNormal(sourceCode))), kNormalPower);
    Sample s = fetchReduced(texel);
    sum.a += w * s.a;
    sum.b += w * s.b;
    weights += w;
  }
  if (weights > 1e-4) {
    sum.a /= weights;
    sum.b /= weights;
  } else {
    sum = fetchReduced(nearestTexel);
  }
  store(pixel, sum);
}
