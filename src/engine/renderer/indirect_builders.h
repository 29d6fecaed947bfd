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

// Indexed-draw records a drawing node keeps across frames: record i (of `surfaces`) as
// buildDrawElementsIndirectFromBuffer writes it from element i + 4 of `information`. Built again
// only when what they are made from changed: another information block, a write recorded into
// it since (an upload or a fill counts in its `writes`; the programs that write a block on the
// GPU fill it first), another surface count, other inline instance parameters, or a build that
// did not run. Instance parameters held in a GPU buffer count as unchanged while the buffer's
// identity and recorded writes are when `paramsUploadedOnly`: nothing but uploads and fills
// writes the word the records are made from (word 0 of an instance set's block, its asked-for
// count: the generators' programs count what they placed into word 3). Else they are read anew
// every frame: the records are then built into the frame's indirect ring, as
// buildDrawElementsIndirectFromBuffer alone would.
struct KeptDrawElementsArguments {
  GpuBuffer* buffer = nullptr;  // owned; the kept records
  uint32_t capacity = 0;        // records the buffer holds
  uint64_t key = 0;             // what the kept records were built from; 0: none kept
  uint32_t builds = 0;          // times records were built (kept or into the ring)

  KeptDrawElementsArguments() = default;
  ~KeptDrawElementsArguments();
  KeptDrawElementsArguments(const KeptDrawElementsArguments&) = delete;
  KeptDrawElementsArguments& operator=(const KeptDrawElementsArguments&) = delete;
};
// The binding of the `surfaces` records (20 bytes each) for this frame's draws; empty for no
// information block or no surface.
BufferBinding keptDrawElementsIndirect(KeptDrawElementsArguments& kept, GpuBuffer* information, uint32_t surfaces,
                                       const BufferBinding& instanceParams, bool paramsUploadedOnly);

// Records kept for callers that have no node to hold them (the partition's submissions): one a
// (source buffer, record kind, element), built again as KeptDrawElementsArguments are (also as to
// `paramsUploadedOnly`); a record without a source is built into the frame's ring.
// The 16-byte draw record of buildDrawArraysIndirectFromBuffer:
BufferBinding keptDrawArraysIndirect(GpuBuffer* source, const BufferBinding& instanceParams, bool paramsUploadedOnly);
// The 12-byte dispatch record of buildDispatchIndirectFromBuffer:
BufferBinding keptDispatchIndirect(GpuBuffer* source, uint32_t sourceElement, const BufferBinding& instanceParams,
                                   bool paramsUploadedOnly);
// Records the two above built so far, kept or into the ring (tests).
uint64_t keptFreeRecordBuilds();
