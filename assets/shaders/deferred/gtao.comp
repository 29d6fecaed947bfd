#version 460
// Ground-truth ambient occlusion (compute, 8 x 8 pixels a group): the horizon-based visibility
// of each pixel's cosine-weighted hemisphere.
//
// For each of a few slices (planes through the view direction, turned evenly around it and
// rotated per pixel), the search
// walks the depth pyramid on both sides of the pixel, keeps the highest horizon angle that a
// sample within the occlusion radius makes with the view direction (samples fade out over the
// fall-off range near the radius), clamps both horizons to the hemisphere of the normal
// projected into the slice, and integrates the cosine-weighted visible arc between them in
// closed form; the slices' results, weighted by the projected normal's length, are averaged.
// An open surface gives 1 (and a flat plane facing the camera exactly 1 per slice), a corner
// or a crease less. Pixels without a surface are 1.
//
// Inputs:
//   sTextureDepthPyramid  linear view depth, levels 0 to 4 (gtao_depth_mip_chain.comp); the
//                         level follows the sample's distance in pixels, its depth interpolated
//                         between the level's texels (depthOnLevel). On a reduced grid its level
//                         0 is the grid itself (each texel the depth of the pixel it stands for)
//                         and the level is chosen by the size of its texels in pixels, as at
//                         full size
//   sNormalMaterial       the G-buffer normal (world space; the cleared value means no surface)
//   DeferredParams        camera world matrix (normal to view space), projection terms (pixel
//                         to view space), target size
//   GTAOParamsBuffer      the occlusion radius in world units; multiplied by the radius
//                         multiplier 1.457, faded over the last 0.615 of it
//   GlobalVariablesBuffer not read (bound with the pass's common buffers)
// Output: imTarget (r16f), visibility 0 (fully occluded) .. 1 (open).
//
// Variants (defines; without them every pixel takes 4 slices of 6 steps a side):
//   GTAO_SLICES, GTAO_STEPS   slices a pixel and steps per side of a slice
//   GTAO_RESOLUTION_DIVISOR   1 to 4: imTarget is the target size divided by this (rounded up);
//                             each of its texels is the pixel at the centre of its block, and
//                             above 1 imTarget is rg16f: the visibility, then that pixel's view
//                             depth (-1 without a surface) for shaders/deferred/gtao_upsample.comp,
//                             which brings it to full size, or for the light pass, which reads it
//                             through deferred/vx_upsample.glsl; both after the spatial
//                             filter of gtao_denoise.comp. The slices and steps of a texel turn
//                             by a 2 x 2 tile of offsets (tileNoise), which that filter averages
// Every texel is computed in each dispatch: a reduced grid the light pass reads is kept by the
// renderer and shown again instead while a frame draws the same from the same view (RenderGTAO).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140) uniform GTAOParamsBuffer {
  float radius;
} gtao;

uniform sampler2D sTextureDepthPyramid;
uniform usampler2D sNormalMaterial;

const float kRadiusMultiplier = 1.457;
const float kFalloffRange = 0.615;
#ifndef GTAO_SLICES
#define GTAO_SLICES 4
#endif
#ifndef GTAO_STEPS
#define GTAO_STEPS 6
#endif
#ifndef GTAO_RESOLUTION_DIVISOR
#define GTAO_RESOLUTION_DIVISOR 1
#endif
#if GTAO_RESOLUTION_DIVISOR > 1
layout(rg16f) uniform writeonly image2D imTarget;
#else
layout(r16f) uniform writeonly image2D imTarget;
#endif

const int kSlices = GTAO_SLICES;
const int kSteps = GTAO_STEPS;  // per side of a slice
const float kMipOffset = 3.3;   // log2 of the sample distance in pixels at which level 1 starts
// The coarsest level read: texels of at most 16 pixels, the full-size pyramid's level 4.
const int kMaxMip = GTAO_RESOLUTION_DIVISOR >= 3 ? 2 : (GTAO_RESOLUTION_DIVISOR == 2 ? 3 : 4);
const float kHalfPi = 1.5707963267948966;

// Interleaved gradient noise: a cheap, well spread value in [0, 1) per pixel.
float pixelNoise(vec2 p) { return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715)))); }

