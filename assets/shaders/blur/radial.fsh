#version 460
// Radial blur towards the image centre with split colours (the aberration post effect). Each
// pixel averages 12 taps (ABERRATION_TAPS: that many, 2 to 12, spread over the same line) on the
// line from itself towards the centre; the red, green and blue
// taps reach different distances, so edges far from the centre fringe in colour while the
// centre stays sharp. "Strength" 0 copies the source exactly. Drawn over
// "shaders/basic_composite.vsh", which hands no uv: the pixel's uv is gl_FragCoord.xy times the
// block's inv_resolution.
//
// Variants (defines):
//   ABERRATION_TAPS      the taps a pixel (2 to 12; 12 without it)
//   ABERRATION_ADAPTIVE  each pixel takes only the taps its line needs: as many as keep the blue
//                        taps (the longest line) about a pixel apart, 2 at least and
//                        ABERRATION_TAPS at most, spread over the same line. Near the centre,
//                        where the line is short, that is far fewer; the average along the line
//                        is the same to within a bilinear read's reach.
//   ABERRATION_HALF      (with ABERRATION_ADAPTIVE) the far part at reduced size: drawn into a
//                        target of half the destination's size (rounded down), each pixel the
//                        mean of the taps after the first (1 to taps - 1) on the line of its
//                        2 x 2 destination pixels' centre
//   ABERRATION_SPLIT     (with ABERRATION_ADAPTIVE) the destination from the source and the
//                        ABERRATION_HALF image: pixels whose blue line is under kHalfLine pixels
//                        take their own taps, those over twice that read the half-size mean
//                        (bilinear) instead and take no taps, a blend between. The long lines
//                        are smooth along their length, so the half size loses little there,
//                        while the sharp centre keeps every pixel.
//   ABERRATION_SPLIT_FAR (with ABERRATION_SPLIT) the same with no taps of its own at any pixel:
//                        exact where the blue line is kHalfLine x 2 or longer. The node draws it
//                        over the picture and ABERRATION_SPLIT over the centred square that holds
//                        the shorter lines (the loop costs every pixel of a draw on a CPU driver).
//
// The pixels that take all their own taps are shaders/blur/radial_read.glsl's aberratedRead, which
// the steps that read their source through this one include.
//
// Inputs:
//   s_texture0                    the source image (the chain step's source colour)
//   "s_aberrationHalf"            ABERRATION_SPLIT only: the ABERRATION_HALF image, bilinear clamp
//   "PostAberrationParamsBuffer"
//     resolution, inv_resolution  the destination's size in pixels and its reciprocal (also for
//                                 ABERRATION_HALF, whose target is half that)
//     strength                    "Strength": the red taps reach strength x 2% of the way to the
//                                 centre at the last tap (0: a copy)
//     spread                      "Spread": green reaches (1 + spread / 2) and blue (1 + spread)
//                                 times as far as red
//     tagMask                     not used: this effect binds no tags image, so it cannot select
//                                 pixels by the scene's tags
// Output: the blurred colour, alpha the source's; ABERRATION_HALF: the taps' mean, alpha 1.
#include <shaders/blur/radial_read.glsl>

uniform sampler2D s_texture0;
#ifdef ABERRATION_SPLIT
uniform sampler2D s_aberrationHalf;
#endif

layout(location = 0) out vec4 outColor;

const float kHalfLine = 8.0;  // ABERRATION_SPLIT: blue lines from this long blend to the half size

void main() {
#ifdef ABERRATION_HALF
  vec2 uv = gl_FragCoord.xy / max(floor(aberration.resolution * 0.5), vec2(1.0));
#else
  vec2 uv = gl_FragCoord.xy * aberration.inv_resolution;
#endif
#if !defined(ABERRATION_HALF) && !defined(ABERRATION_SPLIT)
  outColor = aberratedRead(s_texture0, uv);
#else
  vec2 fromCentre = uv - vec2(0.5);
  vec4 source = texture(s_texture0, uv);
  vec3 reach = aberrationReach();
  float blueLine = aberrationBlueLine(fromCentre, reach);
  int taps = aberrationTapCount(blueLine);
#if defined(ABERRATION_SPLIT_FAR)
  const int drawn = 1;
#elif defined(ABERRATION_SPLIT)
  // The long lines take no taps here: the half-size image has their mean.
  int drawn = blueLine < 2.0 * kHalfLine ? taps : 1;
#else
  int drawn = taps;
#endif
  // Differences from the pixel itself, so taps that land on it add exactly nothing.
  vec3 sum = vec3(0.0);
  for (int i = 1; i < drawn; ++i) {
    vec3 scale = vec3(1.0) - reach * (float(i) / float(taps - 1));
    sum.r += texture(s_texture0, vec2(0.5) + fromCentre * scale.r).r - source.r;
    sum.g += texture(s_texture0, vec2(0.5) + fromCentre * scale.g).g - source.g;
    sum.b += texture(s_texture0, vec2(0.5) + fromCentre * scale.b).b - source.b;
  }
#if defined(ABERRATION_HALF)
  outColor = vec4(source.rgb + sum / float(taps - 1), 1.0);  // the taps' own mean
#else
  vec3 near = sum / float(max(drawn - 1, 1));
  vec3 far = textureLod(s_aberrationHalf, uv, 0.0).rgb - source.rgb;
  vec3 mean = mix(near, far, smoothstep(kHalfLine, 2.0 * kHalfLine, blueLine));
  outColor = vec4(source.rgb + mean * (float(taps - 1) / float(taps)), source.a);
#endif
#endif
}
