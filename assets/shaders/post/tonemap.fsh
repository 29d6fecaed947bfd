#version 460
// Tonemap post effect: maps the high-range source to the display range with one of five curves
// and grades it, in one full-screen pass over "shaders/basic_composite.vsh". The uv comes from
// the pixel and the block's 1 / size (the vertex stage hands none); the source is read at the
// texel under that uv.
//
// Steps, each over rgb (alpha is the source's):
//   1. exposure: c = source * exposure
//   2. the curve chosen by `type`:
//        0 "Simple"     clamp(c, 0, 1)
//        1 "ACES"       the fitted ACES curve c (2.51 c + 0.03) / (c (2.43 c + 0.59) + 0.14), clamped to 0..1
//        2 "Uncharted"  the filmic rational curve f(2 c) / f(11.2), f(x) = (x (0.15 x + 0.05) + 0.004) /
//                       (x (0.15 x + 0.5) + 0.06) - 0.02 / 0.3, over its white point 11.2; at most 1
//        3 "Reinhardt"  c / (1 + c)
//        4 "Haarm"      the optimised filmic curve with display gamma built in: x = max(c - 0.004, 0),
//                       x (6.2 x + 0.5) / (x (6.2 x + 1.7) + 0.06)
//   3. lift, gamma, gain: c = lift + (gain - lift) * c^(1 / gamma); an input of the node's "Gamma"
//      + 0.5 lands on mid grey
//   4. contrast about mid grey: c = (c - 0.5) * (contrast.rgb + contrast.a) + 0.5
//   5. saturation by luma (Rec. 709 weights): c = mix(luma, c, saturation)
//   6. blend with the untouched source: out = mix(source, c, blend)
// Built with TONEMAP_TYPE = n the curve is n whatever `type` says, so the program holds that curve
// alone. Built with TONEMAP_NEUTRAL_GRADE (for lift 0, gamma 1 and gain 1 in every channel) step 3
// is left out: it would give its input back. A factor that is not finite (a degenerate setting yields infinities or NaN) counts as neutral
// (lift 0, gamma 1, gain 1), so nothing non-finite reaches the image.
// Built with TONEMAP_ADD the source is first given an image the step before left to add (the
// glow): source.rgb + bilinear "s_added" at the pixel's uv x "TonemapAddedBuffer" color.
// Steps of the chain drawn in this pass (the chain's fold below the full cost), each with its own
// block and images and the variant defines that come with it:
//   SOURCE_READ_DISPLACE    the step before, a displace: the source is read through
//                           displacedRead(s_texture0, uv) (shaders/post/displace_read.glsl) instead
//                           of the texel under the pixel, so the displaced image is not stored
//   SOURCE_READ_ABERRATION  the step before, an aberration whose pixels all take their own taps:
//                           the source is read through aberratedRead(s_texture0, uv)
//                           (shaders/blur/radial_read.glsl), so the blurred image is not stored
//   OVERLAY_SIMPLE_IMAGE_2D the step after, a simple image 2D: the output is
//                           simpleImage2D(result, uv) (shaders/post/simple_image_2d_apply.glsl), so
//                           the graded image is not stored
//
// Inputs:
//   "s_texture0"           the source image (nearest clamp)
//   "s_added"              TONEMAP_ADD only: the image added to the source, bilinear clamp
//   "TonemapAddedBuffer"   TONEMAP_ADD only: color (rgb) its factor, a unused
//   "TonemapParamsBuffer"  resolution      destination size in pixels
//                          inv_resolution  1 / destination size
//                          lift            rgb lift factors, a unused (0)
//                          gamma           rgb gamma factors, a unused (1)
//                          gain            rgb gain factors, a unused (0)
//                          contrast        rgb per-channel contrast, a added to all three
//                          saturation      0 grey, 1 unchanged, above 1 stronger colour
//                          exposure        multiplies the source before the curve
//                          blend           0 the source, 1 the graded image, between: a mix
//                          type            the curve, 0..4 as above (others: "Simple")
layout(std140) uniform TonemapParamsBuffer {
  vec2 resolution;
  vec2 inv_resolution;
  vec4 lift;
  vec4 gamma;
  vec4 gain;
  vec4 contrast;
  float saturation;
  float exposure;
  float blend;
  int type;
} params;

