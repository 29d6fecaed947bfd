#version 460
// Temporal resolve (compute, 8 x 8 groups): blends this frame's image with the reprojected
// history, the history clamped to the current image's 3 x 3 neighbourhood so that stale colours
// do not trail. Shared by the composite and by voxel lighting, so it reads only what both bind.
//
// Inputs:
//   sTargetCurrent          this frame's image
//   sTargetPrevious         the previous result (history)
//   sTextureDepth           this frame's depth: each pixel is reprojected into the previous
//                           camera through DeferredParams (world, previous_view) to find its
//                           history; pixels that land outside take the current image alone
//   sTextureDepthPrevious   the previous frame's depth: where the four depths around the landing
//                           point all lie off the point's own depth in the previous view, the
//                           history shows another surface (something moved off or onto it) and
//                           the pixel takes the current image alone, so nothing leaves a ghost
//   TAAResolveParamsBuffer  new-frame blend factor (weight of the current image) and the
//                           neighbourhood clamp gamma (box = mean +- gamma x deviation, inside
//                           the neighbourhood's min/max, grown to hold the pixel's own current
//                           value: a history equal to the current image is kept as it is)
// Output: imTarget (rgba16f). NaN and infinity from either input never reach it: a non-finite
// current sample is replaced by the history (or 0), a non-finite history by the current image.
//
// Variants:
//   TAA_CURRENT_FINITE  the current image is finite by construction (the composite writes it
//                       so), and its samples are used as read, without the per-sample check
//   TAA_CROSS           the neighbourhood is the pixel and its four direct neighbours (5
//                       reads) instead of the 3 x 3 block
//   TAA_QUAD            the neighbourhood is the block of 2 x 2 pixels on even coordinates that
//                       holds the pixel (4 reads), as the composite's fused resolve takes it
//   TAA_OPAQUE          the current image's alpha is 1 everywhere (the composite's): only rgb
//                       is weighed, and the result's alpha is 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

#if defined(TAA_OPAQUE) && !defined(TAA_CURRENT_FINITE)
#error TAA_OPAQUE goes with TAA_CURRENT_FINITE
#endif

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140) uniform TAAResolveParamsBuffer {
  float new_frame_blend;
  float clamp_gamma;
} taa;

uniform sampler2D sTargetCurrent;
uniform sampler2D sTargetPrevious;
uniform sampler2D sTextureDepth;
uniform sampler2D sTextureDepthPrevious;

layout(rgba16f) uniform writeonly image2D imTarget;

