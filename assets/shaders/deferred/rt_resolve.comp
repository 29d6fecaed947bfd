#version 460
// The ray tracer's resolve ("RT TAA Resolve"; compute, 8 x 8 groups) into the renderer's current
// Raytrace target, over the traced region (the size in DeferredParams).
//
// Variants:
//   (none)          every pixel that asks for a trace was traced this frame, into
//                   "raytrace_composite": a copy of it into imTarget (writes every pixel).
//   RT_INTERLEAVED  only one band of two rows in every n was traced, straight into imTarget; this
//                   pass runs one invocation per row of the bands left out (the other bands are
//                   neither read for themselves nor written). The target as the trace left it:
//                   alpha 1 where a ray was traced, 0.5 where a pixel asks for a trace in a band
//                   left out, 0 where no pixel asks (cleared to (0, 0, 0, 0); the readers of the
//                   target use its colour alone). A pixel left out takes its history, reprojected
//                   through its depth into the previous view; the further the surface moved on the
//                   screen (up to half a pixel), the more that is clamped to the range of the
//                   traced pixels in the nearest traced rows above and below its band (so a
//                   moving reflection does not trail; a surface that stayed keeps its last trace
//                   as it is). Where the history holds another surface (outside the previous
//                   view, or at another depth) it takes the mean of those traced pixels, weighted
//                   by their nearness. It keeps alpha 0.5 (filled, not traced). Other pixels are
//                   left as they are.
//
// Inputs:
//   sTargetCurrent         (none) this frame's trace ("raytrace_composite")
//   RT_INTERLEAVED only:
//   imTarget               read as well: the traced bands and the marks of the bands left out
//   sTargetPrevious        the previous frame's Raytrace target of the same size (the history)
//   sTextureDepth          this frame's depth at the traced size
//   sTextureDepthPrevious  the previous frame's depth at the traced size
//   RTResolveParamsBuffer  the interleave phase and count n (2..4): the traced bands are those with
//                          (y / 2) % n == phase
//   DeferredParams         the region's size and the cameras (this frame's and the previous view)
// Output: imTarget (rgba16f). A non-finite traced value never reaches it: "nothing traced"
// (0, 0, 0, 1) stands in for it (the trace writes that in its place as well).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

bool finite4(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

const vec4 kNothingTraced = vec4(0.0, 0.0, 0.0, 1.0);

#ifdef RT_INTERLEAVED
layout(rgba16f) uniform image2D imTarget;
uniform sampler2D sTargetPrevious;
uniform sampler2D sTextureDepth;
uniform sampler2D sTextureDepthPrevious;

layout(std140) uniform RTResolveParamsBuffer {
  int phase;
  int count;
  int unused1;
  int unused2;
} resolve;

// A pixel of a band not traced this frame.
vec4 filled(ivec2 pixel, ivec2 size) {
  // The nearest traced rows: the last row of the traced band above and the first of the one
  // below, each weighted by its nearness (2 / rows away).
  int n = max(resolve.count, 2);
  int phase = clamp(resolve.phase, 0, n - 1);
  int band = pixel.y >> 1;
  int rowAbove = (band - (band - phase + n) % n) * 2 + 1;
  int rowBelow = (band + (phase - band % n + n) % n) * 2;
  vec3 sum = vec3(0.0), lo = vec3(1e30), hi = vec3(-1e30);
  float weight = 0.0;
  for (int k = 0; k < 6; ++k) {
    int row = k < 3 ? rowAbove : rowBelow;
    ivec2 p = ivec2(pixel.x + k % 3 - 1, row);
    ivec2 clamped = clamp(p, ivec2(0), size - 1);
    vec4 c = imageLoad(imTarget, clamped);
    bool traced = all(equal(p, clamped)) && finite4(c) && c.a > 0.75;
    c = traced ? c : vec4(0.0);
    float w = traced ? 2.0 / float(abs(row - pixel.y)) * (k % 3 == 1 ? 2.0 : 1.0) : 0.0;
    sum += w * c.rgb;
    weight += w;
    lo = traced ? min(lo, c.rgb) : lo;
    hi = traced ? max(hi, c.rgb) : hi;
  }

  // The same surface point in the previous frame.
  vec2 uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;
  float linear = linearizeDepth(texelFetch(sTextureDepth, pixel, 0).r, deferred.near_far);
  vec3 world = (deferred.world * vec4(viewPositionFromUV(uv, linear, deferred.projection_params), 1.0)).xyz;
  vec3 previous = (deferred.previous_view * vec4(world, 1.0)).xyz;
  vec2 previousUV = uvFromViewPosition(previous, deferred.projection_params);
  bool inside = previous.z > 0.0 && all(greaterThanEqual(previousUV, vec2(0.0))) &&
                all(lessThan(previousUV, vec2(1.0)));
  ivec2 previousPixel = clamp(ivec2(previousUV * vec2(size)), ivec2(0), size - 1);
  float previousLinear = linearizeDepth(texelFetch(sTextureDepthPrevious, previousPixel, 0).r, deferred.near_far);
  vec4 history = texelFetch(sTargetPrevious, previousPixel, 0);
  bool same = inside && abs(previousLinear - previous.z) <= 0.02 * previous.z + 1e-3 && finite4(history);

  // Where the surface has not moved on the screen the history is that pixel's last trace, kept
  // as it is; the further it moved (up to half a pixel), the more it is clamped.
  float moved = saturate(2.0 * length((previousUV - uv) * vec2(size)));
  vec3 spatial = weight > 0.0 ? sum / weight : vec3(0.0);
  vec3 kept = weight > 0.0 ? mix(history.rgb, clamp(history.rgb, lo, hi), moved) : history.rgb;
  return vec4(same ? kept : spatial, 0.5);
}

void main() {
  // Invocation row j covers row j % 2 of the j / 2-th band left out: bands of two rows, one in
  // every n traced (the one at phase).
  int n = max(resolve.count, 2);
  int phase = clamp(resolve.phase, 0, n - 1);
  int j = int(gl_GlobalInvocationID.y);
  int u = j >> 1;
  int m = u % (n - 1);
  int band = (u / (n - 1)) * n + m + (m >= phase ? 1 : 0);
  ivec2 pixel = ivec2(gl_GlobalInvocationID.x, band * 2 + (j & 1));
  ivec2 size = ivec2(deferred.target_size.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  vec4 current = imageLoad(imTarget, pixel);
  if (current.a > 0.25 && current.a < 0.75) imageStore(imTarget, pixel, filled(pixel, size));
}
#else
uniform sampler2D sTargetCurrent;
layout(rgba16f) uniform writeonly image2D imTarget;

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(deferred.target_size.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  vec4 current = texelFetch(sTargetCurrent, pixel, 0);
  if (!finite4(current)) current = kNothingTraced;
  imageStore(imTarget, pixel, current);
}
#endif
