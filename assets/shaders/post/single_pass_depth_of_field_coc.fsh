#version 460
// Depth of field, first pass ("Precompute CoC And Depth"): each pixel's circle of confusion and
// linear depth into a two-channel (rg16f) target the main pass reads. Drawn over
// "shaders/basic_composite.vsh", which hands no uv: the pixel's uv is gl_FragCoord.xy times the
// block's inv_resolution.
//
// Inputs:
//   "sDepth"   the renderer's depth (0 near .. 1 far), nearest clamp
//   "sColor"   the source image; bound for both passes, not read here
//   "PostDepthOfFieldParamsBuffer"
//     resolution, inv_resolution  the destination's size in pixels and its reciprocal
//     planeSize        the image plane at distance 1, (2 tan(fov / 2) aspect, 2 tan(fov / 2)); not read
//     nearFar          (near, far, 2 near far, far - near) of the camera
//     focusDistance    far x "Focus Point": the distance that stays sharp
//     focusScale       far x "Focus Scale": the aperture, how fast the blur grows away from the
//                      focus (see below)
//     far              the far plane
//     debugBlurSize    1.0 when "Debug Blur Size" is on; not read here
// Output: r the circle of confusion, clamp(focusScale x |1 / focusDistance - 1 / z|, 0, 1) (0 sharp,
// 1 the largest blur): a thin lens's circle, which grows with the scale from none at 0 (a scale
// just above 0 blurs just a little) and, away from the focus, towards focusScale / focusDistance
// behind it and without bound in front of it; g the linear depth z. The focus is no nearer than
// the near plane.
#include <shaders/materials/view_space.glsl>

layout(std140) uniform PostDepthOfFieldParamsBuffer {
  vec2 resolution;
  vec2 inv_resolution;
  vec2 planeSize;
  vec2 unused;
  vec4 nearFar;
  float focusDistance;
  float focusScale;
  float far;
  float debugBlurSize;
} params;

uniform sampler2D sDepth;

layout(location = 0) out vec4 outCoCDepth;

void main() {
  vec2 uv = gl_FragCoord.xy * params.inv_resolution;
  float z = linearizeDepth(texture(sDepth, uv).r, params.nearFar);
  float focus = max(params.focusDistance, params.nearFar.x);
  float coc = clamp(max(params.focusScale, 0.0) * abs(1.0 / focus - 1.0 / max(z, 1e-6)), 0.0, 1.0);
  outCoCDepth = vec4(coc, z, 0.0, 1.0);
}
