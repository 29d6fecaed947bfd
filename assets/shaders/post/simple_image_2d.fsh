#version 460
// Simple image 2D post effect: lays a colour texture and an alpha texture over the source and
// combines them by one of five operations. Drawn over "shaders/basic_composite.vsh", which hands
// no uv: the pixel's uv is gl_FragCoord.xy times the block's inv_resolution.
//
// Placement, the same for each texture with its own fields: the pixel's uv is taken about the
// image centre, moved by minus the translation (uv units of the image), made square by the
// image's aspect, turned back by the rotation matrix (a positive angle turns the texture
// clockwise on screen, whose row 0 is the top), divided by the scale, and stretched back by the
// texture's own aspect. At the defaults a texture is as tall as the image, keeps its aspect and
// sits in the middle; one of the image's aspect fills it exactly. A texture whose rows run
// bottom-up is read flipped. Outside its placement a texture counts only when it repeats.
//
// Inputs:
//   "sImageSource"   the source image (the chain step's source colour), linear border sampler
//   "sImageColor"    the colour texture; the white fallback when none is set (repeat)
//   "sImageAlpha"    the alpha texture; the white fallback when none is set (repeat)
//   "PostprocessParamsBuffer"
//     operation            0 "Replace": the colour texture, weighted by the alpha;
//                          1 "Add": source + colour x alpha;
//                          2 "Multiply": source x colour, weighted by the alpha;
//                          3 "Blend": the colour texture over the source by its own alpha x alpha;
//                          4 "Negative": colour x (1 - source), weighted by the alpha
//     colorAsAlpha         1: the alpha is read from the colour texture instead of the alpha texture
//     colorScale, colorBase  the colour read is colour x scale + base (all four channels)
//     alphaScale, alphaBase  the alpha is (red x alpha of the alpha read) x scale + base, then
//                          clamped to 0..1
//     colorRepeat, alphaRepeat  1: the texture repeats beyond its placement (the sampler repeats)
//     colorRotation, alphaRotation  degrees (the matrices below carry them)
//     hasColor, hasAlpha   1 when the texture is set (0: the white fallback is bound)
//     colorAspect, alphaAspect  the textures' width / height (1 without texture)
//     colorFlip, alphaFlip  1 when the texture's rows run bottom-up
//     colorTranslation, colorPlacement, alphaTranslation, alphaPlacement  the placements
//     colorRotationMatrix, alphaRotationMatrix  rotations about z by the angles above
//     resolution, inv_resolution  the source's size in pixels and its reciprocal
//     saturation           "Saturation" of the result: 0 grey, 1 as is, above 1 stronger
// Output: the combined colour; alpha is the source's.
//
// Variants (defines), chosen by the node from its settings so that a pixel pays only for what
// they use; without them every choice is made per pixel from the block:
//   OPERATION n      the operation above, fixed
//   NO_COLOR         no colour texture: the colour read is white everywhere (no read)
//   NO_ALPHA         no alpha texture and the colour is not the alpha: the alpha read is 1
//   ALPHA_SHARED     the alpha texture is the colour texture, placed, repeated and flipped the
//                    same: the colour read serves as the alpha read
//   SOURCE_FETCH     the destination has the source's size: the source texel is fetched
//   IN_PLACE_ADD     (with OPERATION 1) drawn onto the source itself with additive blending, over
//                    the placement's rectangle: the output is colour x weight (alpha 0) and the
//                    source is not read; exact at "Saturation" 1
// The textures are bound at their first level only, so every read is at level 0.
#include <shaders/post/simple_image_2d_apply.glsl>

uniform sampler2D sImageSource;

layout(location = 0) out vec4 outColor;

void main() {
  vec2 uv = gl_FragCoord.xy * image2d.inv_resolution;
#if defined(IN_PLACE_ADD)
  vec4 source = vec4(0.0);
#elif defined(SOURCE_FETCH)
  vec4 source = texelFetch(sImageSource, ivec2(gl_FragCoord.xy), 0);
#else
  vec4 source = textureLod(sImageSource, uv, 0.0);
#endif
  outColor = simpleImage2D(source, uv);
}
