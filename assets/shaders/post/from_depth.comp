#version 460
// The from-depth texture generator (texgenfromdepthfx): the linear depth of an image buffer's
// depth image, mapped to 0..1, into an r16f texture.
//
// Inputs:
//   sTextureDepth          the depth image of the image buffer named by "Depth Image" (depth
//                          0 near .. 1 far), read at the texel under each target texel's centre
//   DeferredParams         the cameras of the view that rendered that image buffer (the node
//                          makes its camera the renderer's around the dispatch): near_far turns a
//                          depth into the distance along the view axis
//   FromDepthParamsBuffer  size, inv_size: the target's size and its reciprocal;
//                          depth_min, depth_max ("Depth Min", "Depth Max"): the linear depths
//                          written as 0 and 1; reserved: not read
// Output:
//   imTarget               r16f: (z - depth_min) / (depth_max - depth_min) clamped to 0..1; with
//                          equal bounds, 0 in front of them and 1 at or behind them
// 8 x 8 tiles dispatched rounded up: invocations past the target's edges write nothing.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform FromDepthParamsBuffer {
  vec2 size;
  vec2 inv_size;
  float depth_min;
  float depth_max;
  float reserved;
} params;

uniform sampler2D sTextureDepth;
layout(r16f) uniform writeonly image2D imTarget;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(imTarget);
  if (p.x >= size.x || p.y >= size.y) return;
  vec2 uv = (vec2(p) + 0.5) / vec2(size);
  ivec2 depthSize = textureSize(sTextureDepth, 0);
  ivec2 q = min(ivec2(uv * vec2(depthSize)), depthSize - 1);
  float z = linearizeDepth(texelFetch(sTextureDepth, q, 0).r, deferred.near_far);
  float range = params.depth_max - params.depth_min;
  float v = range != 0.0 ? (z - params.depth_min) / range : (z >= params.depth_min ? 1.0 : 0.0);
  imageStore(imTarget, p, vec4(clamp(v, 0.0, 1.0), 0.0, 0.0, 1.0));
}
