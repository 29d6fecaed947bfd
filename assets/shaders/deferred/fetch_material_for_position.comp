#version 460
// Picking: reads the material-table index of one pixel of the G-buffer, so the editor can tell
// which component drew it. A single invocation.
//
// Inputs:
//   "FetchMaterialParamsBuffer"         pick_x, pick_y: the pixel (y down); material_index:
//                                       written here with the index found (the CPU puts -1 in
//                                       first, which stays when the pixel lies outside the image)
//   imMetalnessRoughnessMaterialTags    the G-buffer's material target; the index is decoded
//                                       from its channel b (gbufferMaterialIndex)
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(std430) buffer FetchMaterialParamsBuffer {
  int pick_x;
  int pick_y;
  int material_index;
  int reserved;
} fetch;

layout(rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;

void main() {
  ivec2 pixel = ivec2(fetch.pick_x, fetch.pick_y);
  ivec2 size = imageSize(imMetalnessRoughnessMaterialTags);
  if (any(lessThan(pixel, ivec2(0))) || any(greaterThanEqual(pixel, size))) return;
  uvec4 tags = imageLoad(imMetalnessRoughnessMaterialTags, pixel);
  fetch.material_index = gbufferMaterialIndex(tags);
}
