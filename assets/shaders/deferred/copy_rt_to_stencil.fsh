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
  int d = clamp(params.divisor, 1, 2);
  ivec2 p = ivec2(gl_FragCoord.xy) * d;
  bool traced = false;
  for (int y = 0; y < d; ++y)
    for (int x = 0; x < d; ++x)
      traced = traced || gbufferWantsRaytrace(texelFetch(imMetalnessRoughnessMaterialTags, min(p + ivec2(x, y), size - 1), 0));
  if (!traced) discard;
}
