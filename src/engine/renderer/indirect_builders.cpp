/*
 * Builds the GPU's indirect-argument records (indexed draw, plain draw, dispatch) by running a
 * one-group compute program that reads a source buffer, and keeps built records across frames so
 * unchanged inputs skip that pass. The record functions fill a small parameter block and hand it
 * to runBuilder, which records the pass; the build functions always record. The kept functions
 * hash what a record comes from into a key: a key equal to the one stored returns the stored
 * buffer untouched, key 0 builds into a fresh ring allocation for this frame only, and any other
 * key rebuilds in place. Indexed-draw records live in the caller's KeptDrawElementsArguments, the
 * others in one process-wide map.
 */
#include "engine/renderer/indirect_builders.h"
#include "engine/core/hash.h"

#include <unordered_map>

#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/shaders/shader.h"

namespace {
// Begins, binds the four names, dispatches one group, orders the writes, ends. False when the
// program did not begin (nothing recorded).
bool runBuilder(ShaderProgram* program, const char* paramsName, const void* params, uint32_t paramsSize,
                const char* destinationName, const BufferBinding& destination, const char* sourceName,
                GpuBuffer* source, const char* instanceName, const BufferBinding& instanceParams) {
  RenderContext context;
  // A failed begin records nothing, and the false return is what keeps a key from being stored
  // over a record that was never written.
  if (!BeginRenderCompute(context, program)) return false;
  ResourceSet set;
  set[paramsName] = BufferBinding::constants(params, paramsSize);
  set[destinationName] = destination;
  set[sourceName] = bindWholeBuffer(source);
  set[instanceName] = instanceParams;
  BindBuffers(context, set);
  Dispatch(context, 1, 1, 1);
  // The barrier follows the dispatch so the indirect command that consumes the destination sees
  // the finished words.
  BarrierUsedResources(context);
  EndRender(context);
  return true;
}

bool drawElementsRecord(const BufferBinding& destination, uint32_t destinationIndex,
                        const BufferBinding& instanceParams, GpuBuffer* source, uint32_t sourceElement) {
  // The destination index picks the record within the destination; the source element picks the
  // word of the source buffer it is built from.
  const uint32_t params[4] = {destinationIndex, sourceElement, 3, 1};
  return runBuilder(rendererProgram(RendererProgram::BuildDrawElementsIndirect),
                    "BuildDrawIndirectFromBufferParamsBuffer", params, sizeof params,
                    "DrawElementsIndirectParamsBuffer", destination, "DrawIndirectSourceBuffer", source,
                    "DrawIndirectInstanceParamsBuffer", instanceParams);
}

// Bytes of one indexed-draw record, five 32-bit words; 8 surfaces take 8 * 20 = 160 bytes.
constexpr uint32_t kDrawElementsRecordSize = 20;

// What records of `kind` are made from (element `element` of `source`, or for the indexed-draw
// records the surface count); 0 when the parameters must be read anew (never kept).
uint64_t recordKey(GpuBuffer* source, uint32_t kind, uint32_t element, const BufferBinding& instanceParams,
                   bool paramsUploadedOnly) {
  Fnv1a h;
  h.add(source->id);
  // The source's id and writes count both enter the hash, so another buffer or a new write to the
  // same one yields another key and forces a rebuild.
  h.add(source->writes);
  h.add(kind);
  h.add(element);
  h.add(instanceParams.kind);
  h.add(instanceParams.offset);
  h.add(instanceParams.size);
  // Kind 0 carries its parameters inline, so their bytes are hashed; a buffer binding can only be
  // vouched for through its id and writes, and only when the caller says it is changed by uploads
  // alone.
  if (instanceParams.kind == 0) {
    if (instanceParams.source) h.bytes(instanceParams.source, instanceParams.size);
  } else {
    const GpuBuffer* params = instanceParams.buffer();
    if (!paramsUploadedOnly || !params) return 0;
    h.add(params->id);
    h.add(params->writes);
  }
  return h.nonZero();
}
}  // namespace