// On a reduced grid the slices and steps turn by a 2 x 2 tile of offsets instead: the filter
// that follows (gtao_denoise.comp) covers every offset of the tile once and averages the pattern
// out. The steps take the offsets in another order than the slices, so the two vary
// independently across the tile.
float tileNoise(ivec2 t) { return (float(((t.x & 1) << 1) + ((t.x ^ t.y) & 1)) + 0.5) / 4.0; }
float tileNoisePermuted(ivec2 t) { return (float(((t.y & 1) << 1) + ((t.x ^ t.y ^ 1) & 1)) + 0.5) / 4.0; }

// The texel of the pyramid's level 0 that holds the depth of grid texel `texel` (its pixel `pixel`).
ivec2 pyramidTexel(ivec2 texel, ivec2 pixel) { return GTAO_RESOLUTION_DIVISOR > 1 ? texel : pixel; }

vec3 viewPosition(vec2 uv, float linearDepth) { return viewPositionFromUV(uv, linearDepth, deferred.projection_params); }

// The depth at `uv` from level `mip` of the pyramid. A texel holds the mean depth of its block of
// level-0 texels, seen at the block's centre (a level-0 texel is seen at the pixel it stands for); between the four nearest centres the depth is interpolated
// bilinearly, so a sample stays where the slice puts it and a plane seen at an angle never rises
// in front of itself (its depth is convex across the screen: the mean of the block and the
// interpolation lie on or behind it). Across an edge (depths more than 5 % apart) the farthest
// of the four is taken, which invents no occluder.
float depthOnLevel(vec2 uv, int mip) {
  // In level-0 texels, whose centres lie at pixel t * divisor + divisor / 2 (+ 0.5), then in the
  // level's texels (at full size: uv * size / 2^mip - 0.5).
  vec2 p0 = (uv * deferred.target_size.xy - float(GTAO_RESOLUTION_DIVISOR / 2) - 0.5) / float(GTAO_RESOLUTION_DIVISOR);
  vec2 p = (p0 + 0.5) / float(1 << mip) - 0.5;
  ivec2 base = ivec2(floor(p));
  vec2 f = p - vec2(base);
  // The level's size from level 0's: textureSize with a level that differs between invocations
  // is not reliable on every driver (lavapipe answers with another invocation's level).
  ivec2 last = max(textureSize(sTextureDepthPyramid, 0) >> mip, ivec2(1)) - 1;
  float d00 = texelFetch(sTextureDepthPyramid, clamp(base, ivec2(0), last), mip).r;
  float d10 = texelFetch(sTextureDepthPyramid, clamp(base + ivec2(1, 0), ivec2(0), last), mip).r;
  float d01 = texelFetch(sTextureDepthPyramid, clamp(base + ivec2(0, 1), ivec2(0), last), mip).r;
  float d11 = texelFetch(sTextureDepthPyramid, clamp(base + ivec2(1, 1), ivec2(0), last), mip).r;
  float nearest = min(min(d00, d10), min(d01, d11)), farthest = max(max(d00, d10), max(d01, d11));
  if (farthest - nearest > 0.05 * nearest) return farthest;
  return mix(mix(d00, d10, f.x), mix(d01, d11, f.x), f.y);
}

// What every sample of one pixel's search shares.
struct Search {
  vec2 uv;             // the pixel's
  vec3 P, V, N;        // view-space position, direction to the eye, normal
  vec3 B1, B2;         // the plane perpendicular to V, in which the slices turn
  float effectRadius;  // and the fall-off over its last part
  float falloffFrom, falloffRange;
  float noiseSlice, noiseStep;
  int maxMip;
};

// The horizon (cosine to V) that the sample at `sampleUV` raises on its side, faded towards
// `lowCos` near the radius; `lowCos` for a sample off the screen or on the pixel itself.
float sampleHorizon(Search s, vec2 sampleUV, int mip, float lowCos) {
  if (any(lessThan(sampleUV, vec2(0.0))) || any(greaterThan(sampleUV, vec2(1.0)))) return lowCos;
  float sampleDepth = depthOnLevel(sampleUV, mip);
  vec3 delta = viewPosition(sampleUV, sampleDepth) - s.P;
  float distance = length(delta);
  if (distance < 1e-5) return lowCos;
  float shc = dot(delta / distance, s.V);
  float weight = clamp(1.0 - (distance - s.falloffFrom) / max(s.falloffRange, 1e-5), 0.0, 1.0);
  return mix(lowCos, shc, weight);
}

