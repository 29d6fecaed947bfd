#pragma once
// Indirect-argument builders: three one-invocation compute programs
// (shaders/materials/commons_indirect.glsl) that turn a count held in a GPU buffer into one
// indirect-argument record in a range the caller reserved (usually of the frame's indirect
// ring), so draw and dispatch sizes never travel back to the CPU. Each call records into its own
// context and ends with a barrier, so the record is ready for the draws recorded after it. When a
// program did not build the call records nothing and the destination keeps its contents.
// Main thread only.
#include <cstdint>

#include "engine/api/grd_buffer.h"

// The three programs are RendererProgram::Build*Indirect (renderer_programs.h), prewarmed with the
// renderer's list.

// One 20-byte indexed-draw record at record `destinationIndex` of `destination`: index count =
// 3 x element `sourceElement` of `source` (0 past its end), instance count = word 0 of
// `instanceParams`.
void buildDrawElementsIndirectFromBuffer(const BufferBinding& destination, uint32_t destinationIndex,
                                         const BufferBinding& instanceParams, GpuBuffer* source,
                                         uint32_t sourceElement);
// One 16-byte draw record: vertex count = element 0 of `source`, instance count = word 0 of
// `instanceParams`.
void buildDrawArraysIndirectFromBuffer(const BufferBinding& destination, const BufferBinding& instanceParams,
                                       GpuBuffer* source);
// One 12-byte dispatch record: (ceil(element `sourceElement` of `source` / 64), 1, 1).
void buildDispatchIndirectFromBuffer(const BufferBinding& destination, const BufferBinding& instanceParams,
                                     GpuBuffer* source, uint32_t sourceElement);