void buildDrawElementsIndirectFromBuffer(const BufferBinding& destination, uint32_t destinationIndex,
                                         const BufferBinding& instanceParams, GpuBuffer* source,
                                         uint32_t sourceElement) {
  drawElementsRecord(destination, destinationIndex, instanceParams, source, sourceElement);
}

namespace {
bool drawArraysRecord(const BufferBinding& destination, const BufferBinding& instanceParams, GpuBuffer* source) {
  const uint32_t params[4] = {0, 0, 1, 1};
  return runBuilder(rendererProgram(RendererProgram::BuildDrawArraysIndirect),
                    "BuildDrawIndirectFromBufferParamsBuffer", params, sizeof params, "DrawArraysIndirectParamsBuffer",
                    destination, "DrawIndirectSourceBuffer", source, "DrawIndirectInstanceParamsBuffer",
                    instanceParams);
}

bool dispatchRecord(const BufferBinding& destination, const BufferBinding& instanceParams, GpuBuffer* source,
                    uint32_t sourceElement) {
  // The last of the twelve words is never written nor read.
  uint32_t params[12] = {0, sourceElement, 1, 64, 0, 0, 0, 0, 0, 0, 0, 0};
  return runBuilder(rendererProgram(RendererProgram::BuildDispatchIndirect),
                    "BuildDispatchIndirectFromBufferParamsBuffer", params, sizeof params,
                    "DispatchIndirectParamsBuffer", destination, "DispatchIndirectSourceBuffer", source,
                    "DispatchIndirectInstanceParamsBuffer", instanceParams);
}
}  // namespace

void buildDrawArraysIndirectFromBuffer(const BufferBinding& destination, const BufferBinding& instanceParams,
                                       GpuBuffer* source) {
  drawArraysRecord(destination, instanceParams, source);
}

void buildDispatchIndirectFromBuffer(const BufferBinding& destination, const BufferBinding& instanceParams,
                                     GpuBuffer* source, uint32_t sourceElement) {
  dispatchRecord(destination, instanceParams, source, sourceElement);
}

// ---- kept records ------------------------------------------------------------------------------

KeptDrawElementsArguments::~KeptDrawElementsArguments() { gpubufferDestroy(buffer); }

BufferBinding keptDrawElementsIndirect(KeptDrawElementsArguments& kept, GpuBuffer* information, uint32_t surfaces,
                                       const BufferBinding& instanceParams, bool paramsUploadedOnly) {
  if (!information || !surfaces) return {};
  const uint64_t size = uint64_t(surfaces) * kDrawElementsRecordSize;
  const uint64_t key = recordKey(information, 0, surfaces, instanceParams, paramsUploadedOnly);
  if (!key) {
    // Written on the GPU: this frame's records, from this frame's parameters.
    kept.key = 0;
    ++kept.builds;
    const BufferBinding ring = gpubufferAllocIndirect(size);
    // Surface i is built from source element i + 4, so surface 0 reads element 4.
    for (uint32_t i = 0; i < surfaces; ++i) drawElementsRecord(ring, i, instanceParams, information, i + 4);
    return ring;
  }
  // The buffer only grows; a smaller count reuses it through a shorter range, while a larger one
  // replaces it and clears the key so the new buffer is built below.
  if (!kept.buffer || kept.capacity < surfaces) {
    gpubufferDestroy(kept.buffer);  // released once the frames in flight are done with it
    kept.buffer = gpubufferCreateIndirect("KeptDrawElementsArguments", size);
    kept.capacity = surfaces;
    kept.key = 0;
  }
  const BufferBinding records = BufferBinding::range(kept.buffer, 0, uint32_t(size));
  // Same inputs as the stored build: nothing is recorded this frame.
  if (kept.key == key) return records;
  ++kept.builds;
  bool built = true;
  for (uint32_t i = 0; i < surfaces; ++i)
    built = drawElementsRecord(records, i, instanceParams, information, i + 4) && built;
  // One failed record leaves the key at 0, so the next call rebuilds all of them instead of
  // reusing a partial buffer.
  kept.key = built ? key : 0;
  return records;
}

