#version 460
// The G-buffer's normals as colours, for the editor's "Deferred" window: drawn over
// "shaders/basic_composite.vsh" into the window's 768 by 432 preview target, each pixel reading
// the texel at the same place of the source, whatever the source's size (no filtering: the
// encoding does not interpolate).
//
// Inputs:
//   "s_texture0"  the G-buffer's r32ui normal attachment (octahedral, bit 31 set: no surface)
// Output: the world normal n as n * 0.5 + 0.5, alpha 1; mid-grey where no surface was drawn.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

// The size of the target this shader draws into (the "Deferred" window's preview).
#ifndef DECODE_NORMALS_TARGET_SIZE
#define DECODE_NORMALS_TARGET_SIZE vec2(768.0, 432.0)
#endif

uniform usampler2D s_texture0;

layout(location = 0) out vec4 outColor;

void main() {
  ivec2 size = textureSize(s_texture0, 0);
  ivec2 texel = ivec2(gl_FragCoord.xy * vec2(size) / DECODE_NORMALS_TARGET_SIZE);
  texel = clamp(texel, ivec2(0), size - 1);
  uint encoded = texelFetch(s_texture0, texel, 0).r;
  if (!gbufferHasSurface(encoded)) {
    outColor = vec4(0.5, 0.5, 0.5, 1.0);
    return;
  }
  outColor = vec4(gbufferDecodeNormal(encoded) * 0.5 + 0.5, 1.0);
}
