#version 460
// Radial blur towards the image centre with split colours (the aberration post effect). Each
// pixel averages 12 taps (ABERRATION_TAPS: that many, 2 to 12, spread over the same line) on the
// line from itself towards the centre; the red, green and blue
// taps reach different distances, so edges far from the centre fringe in colour while the
// centre stays sharp. "Strength" 0 copies the source exactly. Drawn over
// "shaders/basic_composite.vsh", which hands no uv: the pixel's uv is gl_FragCoord.xy times the
// block's inv_resolution.
//
// Inputs:
//   s_texture0                    the source image (the chain step's source colour)
//   "PostAberrationParamsBuffer"
//     resolution, inv_resolution  the destination's size in pixels and its reciprocal
//     strength                    "Strength": the red taps reach strength x 2% of the way to the
//                                 centre at the last tap (0: a copy)
//     spread                      "Spread": green reaches (1 + spread / 2) and blue (1 + spread)
//                                 times as far as red
//     tagMask                     not used: this effect binds no tags image, so it cannot select
//                                 pixels by the scene's tags
// Output: the blurred colour; alpha is the source's.
layout(std140) uniform PostAberrationParamsBuffer {
  vec2 resolution;
  vec2 inv_resolution;
  float strength;
  float spread;
  uint tagMask;
  uint unused;
} params;

uniform sampler2D s_texture0;

layout(location = 0) out vec4 outColor;

#ifndef ABERRATION_TAPS
#define ABERRATION_TAPS 12
#endif
const int kTaps = ABERRATION_TAPS;

void main() {
  vec2 uv = gl_FragCoord.xy * params.inv_resolution;
  vec2 fromCentre = uv - vec2(0.5);
  vec4 source = texture(s_texture0, uv);
  vec3 reach = params.strength * 0.02 * (vec3(1.0) + params.spread * vec3(0.0, 0.5, 1.0));
  // Differences from the pixel itself, so taps that land on it add exactly nothing.
  vec3 sum = vec3(0.0);
  for (int i = 1; i < kTaps; ++i) {
    vec3 scale = vec3(1.0) - reach * (float(i) / float(kTaps - 1));
    sum.r += texture(s_texture0, vec2(0.5) + fromCentre * scale.r).r - source.r;
    sum.g += texture(s_texture0, vec2(0.5) + fromCentre * scale.g).g - source.g;
    sum.b += texture(s_texture0, vec2(0.5) + fromCentre * scale.b).b - source.b;
  }
  outColor = vec4(source.rgb + sum / float(kTaps), source.a);
}
