// The curve atlas "s_Curves" (r16f, 128 x 256, linear clamp; one curve per row, sampled at 128
// evenly spaced x from 0 to 1 across the row). curve_sample(row, x) reads a row at x in 0..1
// (clamped); row -1, which a curve gets when the frame's atlas is full, is the identity: x
// itself, and the atlas is never sampled for it.

#ifndef MATERIALS_COMMONS_CURVES_GLSL
#define MATERIALS_COMMONS_CURVES_GLSL

uniform sampler2D s_Curves;

float curve_sample(int row, float x) {
  float t = clamp(x, 0.0, 1.0);
  if (row < 0) return t;
  vec2 size = vec2(textureSize(s_Curves, 0));
  // Texel centres: sample i holds x = i / 127.
  vec2 uv = vec2((t * (size.x - 1.0) + 0.5) / size.x, (float(row) + 0.5) / size.y);
  return textureLod(s_Curves, uv, 0.0).r;
}

#endif  // MATERIALS_COMMONS_CURVES_GLSL
