#version 460
// Displace post effect: redraws the source with every pixel taken from a displaced place.
// Where the mask is 1: the image is scaled about its centre by "Radial Strength" (1 = none,
// 2 = twice as large), shifted by "Offset Strength" pixels (positive x moves the image right,
// positive y towards higher rows, which is down on screen), and moved by the displacement image's
// (rg - 0.5) in uv units; where the mask is 0 the source shows undisplaced, between the two the
// displacement fades. "Color Separation" then reads red, green and blue that many pixels apart
// along x. At the defaults (and with the white mask and the 0.5 displacement bound when no
// texture is set) every term is exactly zero and the source is copied unchanged.
//
// Inputs:
//   uv                          from "shaders/basic.vsh": 0..1 over the target
//   s_texture0                  the source image (nearest clamp, bound by DrawQuad)
//   "sImageMask"                the mask (red channel); white when "Mask" names no texture
//   "sImageDisplacement"        the displacement (red, green around 0.5); exactly 0.5 when
//                               "Displacement Image" names no texture
//   "PostDisplaceParamsBuffer"
//     resolution, inv_resolution  the destination's size in pixels and its reciprocal
//     offsetStrength            "Offset Strength", pixels
//     radialStrength            "Radial Strength", a scale per axis
//     colorSeparation           "Color Separation", pixels between the red, green and blue reads
//     tagMask                   not used: this effect binds no tags image, so it cannot select
//                               pixels by the scene's tags
//     maskFlip, displacementFlip  1 when that texture's rows run bottom-up (read it flipped)
// Output: the displaced colour; alpha is the green read's.
//
// Variants (defines), from the settings: NO_SEPARATION ("Color Separation" 0: one read gives all
// three colours), NO_DISPLACEMENT (no "Displacement Image": its term is zero, not read).
layout(location = 0) in vec2 uv;

layout(std140) uniform PostDisplaceParamsBuffer {
  vec2 resolution;
  vec2 inv_resolution;
  vec2 offsetStrength;
  vec2 radialStrength;
  float colorSeparation;
  uint tagMask;
  int maskFlip;
  int displacementFlip;
} params;

uniform sampler2D s_texture0;
uniform sampler2D sImageMask;
uniform sampler2D sImageDisplacement;

layout(location = 0) out vec4 outColor;

vec2 flipped(vec2 p, int flip) { return flip != 0 ? vec2(p.x, 1.0 - p.y) : p; }

void main() {
  float mask = textureLod(sImageMask, flipped(uv, params.maskFlip), 0.0).r;
#if defined(NO_DISPLACEMENT)
  vec2 displacement = vec2(0.0);
#else
  vec2 displacement = textureLod(sImageDisplacement, flipped(uv, params.displacementFlip), 0.0).rg - vec2(0.5);
#endif
  vec2 scale = mix(vec2(1.0), params.radialStrength, mask);
  // A zero scale would divide by zero: it is taken as a tiny one (the centre pixel everywhere).
  scale = vec2(abs(scale.x) < 1e-4 ? 1e-4 : scale.x, abs(scale.y) < 1e-4 ? 1e-4 : scale.y);
  vec2 at = vec2(0.5) + (uv - vec2(0.5)) / scale;
  at -= (params.offsetStrength * params.inv_resolution + displacement) * mask;
#if defined(NO_SEPARATION)
  outColor = textureLod(s_texture0, at, 0.0);
#else
  vec2 separation = vec2(params.colorSeparation * params.inv_resolution.x, 0.0);
  vec4 middle = textureLod(s_texture0, at, 0.0);
  outColor = vec4(textureLod(s_texture0, at - separation, 0.0).r, middle.g,
                  textureLod(s_texture0, at + separation, 0.0).b, middle.a);
#endif
}
