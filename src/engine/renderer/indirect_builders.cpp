#include "engine/renderer/indirect_builders.h"

#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/render_helpers.h"
#include "engine/shaders/shader.h"

namespace {
constexpr const char* kIndirectShader = "shaders/materials/commons_indirect.glsl";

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

void indirectBuildersInit() {
  if (rendererShared.buildersBuilt) return;
  rendererShared.buildersBuilt = true;
  rendererShared.buildDrawElementsIndirectProgram =
      shaderProgramCompute(kIndirectShader, {{"MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER", "main"}});
  rendererShared.buildDrawArraysIndirectProgram =
      shaderProgramCompute(kIndirectShader, {{"MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER", "main"}});
  rendererShared.buildDispatchIndirectProgram =
      shaderProgramCompute(kIndirectShader, {{"MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER", "main"}});
}

void buildDrawElementsIndirectFromBuffer(const BufferBinding& destination, uint32_t destinationIndex,
                                         const BufferBinding& instanceParams, GpuBuffer* source,
                                         uint32_t sourceElement) {
  const uint32_t params[4] = {destinationIndex, sourceElement, 3, 1};
  runBuilder(rendererShared.buildDrawElementsIndirectProgram, "BuildDrawIndirectFromBufferParamsBuffer", params,
             sizeof params, "DrawElementsIndirectParamsBuffer", destination, "DrawIndirectSourceBuffer", source,
             "DrawIndirectInstanceParamsBuffer", instanceParams);
}

void buildDrawArraysIndirectFromBuffer(const BufferBinding& destination, const BufferBinding& instanceParams,
                                       GpuBuffer* source) {
  const uint32_t params[4] = {0, 0, 1, 1};
  runBuilder(rendererShared.buildDrawArraysIndirectProgram, "BuildDrawIndirectFromBufferParamsBuffer", params,
             sizeof params, "DrawArraysIndirectParamsBuffer", destination, "DrawIndirectSourceBuffer", source,
             "DrawIndirectInstanceParamsBuffer", instanceParams);
}

void buildDispatchIndirectFromBuffer(const BufferBinding& destination, const BufferBinding& instanceParams,
                                     GpuBuffer* source, uint32_t sourceElement) {
  // The last of the twelve words is never written nor read.
  uint32_t params[12] = {0, sourceElement, 1, 64, 0, 0, 0, 0, 0, 0, 0, 0};
  runBuilder(rendererShared.buildDispatchIndirectProgram, "BuildDispatchIndirectFromBufferParamsBuffer", params,
             sizeof params, "DispatchIndirectParamsBuffer", destination, "DispatchIndirectSourceBuffer", source,
             "DispatchIndirectInstanceParamsBuffer", instanceParams);
}
