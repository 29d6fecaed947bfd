// The gradient atlas "s_Gradients" (rgba16f, 128 x 256, linear clamp; one colour gradient per
// row, sampled at 128 evenly spaced x from 0 to 1 across the row). gradient_sample(row, x) reads
// a row at x in 0..1 (clamped); a row below 0 (no gradient) gives opaque white.

#ifndef MATERIALS_COMMONS_GRADIENTS_GLSL
#define MATERIALS_COMMONS_GRADIENTS_GLSL

uniform sampler2D s_Gradients;

vec4 gradient_sample(int row, float x) {
  if (row < 0) return vec4(1.0);
  float t = clamp(x, 0.0, 1.0);
  vec2 size = vec2(textureSize(s_Gradients, 0));
  vec2 uv = vec2((t * (size.x - 1.0) + 0.5) / size.x, (float(row) + 0.5) / size.y);
  return textureLod(s_Gradients, uv, 0.0);
}

#endif  // MATERIALS_COMMONS_GRADIENTS_GLSL
