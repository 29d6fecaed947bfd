#include "engine/renderer/indirect_builders.h"

#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/shaders/shader.h"

namespace {
// Begins, binds the four names, dispatches one group, orders the writes, ends.
void runBuilder(ShaderProgram* program, const char* paramsName, const void* params, uint32_t paramsSize,
                const char* destinationName, const BufferBinding& destination, const char* sourceName,
                GpuBuffer* source, const char* instanceName, const BufferBinding& instanceParams) {
  RenderContext context;
  if (!BeginRenderCompute(context, program)) return;
  ResourceSet set;
  set[paramsName] = BufferBinding::constants(params, paramsSize);
  set[destinationName] = destination;
  set[sourceName] = bindWholeBuffer(source);
  set[instanceName] = instanceParams;
  BindBuffers(context, set);
  Dispatch(context, 1, 1, 1);
  BarrierUsedResources(context);
  EndRender(context);
}
}  // namespace

void buildDrawElementsIndirectFromBuffer(const BufferBinding& destination, uint32_t destinationIndex,
                                         const BufferBinding& instanceParams, GpuBuffer* source,
                                         uint32_t sourceElement) {
  const uint32_t params[4] = {destinationIndex, sourceElement, 3, 1};
  runBuilder(rendererProgram(RendererProgram::BuildDrawElementsIndirect), "BuildDrawIndirectFromBufferParamsBuffer",
             params, sizeof params, "DrawElementsIndirectParamsBuffer", destination, "DrawIndirectSourceBuffer", source,
             "DrawIndirectInstanceParamsBuffer", instanceParams);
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
