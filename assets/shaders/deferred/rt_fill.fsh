#version 460
#extension GL_EXT_control_flow_attributes : require
// The ray tracer's fill ("RT TAA Resolve") of an interleaved frame: only one band of two rows in
// every n was traced, into the renderer's current Raytrace target and its copy
// ("raytrace_composite"); this pass draws the bands left out (rt_fill.vsh) under the trace's
// stencil mask, so it shades exactly the pixels there that ask for a trace.
//
// A pixel takes its history, reprojected through its depth into the previous view; the further
// the surface moved on the screen (up to half a pixel), or everywhere when the traced geometry
// moved this frame (what the surface reflects may have moved with it), the more that is clamped
// to the range of the traced pixels in the nearest traced rows above and below its band (so a
// moving reflection does not trail; a surface that stayed in a still scene keeps its last trace
// as it is). Where the history holds another surface (outside the previous view, or at another
// depth than the previous depths around where the point lands) it takes the mean of those traced
// pixels, weighted by their nearness; without any, the mean of the history around the point that
// lay on the same surface (a disocclusion next to an object that moved), without those the traced
// pixels of the same surface further up and down the picture, and without any the history as it
// is: never black for want of a neighbour. It writes
// alpha 0.5 (filled, not traced).
//
// The two searches for such pixels stay loops ([[dont_unroll]]): lavapipe leaves a loop once no
// pixel of the group it shades is still in it, so a group without such a pixel (nearly all) makes
// one pass through each loop instead of every read of an unrolled search.
//
// Inputs:
//   sTraced                this frame's trace ("raytrace_composite"): alpha 1 where a ray was
//                          traced, 0 elsewhere (cleared before the trace)
//   sTargetPrevious        the previous frame's Raytrace target of the same size (the history)
//   sTextureDepth          this frame's depth at the traced size
//   sTextureDepthPrevious  the previous frame's depth at the traced size
//   RTResolveParamsBuffer  the interleave phase and count n (2..4): the traced bands are those with
//                          (y / 2) % n == phase; geometry_moved 1 when the traced geometry moved
//   DeferredParams         the traced size and the cameras (this frame's and the previous view; a
//                          zero previous view after a cut: no history anywhere)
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
  int geometry_moved;
} resolve;

layout(location = 0) out vec4 out_color;
layout(location = 1) out uvec4 out_hit_info;

bool finite4(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

// The previous frame's linear depth at a texel of the history.
float previousLinearAt(ivec2 p) { return linearizeDepth(texelFetch(sTextureDepthPrevious, p, 0).r, deferred.near_far); }

// The mean of the history texels around `centre` (rings of 8 at 2, 5 and 11 texels) whose depth
// lies within 5 % of `expected`: the same surface beside the point, as the previous frame saw it.
// `found` is the weight gathered (0: none).
vec3 historyOfSurfaceAround(ivec2 centre, float expected, ivec2 size, out float found) {
  const ivec2 kDirections[8] = ivec2[8](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1), ivec2(1, 1),
                                        ivec2(-1, 1), ivec2(1, -1), ivec2(-1, -1));
  const int kRadii[3] = int[3](2, 5, 11);
  vec3 sum = vec3(0.0);
  found = 0.0;
  [[dont_unroll]] for (int r = 0; r < 3; ++r)
    [[dont_unroll]] for (int d = 0; d < 8; ++d) {
      ivec2 p = centre + kDirections[d] * kRadii[r];
      ivec2 clamped = clamp(p, ivec2(0), size - 1);
      vec4 h = texelFetch(sTargetPrevious, clamped, 0);
      bool same = all(equal(p, clamped)) && finite4(h) && abs(previousLinearAt(clamped) - expected) <= 0.05 * expected;
      float w = same ? 1.0 / float(kRadii[r]) : 0.0;
      sum += w * (same ? h.rgb : vec3(0.0));
      found += w;
    }
  return found > 0.0 ? sum / found : vec3(0.0);
}

