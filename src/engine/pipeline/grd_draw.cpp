// Draws and dispatches.
#include "engine/pipeline/grd_draw.h"

#include <vulkan/vulkan.h>

#include <unordered_set>

#include "engine/api/grd_context.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/api/grd_rendering.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"

namespace {

// Indexed by context kind; a kind outside 0..3 is printed as "unbegun" in the message below.
const char* kKindNames[4] = {"unbegun", "plain", "graphics", "compute"};

// True, after logging the needed and the actual kind, when the context is not of the given kind,
// so callers just return.
bool wrongKind(const RenderContext& context, int kind, const char* what) {
  if (context.kind == kind) return false;
  LOG_ERROR_AS(what, "Needs a %s context; this one is %s", kKindNames[kind],
               kKindNames[context.kind >= 0 && context.kind < 4 ? context.kind : 0]);
  return true;
}

// Every referenced name must be bound; otherwise the names are reported and nothing is recorded.
bool namesBound(RenderContext& context) {
  // Only counts are compared: the pass goes ahead when as many names were bound as the program
  // requires and there is one descriptor set per set layout.
  const PipelineRecord& record = *context.pipeline;
  if (record.requiredNames.empty()) return true;
  if (context.boundNames.size() == record.requiredNames.size() &&
      context.descriptorSets.size() == record.setLayouts.size())
    return true;
  // Logs the missing names, so a skipped draw or dispatch always leaves a report.
  dump_missing_resources(context);
  if (context.boundNames.size() == record.requiredNames.size()) {
    // Every name was bound but the descriptor sets could not be had (reported where they failed).
    LOG_ERROR_AS("dump_missing_resources", "No descriptor sets for <%s>; nothing is recorded", record.name.c_str());
  }
  return false;
}

// Pipelines that failed are not retried by every draw (their failure was reported once).
std::unordered_set<uint64_t>& failedPipelines() {
  // Shared by every context for the whole process; nothing in this file removes an entry, so a
  // failed pipeline stays skipped.
  static std::unordered_set<uint64_t> failed;
  return failed;
}

VkPipeline graphicsPipeline(RenderContext& context, int topology) {
  PipelineRecord& record = *context.pipeline;
  VkPipeline& pipeline = record.graphicsPipelines[topology];
  if (pipeline) return pipeline;
  // One tag per pipeline record and topology, e.g. key 5 with topology 2 gives 22.
  const uint64_t tag = record.key * 4 + (uint64_t)topology;
  if (failedPipelines().count(tag)) return VK_NULL_HANDLE;
  // The build is expected to store into the record's slot, which `pipeline` refers to, so the
  // return reads whatever it left there; a failed or program-less build is remembered under the
  // tag.
  if (!context.program || !vk_build_graphics_pipeline(record, topology, *context.program, context))
    failedPipelines().insert(tag);
  return pipeline;
}

void bindSets(RenderContext& context, VkPipelineBindPoint point) {
  const PipelineRecord& record = *context.pipeline;
  // When the set count does not match the layout count, no sets are bound rather than a partial
  // list.
  if (context.descriptorSets.empty() || context.descriptorSets.size() != record.setLayouts.size()) return;
  vkCmdBindDescriptorSets(context.cmd(), point, record.pipelineLayout, 0, (uint32_t)context.descriptorSets.size(),
                          context.descriptorSets.data(), 0, nullptr);
}

// The steps every draw shares up to its command; false when the draw must not be recorded.
bool drawPreamble(RenderContext& context, int topology, const char* what) {
  // These three cases return false without logging.
  if (!context.active || !context.pipeline || !context.cmd()) return false;
  if (wrongKind(context, RENDER_CONTEXT_GRAPHICS, what)) return false;
  if (!namesBound(context)) return false;
  if (!context.width || !context.height) {
    LOG_ERROR_AS(what, "The render area of <%s> is empty; nothing is drawn", context.pipeline->name.c_str());
    return false;
  }
  VkPipeline pipeline = graphicsPipeline(context, topology);
  if (!pipeline) return false;
  VkCommandBuffer cmd = context.cmd();
  // The rendering instance is opened only here, after the binds, because bind calls record their
  // layout barriers outside any rendering instance.
  if (!context.renderingBegun) grdOpenRendering(context);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  // A negative height with the origin at the bottom edge flips Y; for a 1280x720 area the viewport
  // starts at y=720 with height -720.
  VkViewport viewport{0.0f, (float)context.height, (float)context.width, -(float)context.height, 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  bindSets(context, VK_PIPELINE_BIND_POINT_GRAPHICS);
  return true;
}

bool dispatchPreamble(RenderContext& context, const char* what) {
  if (!context.active || !context.pipeline || !context.cmd()) return false;
  if (wrongKind(context, RENDER_CONTEXT_COMPUTE, what)) return false;
  if (!namesBound(context)) return false;
  if (!context.pipeline->computePipeline) return false;
  // Vulkan does not allow a dispatch inside a rendering instance, so an instance left open by
  // earlier draws is closed first.
  grdCloseRendering(context);  // a graphics context's instance may still be open on the command buffer
  vkCmdBindPipeline(context.cmd(), VK_PIPELINE_BIND_POINT_COMPUTE, context.pipeline->computePipeline);
  bindSets(context, VK_PIPELINE_BIND_POINT_COMPUTE);
  return true;
}

void bindIndices(RenderContext& context, GpuBuffer* indexBuffer) {
  if (!indexBuffer) return;
  // Indices are always read as 32-bit from offset 0 of the buffer; a null or buffer-less index
  // buffer binds nothing.
  if (VkBuffer vk = gpubufferVk(indexBuffer)) vkCmdBindIndexBuffer(context.cmd(), vk, 0, VK_INDEX_TYPE_UINT32);
}

// Argument buffers are kind-1 bindings of live buffers.
VkBuffer argumentBuffer(const BufferBinding& arguments, const char* what) {
  // Inline constants and any other kind give no buffer and are reported.
  VkBuffer vk = arguments.kind == 1 ? gpubufferVk(arguments.buffer()) : VK_NULL_HANDLE;
  if (!vk) LOG_ERROR_AS(what, "The argument binding is not a GPU buffer range; nothing is recorded");
  return vk;
}

}  // namespace

bool Draw(RenderContext& context, int topology, uint32_t firstVertex, uint32_t vertexCount, uint32_t instanceCount) {
  if (topology < DRAW_TRIANGLE_LIST || topology > DRAW_LINE_LIST) {
    LOG_ERROR("Unknown topology %d", topology);
    return false;
  }
  if (!drawPreamble(context, topology, "Draw")) return false;
  // Vertices start at firstVertex; instances always start at 0.
  vkCmdDraw(context.cmd(), vertexCount, instanceCount, firstVertex, 0);
  // The next bind allocates fresh descriptor sets, and clearing the names makes the pass bind
  // every required name again before the next draw.
  context.renewSets = 1;
  context.boundNames.clear();
  return true;
}

bool DrawIndexed(RenderContext& context, GpuBuffer* indexBuffer, uint32_t indexCount, uint32_t instanceCount) {
  if (!drawPreamble(context, DRAW_TRIANGLE_LIST, "DrawIndexed")) return false;
  bindIndices(context, indexBuffer);
  vkCmdDrawIndexed(context.cmd(), indexCount, instanceCount, 0, 0, 0);
  context.renewSets = 1;
  context.boundNames.clear();
  return true;
}

bool DrawIndirect(RenderContext& context, const BufferBinding& arguments, int topology) {
  // Checked before the argument lookup so an inactive context returns quietly instead of logging a
  // bad argument binding.
  if (!context.active) return false;
  if (topology < DRAW_TRIANGLE_LIST || topology > DRAW_LINE_LIST) {
    LOG_ERROR("Unknown topology %d", topology);
    return false;
  }
  VkBuffer args = argumentBuffer(arguments, "DrawIndirect");
  if (!args || !drawPreamble(context, topology, "DrawIndirect")) return false;
  // Exactly one draw is read from the argument range's offset.
  vkCmdDrawIndirect(context.cmd(), args, arguments.offset, 1, 0);
  context.renewSets = 1;
  return true;
}

bool DrawIndexedIndirect(RenderContext& context, GpuBuffer* indexBuffer, const BufferBinding& arguments,
                         uint32_t extraOffset) {
  if (!context.active) return false;
  VkBuffer args = argumentBuffer(arguments, "DrawIndexedIndirect");
  if (!args || !drawPreamble(context, DRAW_TRIANGLE_LIST, "DrawIndexedIndirect")) return false;
  bindIndices(context, indexBuffer);
  // The extra offset selects a record inside the range, e.g. range offset 256 plus extraOffset 20
  // reads arguments at byte 276.
  vkCmdDrawIndexedIndirect(context.cmd(), args, (VkDeviceSize)arguments.offset + extraOffset, 1, 0);
  context.renewSets = 1;
  return true;
}

bool Dispatch(RenderContext& context, uint32_t x, uint32_t y, uint32_t z) {
  if (!dispatchPreamble(context, "Dispatch")) return false;
  // Group counts pass straight through; the sets are renewed afterwards like after a draw.
  vkCmdDispatch(context.cmd(), x, y, z);
  context.renewSets = 1;
  return true;
}

bool DispatchIndirect(RenderContext& context, const BufferBinding& arguments) {
  if (!context.active) return false;
  VkBuffer args = argumentBuffer(arguments, "DispatchIndirect");
  if (!args || !dispatchPreamble(context, "DispatchIndirect")) return false;
  // The dispatch group counts are read from the argument range's offset.
  vkCmdDispatchIndirect(context.cmd(), args, arguments.offset);
  context.renewSets = 1;
  return true;
}
