#version 460
// Depth of field, main pass: each pixel gathers a golden-angle disc of 32 taps whose radius is
// its own circle of confusion times the largest blur (1.5% of the image height). Each tap counts
// as far as its own circle of confusion reaches back to the pixel, so a sharp pixel does not
// bleed over a blurred neighbour; a tap behind the pixel spreads no further than the pixel's own
// circle. Drawn over "shaders/basic_composite.vsh", which hands no uv: the pixel's uv is
// gl_FragCoord.xy times the block's 1 / size.
//
// Variants (defines):
//   DOF_DEBUG_VIEW   the circle of confusion as grey instead of the picture ("Debug Blur Size")
//   DOF_COPY         the source copied unchanged (a step without camera or depth)
//
// Inputs:
//   "sColor"      the source image, linear clamp
//   "sCoCDepth"   the first pass's result: r circle of confusion, g linear depth; linear clamp
//   "sDepth"      the renderer's depth; bound, not read here (the first pass read it)
//   "PostDepthOfFieldParamsBuffer"
//     size, invSize    the destination's size in pixels and its reciprocal
//     planeSize, nearFar, focusDistance, focusScale, far  as the first pass; not read here
//     debugBlurSize    1.0 when "Debug Blur Size" is on (the DOF_DEBUG_VIEW variant is drawn then)
// Output: the blurred colour (alpha the source's), or the debug view.
layout(std140) uniform PostDepthOfFieldParamsBuffer {
  vec2 size;
  vec2 invSize;
  vec2 planeSize;
  vec2 unused;
  vec4 nearFar;
  float focusDistance;
  float focusScale;
  float far;
  float debugBlurSize;
} params;

uniform sampler2D sColor;
#if !defined(DOF_COPY)
uniform sampler2D sCoCDepth;
#endif

layout(location = 0) out vec4 outColor;

const int kTaps = 32;
const float kGoldenAngle = 2.39996323;
const float kLargestBlur = 0.015;  // of the image height: the radius at CoC 1

void main() {
  vec2 uv = gl_FragCoord.xy * params.invSize;
#if defined(DOF_COPY)
  outColor = texture(sColor, uv);
#elif defined(DOF_DEBUG_VIEW)
  outColor = vec4(vec3(texture(sCoCDepth, uv).r), 1.0);
#else
  vec4 centre = texture(sColor, uv);
  vec2 centreCoC = texture(sCoCDepth, uv).rg;
  float largest = kLargestBlur * params.size.y;
  float radius = centreCoC.r * largest;
  vec3 sum = centre.rgb;
  float total = 1.0;
  for (int i = 0; i < kTaps; ++i) {
    float distance = sqrt((float(i) + 0.5) / float(kTaps)) * radius;
    float angle = float(i) * kGoldenAngle;
    vec2 at = uv + vec2(cos(angle), sin(angle)) * distance * params.invSize;
    vec2 tap = texture(sCoCDepth, at).rg;
    float reach = tap.r * largest;
    reach = tap.g > centreCoC.g ? min(reach, radius) : reach;
    float weight = clamp(reach - distance + 1.0, 0.0, 1.0);
    sum += texture(sColor, at).rgb * weight;
    total += weight;
  }
  outColor = vec4(sum / total, centre.a);
#endif
}
