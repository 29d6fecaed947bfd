#version 460
// The from-normal texture generator (texgenfromnormalfx): packed normals decoded into an rgba8
// texture.
//
// Inputs:
//   imNormalMaterial        r32ui packed normals in the G-buffer's encoding (octahedral world
//                           normal; bit 31 marks "no surface"): the G-buffer's own, or the
//                           texture named by "Packed Normals", read at the texel under each
//                           target texel's centre
//   DeferredParams          the renderer's camera: world (camera to world) turns a world normal
//                           into view space (x right, y up, z forward)
//   FromNormalParamsBuffer  size, inv_size: the target's size and its reciprocal;
//                           worldspace ("Worldspace Normal") 1: the world normal, 0: view space
// Output:
//   imTarget                rgba8: (n * 0.5 + 0.5, 1); (0.5, 0.5, 0.5, 0) where no surface is
// 8 x 8 tiles dispatched rounded up: invocations past the target's edges write nothing.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform FromNormalParamsBuffer {
  vec2 size;
  vec2 inv_size;
  int worldspace;
} params;

layout(r32ui) uniform readonly uimage2D imNormalMaterial;
layout(rgba8) uniform writeonly image2D imTarget;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(imTarget);
  if (p.x >= size.x || p.y >= size.y) return;
  vec2 uv = (vec2(p) + 0.5) / vec2(size);
  ivec2 normalSize = imageSize(imNormalMaterial);
  ivec2 q = min(ivec2(uv * vec2(normalSize)), normalSize - 1);
  uint packed = imageLoad(imNormalMaterial, q).r;
  vec4 outColor = vec4(0.5, 0.5, 0.5, 0.0);
  if (gbufferHasSurface(packed)) {
    vec3 n = gbufferDecodeNormal(packed);
    // The view matrix is the inverse of the camera's world matrix, so the inverse transpose that
    // carries normals into view space is the transpose of the world matrix's 3 x 3 part.
    if (params.worldspace == 0) n = normalize(transpose(mat3(deferred.world)) * n);
    outColor = vec4(n * 0.5 + 0.5, 1.0);
  }
  imageStore(imTarget, p, outColor);
}
