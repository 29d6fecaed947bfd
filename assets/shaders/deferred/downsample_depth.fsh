#version 460
#ifdef RT_STENCIL_MASK
#extension GL_ARB_shader_stencil_export : require
#endif
// Half-resolution depth: each pixel of the half-size target keeps the NEAREST (smallest) of the
// four full-resolution depths it covers, texels (2x, 2y) to (2x + 1, 2y + 1). Keeping the
// nearest means a surface one full-resolution pixel wide still shows at half resolution, so
// the rays the ray tracer starts there leave from the surface in front, never from behind it.
// Texels past the source's edge (odd sizes) are clamped to the last row and column.
//
// Inputs:
//   "sDepth"  the full-resolution depth (0 near .. 1 far), nearest clamp sampler
// Output: gl_FragDepth (the target is cleared to 1.0 and the depth test is less-or-equal, so
// every fragment writes; with RT_STENCIL_MASK the test always passes and nothing is cleared).
//
// RT_STENCIL_MASK (devices with VK_EXT_shader_stencil_export): the same pass writes the ray
// tracer's half-resolution stencil mask as well, in place of a second pass: 1 where any of the
// four texels' material bits ("imMetalnessRoughnessMaterialTags", the G-buffer's colour 2 at
// full size, gathered like the depth) carries GBUFFER_SURFACE_RAYTRACE, else 0 (the pass
// replaces the stencil with that value).
#ifdef RT_STENCIL_MASK
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
uniform usampler2D imMetalnessRoughnessMaterialTags;
#endif
uniform sampler2D sDepth;

void main() {
  // One gather at the shared corner of the four texels (the clamp sampler repeats the last row
  // and column past the edge).
  vec2 corner = (floor(gl_FragCoord.xy) * 2.0 + 1.0) / vec2(textureSize(sDepth, 0));
  vec4 d = textureGather(sDepth, corner, 0);
  gl_FragDepth = min(min(d.x, d.y), min(d.z, d.w));
#ifdef RT_STENCIL_MASK
  uvec4 bits = textureGather(imMetalnessRoughnessMaterialTags, corner, 2);
  gl_FragStencilRefARB = ((bits.x | bits.y | bits.z | bits.w) & GBUFFER_SURFACE_RAYTRACE) != 0u ? 1 : 0;
#endif
}