// Step `step` of a slice: one sample on each side, `uvDirection` the image of the whole radius.
void horizonStep(Search s, int step, vec2 uvDirection, float lowCos0, float lowCos1, inout float horizonCos0,
                 inout float horizonCos1) {
  float t = (float(step) + s.noiseStep) / float(kSteps);
  t = t * t;  // denser near the pixel
  vec2 offset = uvDirection * t;
  float offsetPixels = length(offset * deferred.target_size.xy);
  if (offsetPixels < 1.0) offset *= 1.0 / max(offsetPixels, 1e-4);  // at least one pixel away
  // The level whose texels (divisor x 2^level pixels) the full-size pyramid would read here.
  int mip = int(clamp(log2(max(offsetPixels, 1.0)) - kMipOffset - log2(float(GTAO_RESOLUTION_DIVISOR)), 0.0,
                      float(s.maxMip)) +
                0.5);
  horizonCos0 = max(horizonCos0, sampleHorizon(s, s.uv + offset, mip, lowCos0));
  horizonCos1 = max(horizonCos1, sampleHorizon(s, s.uv - offset, mip, lowCos1));
}

// The cosine-weighted visible arc of a slice from the view direction to horizon angle h, for
// the projected normal at angle n, is the integral of cos(x - n) |sin x| from 0 to h:
// arc(h, n) = 0.25 * (-cos(2h - n) + cos(n) + 2h sin(n)). sliceArcs sums it for both horizons
// with cos(n) and sin(n) computed once.

// Slice `slice`: its visible arc and the arc of the open hemisphere, both weighted by the length
// of the normal projected into the slice.
vec2 sliceArcs(Search s, int slice) {
  float phi = (float(slice) + s.noiseSlice) / float(kSlices) * M_PI;
  vec3 ortho = cos(phi) * s.B1 + sin(phi) * s.B2;  // in the slice, perpendicular to V
  vec3 axis = cross(ortho, s.V);
  vec3 projectedNormal = s.N - axis * dot(s.N, axis);
  float projectedLength = length(projectedNormal);
  if (projectedLength < 1e-4) return vec2(0.0);  // the normal is the slice's axis: no visible arc
  float cosN = clamp(dot(projectedNormal, s.V) / projectedLength, -1.0, 1.0);
  float signN = dot(ortho, projectedNormal) >= 0.0 ? 1.0 : -1.0;
  float n = signN * acos(cosN);
  float sinN = signN * sqrt(max(1.0 - cosN * cosN, 0.0));  // sin(n)

  // Lowest horizons: the tangent plane of the normal within the slice, cos(n + pi/2) on the
  // side along +ortho and cos(n - pi/2) on the side along -ortho.
  float horizonCos0 = -sinN;
  float horizonCos1 = sinN;
  float lowCos0 = horizonCos0, lowCos1 = horizonCos1;
  // The image of a step of one unit from P along `ortho` (screen y points down).
  vec3 P = s.P;
  vec2 image = (ortho.xy * P.z - P.xy * ortho.z) / (P.z * P.z);
  vec2 uvDirection =
      vec2(image.x / deferred.projection_params.x, -image.y / deferred.projection_params.y) * s.effectRadius;
  // The steps written out: lavapipe runs a loop's body at several times the cost of the same
  // code outside a loop.
#define GTAO_HORIZON_STEP(i) \
  if (i < kSteps) horizonStep(s, i, uvDirection, lowCos0, lowCos1, horizonCos0, horizonCos1);
  GTAO_HORIZON_STEP(0)
  GTAO_HORIZON_STEP(1)
  GTAO_HORIZON_STEP(2)
  GTAO_HORIZON_STEP(3)
  GTAO_HORIZON_STEP(4)
  GTAO_HORIZON_STEP(5)
#undef GTAO_HORIZON_STEP
  float h0 = acos(clamp(horizonCos0, -1.0, 1.0));   // angle towards +ortho
  float h1 = -acos(clamp(horizonCos1, -1.0, 1.0));  // angle towards -ortho
  h0 = n + min(h0 - n, kHalfPi);
  h1 = n + max(h1 - n, -kHalfPi);
  // arc(h0, n) + arc(h1, n), with cos(n) and sin(n) known; then arc(n + pi/2, n) +
  // arc(n - pi/2, n), the open hemisphere of the slice.
  return projectedLength * vec2(0.25 * (2.0 * cosN - cos(2.0 * h0 - n) - cos(2.0 * h1 - n) + 2.0 * (h0 + h1) * sinN),
                                cosN + n * sinN);
}