uniform sampler2D s_texture0;
#if defined(TONEMAP_ADD)
uniform sampler2D s_added;
layout(std140) uniform TonemapAddedBuffer {
  vec4 color;
} added;
#endif

#if defined(SOURCE_READ_DISPLACE)
#include <shaders/post/displace_read.glsl>
#endif
#if defined(SOURCE_READ_ABERRATION)
#include <shaders/blur/radial_read.glsl>
#endif
#if defined(OVERLAY_SIMPLE_IMAGE_2D)
#include <shaders/post/simple_image_2d_apply.glsl>
#endif

layout(location = 0) out vec4 outColor;

// Bit test, so no optimisation that assumes finite numbers can drop it.
bvec3 isFinite3(vec3 v) {
  uvec3 e = floatBitsToUint(v) & 0x7f800000u;
  return notEqual(e, uvec3(0x7f800000u));
}
vec3 finiteOr(vec3 v, vec3 fallback) { return mix(fallback, v, isFinite3(v)); }

vec3 filmic(vec3 x) {
  const float A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
  return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
}

vec3 curve(vec3 c, int type) {
  c = max(c, vec3(0.0));
  if (type == 1) return clamp(c * (2.51 * c + 0.03) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
  if (type == 2) return min(filmic(2.0 * c) / filmic(vec3(11.2)), vec3(1.0));
  if (type == 3) return c / (1.0 + c);
  if (type == 4) {
    vec3 x = max(c - 0.004, vec3(0.0));
    return x * (6.2 * x + 0.5) / (x * (6.2 * x + 1.7) + 0.06);
  }
  return min(c, vec3(1.0));
}

void main() {
  vec2 uv = gl_FragCoord.xy * params.inv_resolution;
#if defined(SOURCE_READ_DISPLACE)
  vec4 source = displacedRead(s_texture0, uv);
#elif defined(SOURCE_READ_ABERRATION)
  vec4 source = aberratedRead(s_texture0, uv);
#else
  ivec2 size = textureSize(s_texture0, 0);
  ivec2 texel = clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1);
  vec4 source = texelFetch(s_texture0, texel, 0);
#endif
#if defined(TONEMAP_ADD)
  source.rgb += textureLod(s_added, uv, 0.0).rgb * added.color.rgb;
#endif

#if defined(TONEMAP_TYPE)
  vec3 c = curve(source.rgb * params.exposure, TONEMAP_TYPE);
#else
  vec3 c = curve(source.rgb * params.exposure, params.type);
#endif

#if defined(TONEMAP_NEUTRAL_GRADE)
  c = max(c, vec3(0.0));
#else
  vec3 lift = finiteOr(params.lift.rgb, vec3(0.0));
  vec3 gain = finiteOr(params.gain.rgb, vec3(1.0));
  vec3 exponent = finiteOr(1.0 / finiteOr(params.gamma.rgb, vec3(1.0)), vec3(1.0));
  // pow is undefined at 0 for exponents of zero or less: those take a tiny floor instead.
  vec3 base = mix(max(c, vec3(1e-6)), max(c, vec3(0.0)), greaterThan(exponent, vec3(0.0)));
  c = lift + (gain - lift) * pow(base, exponent);
#endif
  c = finiteOr(clamp(c, -65504.0, 65504.0), vec3(0.0));

  c = (c - 0.5) * finiteOr(params.contrast.rgb + params.contrast.a, vec3(1.0)) + 0.5;
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  c = mix(vec3(luma), c, params.saturation);
  c = finiteOr(clamp(c, -65504.0, 65504.0), vec3(0.0));

  outColor = vec4(mix(source.rgb, c, params.blend), source.a);
#if defined(OVERLAY_SIMPLE_IMAGE_2D)
  outColor = simpleImage2D(outColor, uv);
#endif
}
