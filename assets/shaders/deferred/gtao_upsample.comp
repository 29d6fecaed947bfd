#version 460
// Ambient occlusion computed on a reduced grid brought back to full size (compute, 8 x 8 pixels a
// group). Each reduced texel holds the visibility of the pixel at the centre of its block of
// UPSAMPLE_DIVISOR x UPSAMPLE_DIVISOR pixels and that pixel's view depth (gtao.comp's reduced
// variant); each pixel reads it through the upsample the light pass reads a reduced grid with
// (deferred/vx_upsample.glsl): the four nearest texels, each by its bilinear share and by how well
// it stands for the pixel's surface (its point on the pixel's plane, its normal the pixel's), so
// nothing of one face darkens another.
//
// Inputs:
//   sVisibilityLow        r visibility (1 open), g the view depth of the texel's pixel (-1: no
//                         surface there)
//   sTextureDepth         the G-buffer depth (0 near .. 1 far), made linear view depth here
//   DeferredParams        near/far terms, the projection, the camera and the target size
//   sNormalMaterial       the G-buffer normal: pixels without a surface are 1 (open); the
//                         texels' pixels' normals for the upsample
//   UPSAMPLE_DIVISOR      2, 3 or 4 (the grid's size gives it; kept for the program's key)
// Output: imTarget (r16f), visibility 0 (fully occluded) .. 1 (open).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/deferred/vx_upsample.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#ifndef UPSAMPLE_DIVISOR
#define UPSAMPLE_DIVISOR 2
#endif

uniform sampler2D sVisibilityLow;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;
layout(r16f) uniform writeonly image2D imTarget;

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(deferred.target_size.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;

  uint code = texelFetch(sNormalMaterial, pixel, 0).r;
  bool surface = gbufferHasSurface(code);
  VxPixel p = vxPixelOf(pixel, size, deferred.projection_params, deferred.world,
                        linearizeDepth(texelFetch(sTextureDepth, pixel, 0).r, deferred.near_far),
                        gbufferDecodeNormal(code));
  float v = vxUpsampledOcclusion(sVisibilityLow, vxUpsampleTaps(sVisibilityLow, sNormalMaterial, p));
  if (!surface || isnan(v) || isinf(v)) v = 1.0;
  imageStore(imTarget, pixel, vec4(clamp(v, 0.0, 1.0)));
}
