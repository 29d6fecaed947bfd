#version 460
// The ray tracer's fill ("RT TAA Resolve") of an interleaved frame: only one band of two rows in
// every n was traced, into the renderer's current Raytrace target and its copy
// ("raytrace_composite"); this pass draws the bands left out (rt_fill.vsh) under the trace's
// stencil mask, so it shades exactly the pixels there that ask for a trace.
//
// A pixel takes its history, reprojected through its depth into the previous view; the further
// the surface moved on the screen (up to half a pixel), the more that is clamped to the range of
// the traced pixels in the nearest traced rows above and below its band (so a moving reflection
// does not trail; a surface that stayed keeps its last trace as it is). Where the history holds
// another surface (outside the previous view, or at another depth) it takes the mean of those
// traced pixels, weighted by their nearness. It writes alpha 0.5 (filled, not traced).
//
// Inputs:
//   sTraced                this frame's trace ("raytrace_composite"): alpha 1 where a ray was
//                          traced, 0 elsewhere (cleared before the trace)
//   sTargetPrevious        the previous frame's Raytrace target of the same size (the history)
//   sTextureDepth          this frame's depth at the traced size
//   sTextureDepthPrevious  the previous frame's depth at the traced size
//   RTResolveParamsBuffer  the interleave phase and count n (2..4): the traced bands are those with
//                          (y / 2) % n == phase
//   DeferredParams         the traced size and the cameras (this frame's and the previous view)
// Output: colour 0 the Raytrace target (rgba16f), colour 1 its hit information (no hits:
// (0, 0, 0, 255)). A non-finite history never reaches it.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

uniform sampler2D sTraced;
uniform sampler2D sTargetPrevious;
uniform sampler2D sTextureDepth;
uniform sampler2D sTextureDepthPrevious;

layout(std140) uniform RTResolveParamsBuffer {
  int phase;
  int count;
  int rows;
  int unused;
} resolve;

layout(location = 0) out vec4 out_color;
layout(location = 1) out uvec4 out_hit_info;

bool finite4(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  ivec2 size = ivec2(deferred.target_size.xy);

  // The nearest traced rows: the last row of the traced band above and the first of the one
  // below, each weighted by its nearness (2 / rows away), the pixel straight above or below
  // twice as much as its neighbours.
  int n = max(resolve.count, 2);
  int phase = clamp(resolve.phase, 0, n - 1);
  int band = pixel.y >> 1;
  int rowAbove = (band - (band - phase + n) % n) * 2 + 1;
  int rowBelow = (band + (phase - band % n + n) % n) * 2;
  float weightAbove = 2.0 / float(abs(rowAbove - pixel.y));
  float weightBelow = 2.0 / float(abs(rowBelow - pixel.y));
  vec3 sum = vec3(0.0), lo = vec3(1e30), hi = vec3(-1e30);
  float weight = 0.0;
  for (int k = 0; k < 6; ++k) {
    int row = k < 3 ? rowAbove : rowBelow;
    ivec2 p = ivec2(pixel.x + k % 3 - 1, row);
    ivec2 clamped = clamp(p, ivec2(0), size - 1);
    vec4 c = texelFetch(sTraced, clamped, 0);
    bool traced = all(equal(p, clamped)) && finite4(c) && c.a > 0.75;
    c = traced ? c : vec4(0.0);
    float w = traced ? (k < 3 ? weightAbove : weightBelow) * (k % 3 == 1 ? 2.0 : 1.0) : 0.0;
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
  out_color = vec4(same ? kept : spatial, 0.5);
  out_hit_info = uvec4(0u, 0u, 0u, 255u);
}
