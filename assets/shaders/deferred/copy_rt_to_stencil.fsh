#version 460
// Stencil mask of the ray-traced pixels: a fragment survives (and the pass's stencil state
// replaces its stencil with 1) where the G-buffer's material bits carry GBUFFER_SURFACE_RAYTRACE,
// the bit that reflective and transparent materials set; every other fragment is discarded.
//
// At full resolution (divisor 1) a pixel looks at its own texel. At half resolution (divisor 2)
// a pixel covers four full-resolution texels and is marked when ANY of them asks for ray
// tracing, so the traced region never shrinks at the edges of a reflective surface.
//
// Inputs:
//   "imMetalnessRoughnessMaterialTags"             G-buffer colour 2 (rgba16ui), full size
//   "CopyRTMaterialPropertyToStencilParamsBuffer"  int: 1 full resolution, 2 half resolution
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(std140) uniform CopyRTMaterialPropertyToStencilParamsBuffer {
  int divisor;
} params;

uniform usampler2D imMetalnessRoughnessMaterialTags;

void main() {
  ivec2 size = textureSize(imMetalnessRoughnessMaterialTags, 0);
  // Half resolution: one gather of the surface bits (b) of the four texels at their shared
  // corner (the clamp sampler repeats the last row and column past the edge); full resolution:
  // the texel itself. Both are read, no branch between them.
  vec2 corner = (floor(gl_FragCoord.xy) * 2.0 + 1.0) / vec2(size);
  uvec4 quad = textureGather(imMetalnessRoughnessMaterialTags, corner, 2);
  uint own = texelFetch(imMetalnessRoughnessMaterialTags, min(ivec2(gl_FragCoord.xy), size - 1), 0).b;
  uint bits = params.divisor >= 2 ? (quad.x | quad.y | quad.z | quad.w) : own;
  if ((bits & GBUFFER_SURFACE_RAYTRACE) == 0u) discard;
}
