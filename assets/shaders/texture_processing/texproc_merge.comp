#version 460
// The merge texture processor: joins two sources into the processor's target, one texel per
// invocation.
//
// Defines:
//   OUTPUT_FORMAT                 the target's storage format ("rgba8", "rgba16f", "r8", "r16f",
//                                 "r32f", ...), which "imDest" is declared with.
//   MERGE_OPERATION               optional, 0, 1 or 2: the operation fixed at build time, so only
//                                 the reads it needs are made (lavapipe runs every branch of a
//                                 shader for every texel). Absent: `operation` chooses.
//   MERGE_FEEDBACK                optional, 0 or 1: `output_as_source2` fixed at build time.
// Inputs:
//   "sSource1"                    the first source, sampled at the target texel's centre uv times
//                                 `scale1`, with v flipped first when `orientation1` is 1 (rows
//                                 stored bottom up); linear repeat, so a scale above 1 tiles it.
//   "sSource2"                    the second source, the same with `scale2` and `orientation2`; the
//                                 white 2 x 2 fallback when the node has no second texture. Not read
//                                 in feedback mode.
//   "TextureProcessParamsBuffer"  96 bytes:
//     width, height               the target's size in texels; invocations outside it return.
//     inv_width, inv_height       1 / size.
//     operation                   0 replace: source 1 alone, source 2 is ignored;
//                                 1 add: source 1 + source 2;
//                                 2 multiply: source 1 x source 2.
//     output_as_source2           1: source 2 is the current texel of "imDest" itself (the
//                                 previous frame's result), so the target accumulates.
//     factor1, factor2            each source is taken as factor x value + base, per channel;
//     base1, base2                in feedback mode the target's texel gets factor2 and base2 too.
//     scale1, scale2              uv scales of the two sampled sources.
//     orientation1, orientation2  1 when that source's rows are stored bottom up.
//     the other words             padding (0) and the constants 1.0 at offsets 76 and 92, unread.
// Output:
//   "imDest"                      the target: the joined value in every channel the format has.
//
// Work groups of 8 x 8 texels; the dispatch rounds the group count up.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140) uniform TextureProcessParamsBuffer {
  uint width;
  uint height;
  float inv_width;
  float inv_height;
  int operation;
  int output_as_source2;
  float factor1;
  float factor2;
  float base1;
  float base2;
  uvec2 reserved0;
  vec2 scale1;
  vec2 scale2;
  uint orientation1;
  uint reserved1a;
  uint reserved1b;
  float one1;
  uint orientation2;
  uint reserved2a;
  uint reserved2b;
  float one2;
} params;

uniform sampler2D sSource1;
uniform sampler2D sSource2;
layout(OUTPUT_FORMAT) uniform image2D imDest;

vec4 sampleSource(sampler2D source, vec2 uv, vec2 scale, uint orientation) {
  if (orientation == 1u) uv.y = 1.0 - uv.y;
  return texture(source, uv * scale);
}

#ifdef MERGE_OPERATION
#define OPERATION MERGE_OPERATION
#else
#define OPERATION params.operation
#endif
#ifdef MERGE_FEEDBACK
#define FEEDBACK MERGE_FEEDBACK
#else
#define FEEDBACK params.output_as_source2
#endif

void main() {
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (uint(texel.x) >= params.width || uint(texel.y) >= params.height) return;
  vec2 uv = (vec2(texel) + 0.5) * vec2(params.inv_width, params.inv_height);

  vec4 a = sampleSource(sSource1, uv, params.scale1, params.orientation1) * params.factor1 + params.base1;
  vec4 result = a;
  if (OPERATION != 0) {
    vec4 b;
    if (FEEDBACK == 1)
      b = imageLoad(imDest, texel);
    else
      b = sampleSource(sSource2, uv, params.scale2, params.orientation2);
    b = b * params.factor2 + params.base2;
    result = OPERATION == 2 ? a * b : a + b;
  }
  imageStore(imDest, texel, result);
}
