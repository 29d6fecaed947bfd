// The aberration post effect's read of its source where each pixel takes its own taps (see
// shaders/blur/radial.fsh for what it does, its inputs and the variants ABERRATION_TAPS and
// ABERRATION_ADAPTIVE): declares "PostAberrationParamsBuffer" and aberratedRead(source, uv), the
// blurred colour of the pixel at uv. Included by that effect's shader and by the steps that read
// their source through it (SOURCE_READ_ABERRATION).
layout(std140) uniform PostAberrationParamsBuffer {
  vec2 resolution;
  vec2 inv_resolution;
  float strength;
  float spread;
  uint tagMask;
  uint unused;
} aberration;

#ifndef ABERRATION_TAPS
#define ABERRATION_TAPS 12
#endif
const int kAberrationTaps = ABERRATION_TAPS;
const float kAberrationTapSpacing = 1.0;  // ABERRATION_ADAPTIVE: pixels between two blue taps, at most

// How far each colour's last tap reaches towards the centre, as a share of the way.
vec3 aberrationReach() { return aberration.strength * 0.02 * (vec3(1.0) + aberration.spread * vec3(0.0, 0.5, 1.0)); }

// The blue line's length in pixels at `fromCentre` (uv - 0.5).
float aberrationBlueLine(vec2 fromCentre, vec3 reach) {
  return length(fromCentre * aberration.resolution) * max(max(reach.r, reach.g), reach.b);
}

// The taps a pixel of that blue line takes: ABERRATION_ADAPTIVE as many as keep the blue taps about a
// pixel apart (a loop bound, not a branch: neighbouring pixels take nearly the same count, and the
// loop ends when all of them are done), else all.
int aberrationTapCount(float blueLine) {
#ifdef ABERRATION_ADAPTIVE
  return clamp(int(ceil(blueLine / kAberrationTapSpacing)) + 1, 2, kAberrationTaps);
#else
  return kAberrationTaps;
#endif
}

vec4 aberratedRead(sampler2D source, vec2 uv) {
  vec2 fromCentre = uv - vec2(0.5);
  vec4 centre = texture(source, uv);
  vec3 reach = aberrationReach();
  int taps = aberrationTapCount(aberrationBlueLine(fromCentre, reach));
  // Differences from the pixel itself, so taps that land on it add exactly nothing.
  vec3 sum = vec3(0.0);
  for (int i = 1; i < taps; ++i) {
    vec3 scale = vec3(1.0) - reach * (float(i) / float(taps - 1));
    sum.r += texture(source, vec2(0.5) + fromCentre * scale.r).r - centre.r;
    sum.g += texture(source, vec2(0.5) + fromCentre * scale.g).g - centre.g;
    sum.b += texture(source, vec2(0.5) + fromCentre * scale.b).b - centre.b;
  }
  return vec4(centre.rgb + sum / float(taps), centre.a);
}