// The mean of the traced pixels of the traced bands two to four bands of n away above and below
// the pixel, every 3 columns over 7, whose depth lies within 5 % of `depth`: what the same
// surface shows near the point when nothing closer does.
vec3 tracedFurther(ivec2 pixel, float depth, int rowAbove, int rowBelow, int n, ivec2 size, out float found) {
  vec3 sum = vec3(0.0);
  found = 0.0;
  [[dont_unroll]] for (int k = 1; k <= 3; ++k)
    [[dont_unroll]] for (int side = 0; side < 2; ++side)
      [[dont_unroll]] for (int c = -1; c <= 1; ++c) {
        int row = side == 0 ? rowAbove - 2 * n * k : rowBelow + 2 * n * k;
        ivec2 p = ivec2(pixel.x + 3 * c, row);
        ivec2 clamped = clamp(p, ivec2(0), size - 1);
        vec4 t = texelFetch(sTraced, clamped, 0);
        float z = linearizeDepth(texelFetch(sTextureDepth, clamped, 0).r, deferred.near_far);
        bool traced = all(equal(p, clamped)) && finite4(t) && t.a > 0.75 && abs(z - depth) <= 0.05 * depth;
        float w = traced ? 1.0 / float(k) : 0.0;
        sum += w * (traced ? t.rgb : vec3(0.0));
        found += w;
      }
  return found > 0.0 ? sum / found : vec3(0.0);
}

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  ivec2 size = ivec2(deferred.target_size.xy);

  // The same surface point in the previous frame.
  vec2 uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;
  float linear = linearizeDepth(texelFetch(sTextureDepth, pixel, 0).r, deferred.near_far);
  vec3 world = (deferred.world * vec4(viewPositionFromUV(uv, linear, deferred.projection_params), 1.0)).xyz;
  vec3 previous = (deferred.previous_view * vec4(world, 1.0)).xyz;
  vec2 previousUV = uvFromViewPosition(previous, deferred.projection_params);
  bool inside = previous.z > 0.0 && all(greaterThanEqual(previousUV, vec2(0.0))) &&
                all(lessThan(previousUV, vec2(1.0)));
  ivec2 previousPixel = clamp(ivec2(previousUV * vec2(size)), ivec2(0), size - 1);
  vec4 history = texelFetch(sTargetPrevious, previousPixel, 0);
  // The same surface when the point's depth in the previous view lies within the previous depths of
  // the 2 x 2 texels around where it lands (a surface seen at a slant spans a range there).
  // The linear depth grows with the stored one, so the range's ends are the linear depths of
  // the smallest and largest stored depth.
  vec4 before = textureGather(sTextureDepthPrevious, previousUV, 0);
  float nearest = linearizeDepth(min(min(before.x, before.y), min(before.z, before.w)), deferred.near_far);
  float furthest = linearizeDepth(max(max(before.x, before.y), max(before.z, before.w)), deferred.near_far);
  float tolerance = 0.02 * previous.z + 1e-3;
  bool same = inside && previous.z >= nearest - tolerance && previous.z <= furthest + tolerance && finite4(history);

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

  // Where the surface has not moved on the screen the history is that pixel's last trace, kept
  // as it is; the further it moved (up to half a pixel), the more it is clamped. When the traced
  // geometry moved, what the surface reflects may have moved with it: clamped everywhere.
  float moved = resolve.geometry_moved != 0 ? 1.0 : saturate(2.0 * length((previousUV - uv) * vec2(size)));
  vec3 kept = weight > 0.0 ? mix(history.rgb, clamp(history.rgb, lo, hi), moved) : history.rgb;
  vec3 spatial = sum / max(weight, 1e-20);
  if (!same && weight <= 0.0) {
    // Nothing traced beside the pixel: the same surface around the point in the history, else the
    // traced rows further away.
    float found;
    spatial = historyOfSurfaceAround(previousPixel, inside ? previous.z : linear, size, found);
    if (!(found > 0.0)) spatial = tracedFurther(pixel, linear, rowAbove, rowBelow, n, size, found);
    // Nothing of the surface anywhere near: what the pixel showed before, rather than nothing.
    if (!(found > 0.0)) spatial = finite4(history) ? history.rgb : vec3(0.0);
  }
  out_color = vec4(same ? kept : spatial, 0.5);
  out_hit_info = uvec4(0u, 0u, 0u, 255u);
}
