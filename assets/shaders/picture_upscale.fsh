#version 460
// The presented picture brought from the size the layers were drawn at up to the size it is
// presented at, over "shaders/basic_composite.vsh" (a fragment pass: on a CPU driver a
// full-screen fragment pass writes its pixels for a fraction of what a compute pass's image
// stores cost). Each target pixel is the Catmull-Rom
// bicubic interpolation of the 4 x 4 source texels around its centre, read through five
// bilinear taps: the 16 weights separate into x and y, the two middle texels of each axis share
// one tap placed between them by their weights, and the four corner texels (whose weights are
// the smallest, each under 1/64 of the total) are left out and the rest renormalised. A
// bicubic keeps edges and the title card's letters sharper than a bilinear stretch; its small
// overshoot beside an edge is kept from going below 0.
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
  vec2 centre12 = (centre1 + w2 / w12) * invSource;
  vec2 centre0 = (centre1 - 1.0) * invSource;
  vec2 centre3 = (centre1 + 2.0) * invSource;

  float wTop = w12.x * w0.y, wLeft = w0.x * w12.y, wMiddle = w12.x * w12.y, wRight = w3.x * w12.y,
        wBottom = w12.x * w3.y;
  vec3 sum = textureLod(sPicture, vec2(centre12.x, centre0.y), 0.0).rgb * wTop;
  sum += textureLod(sPicture, vec2(centre0.x, centre12.y), 0.0).rgb * wLeft;
  sum += textureLod(sPicture, centre12, 0.0).rgb * wMiddle;
  sum += textureLod(sPicture, vec2(centre3.x, centre12.y), 0.0).rgb * wRight;
  sum += textureLod(sPicture, vec2(centre12.x, centre3.y), 0.0).rgb * wBottom;
  vec3 colour = max(sum / (wTop + wLeft + wMiddle + wRight + wBottom), vec3(0.0));
  outColor = vec4(colour, 1.0);
}
