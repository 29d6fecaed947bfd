#include "engine/renderer/indirect_builders.h"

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
  if (!BeginRenderCompute(context, program)) return false;
  ResourceSet set;
  set[paramsName] = BufferBinding::constants(params, paramsSize);
  set[destinationName] = destination;
  set[sourceName] = bindWholeBuffer(source);
  set[instanceName] = instanceParams;
  BindBuffers(context, set);
  Dispatch(context, 1, 1, 1);
  BarrierUsedResources(context);
  EndRender(context);
  return true;
}

bool drawElementsRecord(const BufferBinding& destination, uint32_t destinationIndex,
                        const BufferBinding& instanceParams, GpuBuffer* source, uint32_t sourceElement) {
  const uint32_t params[4] = {destinationIndex, sourceElement, 3, 1};
  return runBuilder(rendererProgram(RendererProgram::BuildDrawElementsIndirect),
                    "BuildDrawIndirectFromBufferParamsBuffer", params, sizeof params,
                    "DrawElementsIndirectParamsBuffer", destination, "DrawIndirectSourceBuffer", source,
                    "DrawIndirectInstanceParamsBuffer", instanceParams);
}

constexpr uint32_t kDrawElementsRecordSize = 20;

// 64-bit FNV-1a, never 0 (0 means nothing kept).
struct KeyHash {
  uint64_t value = 14695981039346656037ull;
  void bytes(const void* data, size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) value = (value ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void add(const T& v) {
    bytes(&v, sizeof v);
  }
  uint64_t done() const { return value ? value : 1; }
};
}  // namespace

void buildDrawElementsIndirectFromBuffer(const BufferBinding& destination, uint32_t destinationIndex,
                                         const BufferBinding& instanceParams, GpuBuffer* source,
                                         uint32_t sourceElement) {
  drawElementsRecord(destination, destinationIndex, instanceParams, source, sourceElement);
}

void buildDrawArraysIndirectFromBuffer(const BufferBinding& destination, const BufferBinding& instanceParams,
                                       GpuBuffer* source) {
  const uint32_t params[4] = {0, 0, 1, 1};
  runBuilder(rendererProgram(RendererProgram::BuildDrawArraysIndirect), "BuildDrawIndirectFromBufferParamsBuffer",
             params, sizeof params, "DrawArraysIndirectParamsBuffer", destination, "DrawIndirectSourceBuffer", source,
             "DrawIndirectInstanceParamsBuffer", instanceParams);
}

void buildDispatchIndirectFromBuffer(const BufferBinding& destination, const BufferBinding& instanceParams,
                                     GpuBuffer* source, uint32_t sourceElement) {
  // The last of the twelve words is never written nor read.
  uint32_t params[12] = {0, sourceElement, 1, 64, 0, 0, 0, 0, 0, 0, 0, 0};
  runBuilder(rendererProgram(RendererProgram::BuildDispatchIndirect), "BuildDispatchIndirectFromBufferParamsBuffer",
             params, sizeof params, "DispatchIndirectParamsBuffer", destination, "DispatchIndirectSourceBuffer", source,
             "DispatchIndirectInstanceParamsBuffer", instanceParams);
}

// ---- kept records ------------------------------------------------------------------------------

KeptDrawElementsArguments::~KeptDrawElementsArguments() { gpubufferDestroy(buffer); }

BufferBinding keptDrawElementsIndirect(KeptDrawElementsArguments& kept, GpuBuffer* information, uint32_t surfaces,
                                       const BufferBinding& instanceParams) {
  if (!information || !surfaces) return {};
  const uint64_t size = uint64_t(surfaces) * kDrawElementsRecordSize;
  if (instanceParams.kind != 0) {
    // Written on the GPU: this frame's records, from this frame's parameters.
    kept.key = 0;
    ++kept.builds;
    const BufferBinding ring = gpubufferAllocIndirect(size);
    for (uint32_t i = 0; i < surfaces; ++i) drawElementsRecord(ring, i, instanceParams, information, i + 4);
    return ring;
  }
  KeyHash h;
  h.add(information->id);
  h.add(information->writes);
  h.add(surfaces);
  h.add(instanceParams.size);
  if (instanceParams.source) h.bytes(instanceParams.source, instanceParams.size);
  const uint64_t key = h.done();
  if (!kept.buffer || kept.capacity < surfaces) {
    gpubufferDestroy(kept.buffer);  // released once the frames in flight are done with it
    kept.buffer = gpubufferCreateIndirect("KeptDrawElementsArguments", size);
    kept.capacity = surfaces;
    kept.key = 0;
  }
  const BufferBinding records = BufferBinding::range(kept.buffer, 0, uint32_t(size));
  if (kept.key == key) return records;
  ++kept.builds;
  bool built = true;
  for (uint32_t i = 0; i < surfaces; ++i)
    built = drawElementsRecord(records, i, instanceParams, information, i + 4) && built;
  kept.key = built ? key : 0;
  return records;
}
