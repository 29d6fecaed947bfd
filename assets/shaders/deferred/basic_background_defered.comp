#version 460
// Background of the deferred frame: every pixel where nothing was drawn (depth still at the
// cleared 1.0) gets what lies behind the scene along its view ray; pixels with a surface are left
// as they are. One invocation per pixel, 8 x 8 work groups over the target.
//
// Inputs:
//   "DeferredParams"                the frame's camera: `world` turns the view ray into world
//                                   space, `projection_params` gives the ray through each
//                                   pixel, `target_size` the size of the target
//   "RenderBackgroundParamsBuffer"  fog_color (bytes 0..15): the background where the scene has
//                                   no environment map; bytes 16..31 are not read
//   sEnviromentMap                  environment cube sampled along the world-space view ray; the
//                                   1 x 1 fallback cube stands for "no environment map"
//   sTextureDepth                   the frame's depth: only pixels at depth 1 are written
//   imTarget                        the G-buffer colour target the background is written into
// The G-buffer normal and material images bound beside these are not needed: depth alone tells
// where nothing was drawn.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140) uniform RenderBackgroundParamsBuffer {
  vec4 fog_color;
  vec4 reserved;
} background;

uniform samplerCube sEnviromentMap;
uniform sampler2D sTextureDepth;
layout(rgba16f) uniform writeonly image2D imTarget;

// World-space direction through the pixel centre at uv (0..1, y down): the view ray through the
// image plane at distance 1, as the light pass builds it.
vec3 worldRay(vec2 uv) {
  return normalize(mat3(deferred.world) * viewPositionFromUV(uv, 1.0, deferred.projection_params));
}

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(deferred.target_size.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  if (texelFetch(sTextureDepth, pixel, 0).r < 1.0) return;  // a surface was drawn here

  vec3 color = background.fog_color.rgb;
  if (textureSize(sEnviromentMap, 0).x > 1) {
    vec2 uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;
    color = textureLod(sEnviromentMap, worldRay(uv), 0.0).rgb;
  }
  imageStore(imTarget, pixel, vec4(color, 1.0));
}
