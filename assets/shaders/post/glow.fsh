#version 460
// Glow post effect, over "shaders/basic_composite.vsh". Built five times: PASS_BLUR for the blur
// passes into the half-size temporaries (with BLUR_FROM_SOURCE for the one that reads the source),
// PASS_MERGE for the pass that writes the destination, and for a blur below half size
// PASS_DOWNSAMPLE (the thresholded source into the smaller temporary) and PASS_GAUSSIAN (one axis
// of a Gaussian blur).
// The uv comes from the pixel and the block's 1 / size (the vertex stage hands none).
//
// PASS_BLUR: a 13-tap Gaussian-weighted blur. The taps form a diamond of radius 2 (centre, the
// four neighbours, the four diagonals and the four points two steps out along the axes, weights
// exp(-d^2 / 2) normalised); the step between taps is pass_index + 1 target pixels, so each pass
// reaches further than the one before. Each tap keeps max(texel - threshold, 0): with the
// threshold of pass 0 only what lies above it glows, the later passes have a threshold of zero.
// With BLUR_FROM_SOURCE as well (the pass that reads the full-size source) each tap is the average
// of the source texels its target pixel covers (one bilinear read of "s_glowSource" at the centre
// of the 2 x 2 block at half size), so no source pixel is skipped; without it the image read has
// the target's size and each tap is one texel of s_texture0.
// PASS_DOWNSAMPLE: each target pixel covers a block of source texels; it is the average of the
// thresholded bilinear reads at the centres of that block's 2 x 2 sub-blocks, so the threshold
// applies to 2 x 2 averages as in the half-size source pass.
// PASS_GAUSSIAN: a Gaussian of standard deviation "sigma" target pixels along x ("direction" 0) or
// y (1), out to 3 sigma (at most 64 texels each side), two texels a bilinear read; clamped edges.
// PASS_MERGE: destination = source + glow * color, the glow read from the half-size image through
// a bilinear sampler ("s_glow"); alpha is the source's.
//
// Inputs:
//   "s_texture0"        PASS_BLUR: the image to blur, nearest clamp (read only without
//                       BLUR_FROM_SOURCE: the other temporary); PASS_MERGE: the source image
//   "s_glowSource"      BLUR_FROM_SOURCE, PASS_DOWNSAMPLE: the source image; PASS_GAUSSIAN: the
//                       image to blur; bilinear clamp
//   "s_texture1"        PASS_MERGE: the last blurred image as DrawQuad binds it (nearest; not read)
//   "s_glow"            PASS_MERGE only: the same image, bilinear clamp
//   "GlowParamsBuffer"  resolution      size of the target drawn, in pixels
//                       inv_resolution  1 / that size
//                       threshold       subtracted from every tap of a blur pass (zero after
//                                       pass 0); not used by the merge
//                       color           the glow's tint times its intensity; not used by a blur
//                       pass_index      blur pass index (the merge keeps the last one's)
layout(std140) uniform GlowParamsBuffer {
  vec2 resolution;
  vec2 inv_resolution;
  vec3 threshold;
  float direction;
  vec3 color;
  float sigma;
  float pass_index;
} params;

uniform sampler2D s_texture0;
#if defined(BLUR_FROM_SOURCE) || defined(PASS_DOWNSAMPLE) || defined(PASS_GAUSSIAN)
uniform sampler2D s_glowSource;
#endif
#if defined(PASS_MERGE)
uniform sampler2D s_glow;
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
// The average of the source texels under target pixel q (one bilinear read at the centre of
// its 2 x 2 block), thresholded.
vec3 tap(ivec2 q, ivec2 target, ivec2 size) {
  vec3 c = textureLod(s_glowSource, (vec2(q) + 0.5) / vec2(target), 0.0).rgb;
  return max(c - params.threshold, vec3(0.0));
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

#if defined(PASS_DOWNSAMPLE)
void main() {
  vec2 target = max(floor(params.resolution + 0.5), vec2(1.0));
  vec2 sourceSize = vec2(textureSize(s_glowSource, 0));
  vec2 block = sourceSize / target;  // source texels per target pixel
  ivec2 reads = max(ivec2(block * 0.5 + 0.5), ivec2(1));
  vec2 origin = floor(gl_FragCoord.xy) * block;
  vec3 sum = vec3(0.0);
  for (int y = 0; y < reads.y; ++y)
    for (int x = 0; x < reads.x; ++x) {
      vec2 at = origin + block * (vec2(x, y) + 0.5) / vec2(reads);
      sum += max(textureLod(s_glowSource, at / sourceSize, 0.0).rgb - params.threshold, vec3(0.0));
    }
  outColor = vec4(sum / float(reads.x * reads.y), 1.0);
}
#endif

#if defined(PASS_GAUSSIAN)
void main() {
  vec2 size = vec2(textureSize(s_glowSource, 0));
  vec2 axis = params.direction > 0.5 ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
  vec2 centre = floor(gl_FragCoord.xy) + 0.5;
  float sigma = max(params.sigma, 1e-3);
  int radius = min(int(ceil(3.0 * sigma)), 64);
  float k = -0.5 / (sigma * sigma);
  vec3 sum = textureLod(s_glowSource, centre / size, 0.0).rgb;
  float total = 1.0;
  for (int i = 1; i <= radius; i += 2) {
    float a = exp(k * float(i * i));
    float b = i + 1 <= radius ? exp(k * float((i + 1) * (i + 1))) : 0.0;
    float w = a + b;
    vec2 offset = axis * (float(i) + b / w);
    sum += w * (textureLod(s_glowSource, (centre + offset) / size, 0.0).rgb +
                textureLod(s_glowSource, (centre - offset) / size, 0.0).rgb);
    total += 2.0 * w;
  }
  outColor = vec4(sum / total, 1.0);
}
#endif

#if defined(PASS_MERGE)
void main() {
  vec2 uv = gl_FragCoord.xy * params.inv_resolution;
  ivec2 size = textureSize(s_texture0, 0);
  vec4 source = texelFetch(s_texture0, clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1), 0);

  vec3 glow = textureLod(s_glow, uv, 0.0).rgb;

  outColor = vec4(source.rgb + glow * params.color, source.a);
}
#endif
