#version 460
// The presented picture brought from the size the layers were drawn at up to the size it is
// presented at, over "shaders/basic_composite.vsh" (a fragment pass: on a CPU driver a
// full-screen fragment pass writes its pixels for a fraction of what a compute pass's image
// stores cost). Each target pixel is a sharpened interpolation of the source texels around its
// centre in three bilinear taps (on a CPU driver each tap costs about half a plain full-screen
// pass, so the tap count is the pass's cost). It starts from the Catmull-Rom bicubic, whose
// weights separate into x and y: along each axis the two middle texels share one tap, and of the
// two outer texels (both weights negative) only the heavier one is read, the one on the side the
// pixel's centre leans to; the lighter one (at most 3 / 8 of the two outer weights at the 4 / 3
// scale's phases, nothing at the texel centres) is left out and the rest renormalised. The middle
// tap moves by as much as keeps the taps' mean place at the pixel's centre, so a straight ramp
// comes through straight. The corner texels are left out. This keeps edges and the title card's
// letters sharper than a bilinear stretch; the small overshoot beside an edge is kept from going
// below 0.
//
// Inputs:
//   sPicture                     the picture as drawn (any colour format), linear clamp sampler
//   "PictureUpscaleParamsBuffer" source_scale: source texels per target pixel (source size over
//                                target size)
// Output: the picture at the target's size (colour attachment 0, alpha 1).
uniform sampler2D sPicture;
layout(std140) uniform PictureUpscaleParamsBuffer {
  vec2 source_scale;
  vec2 unused;
} params;

layout(location = 0) out vec4 outColor;

void main() {
  vec2 sourceSize = vec2(textureSize(sPicture, 0));
  vec2 invSource = 1.0 / sourceSize;
  // The target pixel's centre in source texels, and the texel centre at or before it.
  vec2 at = gl_FragCoord.xy * params.source_scale;
  vec2 centre1 = floor(at - 0.5) + 0.5;
  vec2 f = at - centre1;

  // Catmull-Rom weights of texels centre1 - 1, centre1, centre1 + 1, centre1 + 2.
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  // The outer texel read on each axis: centre1 - 1 below f = 0.5, centre1 + 2 from there.
  bvec2 before = lessThan(f, vec2(0.5));
  vec2 wOuter = mix(w3, w0, before);
  vec2 outer = centre1 + mix(vec2(2.0), vec2(-1.0), before);
  // The middle tap where the two taps' weighted mean place is the pixel's centre.
  vec2 middle = (at * (w12 + wOuter) - wOuter * outer) / w12;
  middle *= invSource;
  outer *= invSource;

  float wMiddle = w12.x * w12.y, wAcross = wOuter.x * w12.y, wDown = w12.x * wOuter.y;
  vec3 sum = textureLod(sPicture, middle, 0.0).rgb * wMiddle;
  sum += textureLod(sPicture, vec2(outer.x, middle.y), 0.0).rgb * wAcross;
  sum += textureLod(sPicture, vec2(middle.x, outer.y), 0.0).rgb * wDown;
  vec3 colour = max(sum / (wMiddle + wAcross + wDown), vec3(0.0));
  outColor = vec4(colour, 1.0);
}