// ---- kept records of free-standing callers -------------------------------------------------------

namespace {
struct KeptRecord {
  GpuBuffer* buffer = nullptr;
  uint64_t key = 0;
};
// By (source id, kind, element); emptied whole when it grows past kKeptRecordLimit (sources
// come and go; their ids are never used again).
std::unordered_map<uint64_t, KeptRecord>& keptRecords() {
  static std::unordered_map<uint64_t, KeptRecord> records;
  return records;
}
constexpr size_t kKeptRecordLimit = 4096;
// Counts the free-standing records built, the per-frame ring builds included; builds of
// KeptDrawElementsArguments are counted in their own `builds`.
uint64_t freeRecordBuilds = 0;

// The kept record (`size` bytes) for `place`, built by `build` when `key` is not what it holds.
template <class Build>
BufferBinding keptRecord(uint64_t place, uint64_t key, uint32_t size, Build&& build) {
  auto& records = keptRecords();
  // Reaching the limit with a new place destroys every kept buffer and empties the map, so the new
  // place starts it afresh; a place already held never triggers this.
  if (records.size() >= kKeptRecordLimit && !records.count(place)) {
    for (auto& [where, record] : records) gpubufferDestroy(record.buffer);
    records.clear();
  }
  KeptRecord& record = records[place];
  // The buffer is made once per place at the first size asked; the size stays the same for a place
  // because the kind, which fixes the size, is part of the place.
  if (!record.buffer) record.buffer = gpubufferCreateIndirect("KeptIndirectRecord", size);
  const BufferBinding binding = BufferBinding::range(record.buffer, 0, size);
  if (record.key != key) {
    ++freeRecordBuilds;
    // Stored only on success, so a failed build is retried on the next call even when the inputs
    // have not changed.
    record.key = build(binding) ? key : 0;
  }
  return binding;
}

uint64_t freeRecordPlace(const GpuBuffer* source, uint32_t kind, uint32_t element) {
  // The source id goes above bit 16, the kind into bits 12 to 15 and the element's low 12 bits
  // into the rest; id 5, kind 2, element 3 gives (5 << 16) | (2 << 12) | 3 = 335875.
  return (uint64_t(source->id) << 16) | (uint64_t(kind) << 12) | (element & 0xfffu);
}
}  // namespace

BufferBinding keptDrawArraysIndirect(GpuBuffer* source, const BufferBinding& instanceParams, bool paramsUploadedOnly) {
  const uint64_t key = source ? recordKey(source, 1, 0, instanceParams, paramsUploadedOnly) : 0;
  // Key 0 (unkeyable parameters or no source) builds a 16-byte record in this frame's ring and
  // stores nothing.
  if (!key) {
    ++freeRecordBuilds;
    const BufferBinding ring = gpubufferAllocIndirect(16);
    drawArraysRecord(ring, instanceParams, source);
    return ring;
  }
  // Kind 1 with element 0: one kept draw record per source.
  return keptRecord(freeRecordPlace(source, 1, 0), key, 16,
                    [&](const BufferBinding& b) { return drawArraysRecord(b, instanceParams, source); });
}

BufferBinding keptDispatchIndirect(GpuBuffer* source, uint32_t sourceElement, const BufferBinding& instanceParams,
                                   bool paramsUploadedOnly) {
  const uint64_t key = source ? recordKey(source, 2, sourceElement, instanceParams, paramsUploadedOnly) : 0;
  if (!key) {
    ++freeRecordBuilds;
    const BufferBinding ring = gpubufferAllocIndirect(12);
    dispatchRecord(ring, instanceParams, source, sourceElement);
    return ring;
  }
  // Kind 2 with the element: a source keeps one 12-byte dispatch record for each element it is
  // read at.
  return keptRecord(freeRecordPlace(source, 2, sourceElement), key, 12,
                    [&](const BufferBinding& b) { return dispatchRecord(b, instanceParams, source, sourceElement); });
}

uint64_t keptFreeRecordBuilds() { return freeRecordBuilds; }
