#version 460
// The mask-from-depth texture generator (texgenmaskfromdepthfx): 1 where an image buffer's depth
// lies in a band, 0 elsewhere, into an r8 texture.
//
// Inputs:
//   sTextureDepth              the depth image of the image buffer named by "Depth Image"
//                              (0 near .. 1 far; 1, the cleared value, is the background), read
//                              at the texel under each target texel's centre
//   DeferredParams             the cameras of the view that rendered that image buffer (made the
//                              renderer's around the dispatch): near_far gives the linear depth,
//                              projection_params, world and camera_position the world position
//   MaskFromDepthParamsBuffer  size, inv_size: the target's size and its reciprocal;
//     depth_min, depth_max     ("Depth Min", "Depth Max") map the depth d to
//                              (d - depth_min) / (depth_max - depth_min), unclamped (equal
//                              bounds: the depth as it is);
//     base_depth, depth_range  ("Base Depth", "Depth Range") the band |mapped - base| < range / 2;
//     repeat, repeat_interval  ("Depth Range Repeat", "... Intereval") with repeat 1 and an
//                              interval above 0, the band again every interval on both sides;
//     worldspace_depth         ("Worldspace Depth") 1: d is the distance from the camera to the
//                              point in world units, 0: d is the linear depth along the view axis;
//     invert                   ("Invert") 1: surfaces in the band 0, the others 1;
//     include_background       ("Include Background") the value of background pixels, whatever
//                              the band and invert say
// Output:
//   imTarget                   r8 mask, 0 or 1
// 8 x 8 tiles dispatched rounded up: invocations past the target's edges write nothing.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform MaskFromDepthParamsBuffer {
  vec2 size;
  vec2 inv_size;
  float base_depth;
  float depth_range;
  int repeat;
  float repeat_interval;
  float depth_min;
  float depth_max;
  int worldspace_depth;
  int invert;
  int include_background;
} params;

uniform sampler2D sTextureDepth;
layout(r8) uniform writeonly image2D imTarget;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(imTarget);
  if (p.x >= size.x || p.y >= size.y) return;
  vec2 uv = (vec2(p) + 0.5) / vec2(size);
  ivec2 depthSize = textureSize(sTextureDepth, 0);
  ivec2 q = min(ivec2(uv * vec2(depthSize)), depthSize - 1);
  float depth = texelFetch(sTextureDepth, q, 0).r;
  float mask;
  if (depth >= 1.0) {
    mask = params.include_background != 0 ? 1.0 : 0.0;
  } else {
    float d = linearizeDepth(depth, deferred.near_far);
    if (params.worldspace_depth != 0) {
      vec3 view = viewPositionFromUV(uv, d, deferred.projection_params);
      vec3 world = (deferred.world * vec4(view, 1.0)).xyz;
      d = distance(world, deferred.camera_position);
    }
    float range = params.depth_max - params.depth_min;
    if (range != 0.0) d = (d - params.depth_min) / range;
    float t = d - params.base_depth;
    if (params.repeat != 0 && params.repeat_interval > 0.0)
      t -= params.repeat_interval * floor(t / params.repeat_interval + 0.5);
    mask = abs(t) < 0.5 * params.depth_range ? 1.0 : 0.0;
    if (params.invert != 0) mask = 1.0 - mask;
  }
  imageStore(imTarget, p, vec4(mask, 0.0, 0.0, 1.0));
}
