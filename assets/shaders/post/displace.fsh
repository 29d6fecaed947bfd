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

#include <shaders/post/displace_read.glsl>

uniform sampler2D s_texture0;

layout(location = 0) out vec4 outColor;

void main() { outColor = displacedRead(s_texture0, uv); }