bool finite4(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

// The channels the neighbourhood weighs.
#ifdef TAA_OPAQUE
#define TaaColor vec3
#define taaChannels(c) (c).rgb
#else
#define TaaColor vec4
#define taaChannels(c) (c)
#endif

vec4 currentAt(ivec2 p, ivec2 size) {
  vec4 c = texelFetch(sTargetCurrent, clamp(p, ivec2(0), size - 1), 0);
#ifdef TAA_CURRENT_FINITE
  return c;
#else
  return finite4(c) ? c : vec4(0.0);
#endif
}

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(deferred.target_size.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  vec2 uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;

#ifndef TAA_CURRENT_FINITE
  vec4 raw = texelFetch(sTargetCurrent, pixel, 0);
  bool currentFinite = finite4(raw);
#endif

  // Neighbourhood statistics of the current image.
  TaaColor lo = TaaColor(1e30), hi = TaaColor(-1e30), sum = TaaColor(0.0), sum2 = TaaColor(0.0);
#ifdef TAA_CURRENT_FINITE
  vec4 raw = vec4(0.0);
#endif
#if defined(TAA_QUAD)
  const int kTaps = 4;
  ivec2 mate = ivec2((pixel.x & 1) == 0 ? 1 : -1, (pixel.y & 1) == 0 ? 1 : -1);
  const ivec2 kOffsets[4] = ivec2[4](ivec2(0, 0), ivec2(mate.x, 0), ivec2(0, mate.y), mate);
#elif defined(TAA_CROSS)
  const int kTaps = 5;
  const ivec2 kOffsets[5] = ivec2[5](ivec2(0, 0), ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
#else
  const int kTaps = 9;
  const ivec2 kOffsets[9] = ivec2[9](ivec2(0, 0), ivec2(-1, -1), ivec2(0, -1), ivec2(1, -1), ivec2(-1, 0),
                                     ivec2(1, 0), ivec2(-1, 1), ivec2(0, 1), ivec2(1, 1));
#endif
  for (int k = 0; k < kTaps; ++k) {
    vec4 read = currentAt(pixel + kOffsets[k], size);
#ifdef TAA_CURRENT_FINITE
    if (k == 0) raw = read;
#endif
    TaaColor c = taaChannels(read);
    lo = min(lo, c);
    hi = max(hi, c);
    sum += c;
    sum2 += c * c;
  }
#ifdef TAA_CURRENT_FINITE
  const bool currentFinite = true;
#endif
  TaaColor mean = sum / float(kTaps);
  TaaColor deviation = sqrt(max(sum2 / float(kTaps) - mean * mean, TaaColor(0.0)));
  TaaColor boxLo = max(lo, mean - taa.clamp_gamma * deviation);
  TaaColor boxHi = min(hi, mean + taa.clamp_gamma * deviation);

  // Reprojection into the previous camera.
  float depth = texelFetch(sTextureDepth, pixel, 0).r;
  float linear = linearizeDepth(depth, deferred.near_far);
  vec3 viewPos = viewPositionFromUV(uv, linear, deferred.projection_params);
  vec3 world = (deferred.world * vec4(viewPos, 1.0)).xyz;
  vec3 previous = (deferred.previous_view * vec4(world, 1.0)).xyz;
  float w = previous.z;  // in front of the previous camera when positive
  vec2 previousUV = uvFromViewPosition(previous, deferred.projection_params);
  bool inside = w > 0.0 && all(greaterThanEqual(previousUV, vec2(0.0))) && all(lessThanEqual(previousUV, vec2(1.0)));
  if (!inside || any(isnan(previousUV))) previousUV = uv;
  // The same surface there in the previous frame.
  vec4 before = textureGather(sTextureDepthPrevious, previousUV, 0);
  float z0 = linearizeDepth(before.x, deferred.near_far), z1 = linearizeDepth(before.y, deferred.near_far);
  float z2 = linearizeDepth(before.z, deferred.near_far), z3 = linearizeDepth(before.w, deferred.near_far);
  float tolerance = 0.03 * w + 1e-3;
  inside = inside && w >= min(min(z0, z1), min(z2, z3)) - tolerance && w <= max(max(z0, z1), max(z2, z3)) + tolerance;

  vec4 history = textureLod(sTargetPrevious, previousUV, 0.0);
  bool historyFinite = finite4(history);
#ifdef TAA_OPAQUE
  // The current image is finite here (TAA_CURRENT_FINITE goes with this variant).
  vec3 clamped = clamp(history.rgb, min(boxLo, raw.rgb), max(boxHi, raw.rgb));
  vec3 blended = (!historyFinite || !inside) ? raw.rgb : mix(clamped, raw.rgb, saturate(taa.new_frame_blend));
  vec4 result = vec4(blended, 1.0);
#else
  vec4 current = currentFinite ? raw : (historyFinite ? history : mean);

  vec4 result;
  if (!historyFinite || !inside) {
    result = current;
  } else {
    vec4 clamped = clamp(history, min(boxLo, taaChannels(current)), max(boxHi, taaChannels(current)));
    result = mix(clamped, current, saturate(taa.new_frame_blend));
  }
#endif
  if (!finite4(result)) result = vec4(0.0);
  imageStore(imTarget, pixel, result);
}
