#version 460
// The mask-from-tags texture generator (texgenmaskfromtagsfx): 1 where the pixel was drawn by a
// component carrying the tag, 0 elsewhere, into an r8 texture.
//
// Inputs:
//   imMetalnessRoughnessMaterialTags  rgba16ui G-buffer material tags of the current layer: a
//                                     holds the drawing node's 32-bit tag mask (gbufferTags;
//                                     cleared 0 where nothing was drawn), read at the texel under
//                                     each target texel's centre
//   MaskFromTagsParamsBuffer          size, inv_size: the target's size and its reciprocal;
//                                     tag_mask: the bit of the tag "Tags" names
// Output:
//   imTarget                          r8: 1 where (tags & tag_mask) != 0, else 0
// 8 x 8 tiles dispatched rounded up: invocations past the target's edges write nothing.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform MaskFromTagsParamsBuffer {
  vec2 size;
  vec2 inv_size;
  uint tag_mask;
} params;

layout(rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
layout(r8) uniform writeonly image2D imTarget;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(imTarget);
  if (p.x >= size.x || p.y >= size.y) return;
  vec2 uv = (vec2(p) + 0.5) / vec2(size);
  ivec2 tagsSize = imageSize(imMetalnessRoughnessMaterialTags);
  ivec2 q = min(ivec2(uv * vec2(tagsSize)), tagsSize - 1);
  uint tags = gbufferTags(imageLoad(imMetalnessRoughnessMaterialTags, q));
  imageStore(imTarget, p, vec4((tags & params.tag_mask) != 0u ? 1.0 : 0.0, 0.0, 0.0, 1.0));
}
