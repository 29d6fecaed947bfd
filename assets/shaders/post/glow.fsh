#version 460
// Glow post effect, over "shaders/basic_composite.vsh". Built twice: PASS_BLUR for the blur
// passes into the half-size temporaries, PASS_MERGE for the pass that writes the destination.
// The uv comes from the pixel and the block's 1 / size (the vertex stage hands none).
//
// PASS_BLUR: a 13-tap Gaussian-weighted blur. The taps form a diamond of radius 2 (centre, the
// four neighbours, the four diagonals and the four points two steps out along the axes, weights
// exp(-d^2 / 2) normalised); the step between taps is pass_index + 1 target pixels, so each pass
// reaches further than the one before. Each tap keeps max(texel - threshold, 0): with the
// threshold of pass 0 only what lies above it glows, the later passes have a threshold of zero.
// With BLUR_FROM_SOURCE as well (the pass that reads the full-size source) each tap averages the
// source texels its target pixel covers (2 x 2 at half size), so no source pixel is skipped;
// without it the image read has the target's size and each tap is one texel.
// PASS_MERGE: destination = source + glow * color, the glow read from the half-size image with
// bilinear weights; alpha is the source's.
//
// Inputs:
//   "s_texture0"        PASS_BLUR: the image to blur (pass 0 the source, later the other
//                       temporary); PASS_MERGE: the source image. Nearest clamp.
//   "s_texture1"        PASS_MERGE only: the last blurred image
//   "GlowParamsBuffer"  resolution      size of the target drawn, in pixels
//                       inv_resolution  1 / that size
//                       threshold       subtracted from every texel read by a blur pass (zero
//                                       after pass 0); not used by the merge
//                       color           the glow's tint times its intensity; not used by a blur
//                       pass_index      blur pass index (the merge keeps the last one's)
layout(std140) uniform GlowParamsBuffer {
  vec2 resolution;
  vec2 inv_resolution;
  vec3 threshold;
  vec3 color;
  float unused;
  float pass_index;
} params;

uniform sampler2D s_texture0;
#if defined(PASS_MERGE)
uniform sampler2D s_texture1;
#endif

layout(location = 0) out vec4 outColor;

#if defined(PASS_BLUR)
const ivec2 kTaps[13] = ivec2[13](ivec2(0, 0), ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1), ivec2(1, 1),
                                  ivec2(-1, 1), ivec2(1, -1), ivec2(-1, -1), ivec2(2, 0), ivec2(-2, 0), ivec2(0, 2),
                                  ivec2(0, -2));
// exp(-d^2 / 2) for d^2 = 0, 1, 2, 4.
const float kW0 = 1.0, kW1 = 0.60653066, kW2 = 0.36787944, kW4 = 0.13533528;
const float kWeights[13] = float[13](kW0, kW1, kW1, kW1, kW1, kW2, kW2, kW2, kW2, kW4, kW4, kW4, kW4);
const float kWeightSum = kW0 + 4.0 * (kW1 + kW2 + kW4);

#if defined(BLUR_FROM_SOURCE)
// The thresholded average of the source texels under target pixel q.
vec3 tap(ivec2 q, ivec2 target, ivec2 size) {
  ivec2 a = min((q * size) / target, size - 1);
  ivec2 b = clamp(((q + 1) * size) / target - 1, a, size - 1);
  vec3 sum = max(texelFetch(s_texture0, a, 0).rgb - params.threshold, vec3(0.0));
  sum += max(texelFetch(s_texture0, ivec2(b.x, a.y), 0).rgb - params.threshold, vec3(0.0));
  sum += max(texelFetch(s_texture0, ivec2(a.x, b.y), 0).rgb - params.threshold, vec3(0.0));
  sum += max(texelFetch(s_texture0, b, 0).rgb - params.threshold, vec3(0.0));
  return 0.25 * sum;
}
#else
// The thresholded texel at target pixel q (the image read has the target's size).
vec3 tap(ivec2 q, ivec2 target, ivec2 size) {
  return max(texelFetch(s_texture0, min(q, size - 1), 0).rgb - params.threshold, vec3(0.0));
}
#endif

void main() {
  ivec2 target = max(ivec2(params.resolution + 0.5), ivec2(1));
  ivec2 size = textureSize(s_texture0, 0);
  ivec2 p = ivec2(gl_FragCoord.xy * params.inv_resolution * vec2(target));
  int spread = int(params.pass_index) + 1;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 13; ++i) {
    ivec2 q = clamp(p + kTaps[i] * spread, ivec2(0), target - 1);
    sum += kWeights[i] * tap(q, target, size);
  }
  outColor = vec4(sum / kWeightSum, 1.0);
}
#endif

#if defined(PASS_MERGE)
void main() {
  vec2 uv = gl_FragCoord.xy * params.inv_resolution;
  ivec2 size = textureSize(s_texture0, 0);
  vec4 source = texelFetch(s_texture0, clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1), 0);

  // Bilinear read of the glow at uv.
  ivec2 glowSize = textureSize(s_texture1, 0);
  vec2 g = uv * vec2(glowSize) - 0.5;
  ivec2 g0 = ivec2(floor(g));
  vec2 f = g - vec2(g0);
  ivec2 lo = clamp(g0, ivec2(0), glowSize - 1), hi = clamp(g0 + 1, ivec2(0), glowSize - 1);
  vec3 top = mix(texelFetch(s_texture1, lo, 0).rgb, texelFetch(s_texture1, ivec2(hi.x, lo.y), 0).rgb, f.x);
  vec3 bottom = mix(texelFetch(s_texture1, ivec2(lo.x, hi.y), 0).rgb, texelFetch(s_texture1, hi, 0).rgb, f.x);
  vec3 glow = mix(top, bottom, f.y);

  outColor = vec4(source.rgb + glow * params.color, source.a);
}
#endif
