#version 460
// Shadow-map capture: turns a light's shadow depth map into an 8-bit coverage mask.
//
// Inputs:
//   "sTextureDepth"              the shadow map (depth 0 near .. 1 far, cleared to 1.0 where the
//                                light sees nothing), read texel by texel.
//   "DepthToMaskTransferParams"  4 bytes, 0; reserved, not read.
// Output:
//   "imMask"                     r8, one texel per shadow-map texel: 1.0 where something was drawn
//                                into the map (depth below 1.0, a caster covers the texel), 0.0
//                                where the map keeps its cleared depth 1.0 (nothing in the light's
//                                view there). Texels of the mask outside the map are 0.0.
//
// Work groups of 8 x 8 texels; the dispatch rounds the group count up, so invocations past the
// mask's edge return without writing.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140) uniform DepthToMaskTransferParams {
  uint reserved;
} transfer_params;

uniform sampler2D sTextureDepth;
layout(r8) uniform writeonly image2D imMask;

void main() {
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 maskSize = imageSize(imMask);
  if (texel.x >= maskSize.x || texel.y >= maskSize.y) return;
  ivec2 depthSize = textureSize(sTextureDepth, 0);
  float depth = 1.0;
  if (texel.x < depthSize.x && texel.y < depthSize.y) depth = texelFetch(sTextureDepth, texel, 0).r;
  imageStore(imMask, texel, vec4(depth < 1.0 ? 1.0 : 0.0));
}
