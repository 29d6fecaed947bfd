// Indirect-argument builders: one compute work group of one invocation turns a count that lives
// in a GPU buffer into one indirect-argument record, so the CPU never reads the count back.
// Compiled three times; the define that holds "main" picks the entry point:
//   MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER  indexed-draw record, 20 bytes
//                                                  (index count, instance count, first index,
//                                                   vertex offset, first instance)
//   MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER    draw record, 16 bytes
//                                                  (vertex count, instance count, first vertex,
//                                                   first instance)
//   MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER       dispatch record, 12 bytes (x, y, z groups)
//
// Inputs:
//   "BuildDrawIndirectFromBufferParamsBuffer" / "BuildDispatchIndirectFromBufferParamsBuffer"
//       word 0 destination record index: the record is written at that index of the destination
//              (record size x index bytes in)
//       word 1 source element: the 32-bit element of the source buffer that holds the count
//       word 2 scale: items per source unit (3 indices per triangle for indexed draws, 1 else)
//       word 3 divisor: items per record unit, rounded up (64 invocations per work group for
//              dispatches, 1 for draws)
//       So the record's count is ceil(source[element] * scale / divisor).
//   "DrawIndirectSourceBuffer" / "DispatchIndirectSourceBuffer": the whole source buffer, read
//       as 32-bit elements; an element past its end reads 0 (a geometry's information block has
//       64 triangle counts: a surface past them draws nothing).
//   "DrawIndirectInstanceParamsBuffer": an instance set's block (word 0 the count asked for, word
//       3 the count its generation placed). A record's instance count is the smaller of the two,
//       so the instances past the placed ones are never run: the surfaces' draws would only
//       collapse them, and the partition's transform lays out vertex ranges for every instance
//       asked for but lists faces of the placed ones only. A shorter block gives word 0.
//   "DispatchIndirectInstanceParamsBuffer": bound for the callers, not read (y = z = 1).
// Outputs: "DrawElementsIndirectParamsBuffer", "DrawArraysIndirectParamsBuffer",
//   "DispatchIndirectParamsBuffer": the caller's range of the frame's indirect ring.

#ifndef MATERIALS_COMMONS_INDIRECT_GLSL
#define MATERIALS_COMMONS_INDIRECT_GLSL

layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

uint indirectCount(uint value, uint scale, uint divisor) {
  uint items = value * max(scale, 1u);
  uint d = max(divisor, 1u);
  return (items + d - 1u) / d;
}

#if defined(MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER) || defined(MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER)
layout(std140) uniform BuildDrawIndirectFromBufferParamsBuffer {
  uint destinationIndex;
  uint sourceElement;
  uint scale;
  uint divisor;
} buildParams;

layout(std430) readonly buffer DrawIndirectSourceBuffer { uint sourceElements[]; };
layout(std430) readonly buffer DrawIndirectInstanceParamsBuffer { uint instanceParams[]; };

uint sourceValue(uint element) {
  return element < uint(sourceElements.length()) ? sourceElements[element] : 0u;
}
uint instanceCount() {
  const uint asked = instanceParams.length() > 0 ? instanceParams[0] : 1u;
  return instanceParams.length() >= 4 ? min(asked, instanceParams[3]) : asked;
}
#endif

#if defined(MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER)
// 48 bytes as uploaded; the last word is never written and never read.
layout(std140) uniform BuildDispatchIndirectFromBufferParamsBuffer {
  uint destinationIndex;
  uint sourceElement;
  uint scale;
  uint divisor;
  uvec4 reserved0;
  uvec3 reserved1;
} buildParams;

layout(std430) readonly buffer DispatchIndirectSourceBuffer { uint sourceElements[]; };

uint sourceValue(uint element) {
  return element < uint(sourceElements.length()) ? sourceElements[element] : 0u;
}
#endif

#if defined(MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER)
layout(std430) writeonly buffer DrawElementsIndirectParamsBuffer { uint drawElementsRecords[]; };

void MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER() {
  uint at = buildParams.destinationIndex * 5u;
  drawElementsRecords[at + 0u] = indirectCount(sourceValue(buildParams.sourceElement), buildParams.scale, buildParams.divisor);
  drawElementsRecords[at + 1u] = instanceCount();
  drawElementsRecords[at + 2u] = 0u;  // first index
  drawElementsRecords[at + 3u] = 0u;  // vertex offset
  drawElementsRecords[at + 4u] = 0u;  // first instance
}
#endif

#if defined(MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER)
layout(std430) writeonly buffer DrawArraysIndirectParamsBuffer { uint drawArraysRecords[]; };

void MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER() {
  uint at = buildParams.destinationIndex * 4u;
  drawArraysRecords[at + 0u] = indirectCount(sourceValue(buildParams.sourceElement), buildParams.scale, buildParams.divisor);
  drawArraysRecords[at + 1u] = instanceCount();
  drawArraysRecords[at + 2u] = 0u;  // first vertex
  drawArraysRecords[at + 3u] = 0u;  // first instance
}
#endif

#if defined(MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER)
layout(std430) writeonly buffer DispatchIndirectParamsBuffer { uint dispatchRecords[]; };

void MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER() {
  uint at = buildParams.destinationIndex * 3u;
  dispatchRecords[at + 0u] = indirectCount(sourceValue(buildParams.sourceElement), buildParams.scale, buildParams.divisor);
  dispatchRecords[at + 1u] = 1u;
  dispatchRecords[at + 2u] = 1u;
}
#endif

#endif  // MATERIALS_COMMONS_INDIRECT_GLSL