// The visibility of the grid texel `texel` (r) and the view depth of its pixel (g; -1 without a
// surface).
vec2 occlusionAt(ivec2 texel, ivec2 size) {
  ivec2 pixel = min(texel * GTAO_RESOLUTION_DIVISOR + GTAO_RESOLUTION_DIVISOR / 2, size - 1);
  Search s;
  s.uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;

  uint code = texelFetch(sNormalMaterial, pixel, 0).r;
  if (!gbufferHasSurface(code)) return vec2(1.0, -1.0);
  // World normal to view space: the transpose of the camera's rotation.
  vec3 worldNormal = gbufferDecodeNormal(code);
  s.N = normalize((vec4(worldNormal, 0.0) * deferred.world).xyz);

  float centerDepth = texelFetch(sTextureDepthPyramid, pyramidTexel(texel, pixel), 0).r;
  s.P = viewPosition(s.uv, centerDepth);
  s.V = normalize(-s.P);

  s.effectRadius = max(gtao.radius, 0.0) * kRadiusMultiplier;
  s.falloffRange = kFalloffRange * s.effectRadius;
  s.falloffFrom = s.effectRadius - s.falloffRange;
  // The radius in pixels at this depth.
  float radiusPixels = s.effectRadius / (centerDepth * deferred.projection_params.y) * deferred.target_size.y;
  if (s.effectRadius <= 0.0 || radiusPixels < 1.0 || !(centerDepth > 0.0))
    return vec2(1.0, centerDepth > 0.0 ? centerDepth : -1.0);

#if GTAO_RESOLUTION_DIVISOR > 1
  s.noiseSlice = tileNoise(texel);
  s.noiseStep = tileNoisePermuted(texel);
#else
  s.noiseSlice = pixelNoise(vec2(pixel));
  s.noiseStep = pixelNoise(vec2(pixel) + vec2(23.0, 71.0));
#endif
  // Slices turn evenly around the view direction (not evenly on the screen, which would favour
  // some directions for pixels away from the centre of a wide view).
  s.B1 = normalize(cross(s.V, abs(s.V.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0)));
  s.B2 = cross(s.V, s.B1);
  s.maxMip = min(kMaxMip, textureQueryLevels(sTextureDepthPyramid) - 1);
  // Visible arcs (x) and the open hemisphere's (y), summed over the slices, written out.
  vec2 arcs = vec2(0.0);
#define GTAO_SLICE(i) \
  if (i < kSlices) arcs += sliceArcs(s, i);
  GTAO_SLICE(0)
  GTAO_SLICE(1)
  GTAO_SLICE(2)
  GTAO_SLICE(3)
#undef GTAO_SLICE
  // The weighted arcs average to 1 for an open hemisphere only over all slice angles: with a few
  // slices a surface seen at a slant would come out up to a few percent off, in a pattern that
  // follows the per-pixel rotation. Dividing by what the same slices see of an open hemisphere
  // keeps an open surface at exactly 1.
  float result = arcs.y > 1e-6 ? arcs.x / arcs.y : 1.0;
  result = clamp(result, 0.0, 1.0);
  if (isnan(result)) result = 1.0;
  return vec2(result, centerDepth);
}

void main() {
  ivec2 size = ivec2(deferred.target_size.xy);
  ivec2 lowSize = imageSize(imTarget);
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(texel, lowSize))) return;
  imageStore(imTarget, texel, vec4(occlusionAt(texel, size), 0.0, 0.0));
}
