// Recording contexts: Begin/End, command-buffer acquisition, submission and the render-state
// stack.
//
// Sections: the render-state stack and the pipeline provider; RenderContext; Begin / End;
// render state.
#include "engine/api/render_context.h"

#include <vulkan/vulkan.h>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_pipeline.h"
#include "engine/api/grd_rendering.h"
#include "engine/core/log.h"
#include "system/vulkan/vk_result.h"

// Set by the first context that acquires a command buffer while none is current, and cleared when
// that context ends; each newly constructed context takes it as its parent.
RenderContext* currentRenderContext = nullptr;

// One stack shared by every context; BeginRenderGfx pushes, and closeGraphics or ChangeProgramGfx
// pops.
static std::vector<RenderState>& stateStack() {
  static std::vector<RenderState> stack;
  return stack;
}

// Allocated once and kept for the program's life, so plain contexts can point at it at any time.
PipelineRecord& plainPipelineRecord() {
  static PipelineRecord* record = new PipelineRecord();
  return *record;
}

static PipelineProvider& providerStorage() {
  static PipelineProvider provider;
  return provider;
}
// The provider is copied into the storage; a later call replaces it for every caller of
// grdPipelineProvider.
void grdSetPipelineProvider(const PipelineProvider& provider) { providerStorage() = provider; }
const PipelineProvider& grdPipelineProvider() { return providerStorage(); }

namespace {
// A Begin that needs a pipeline when no pipeline layer was installed says so once per kind: the
// program forgot grdPipelinesInstall, and every pass would otherwise be skipped in silence.
bool havePipelineProvider(bool graphics) {
  const PipelineProvider& provider = grdPipelineProvider();
  if (graphics ? provider.graphics : provider.compute) return true;
  static bool told[2] = {false, false};
  // Indexed by the bool: slot 0 for compute, slot 1 for graphics.
  if (!told[graphics]) {
    told[graphics] = true;
    LOG_ERROR_AS(graphics ? "BeginRenderGfx" : "BeginRenderCompute",
                 "No pipeline provider is installed (grdPipelinesInstall was not called); the pass is skipped");
  }
  return false;
}
}  // namespace

// ---- RenderContext ----------------------------------------------------------------------------

RenderContext::RenderContext() { parent = currentRenderContext; }

// Ending here still pops the state and submits a root context's command buffer, so work recorded
// before the destruction is not lost.
RenderContext::~RenderContext() {
  if (active) {
    LOG_WARN("A render context was destroyed while active; ending it");
    EndRender(*this);
  }
}

// Drops the parent and the command buffer without submitting anything; end the context before
// calling this.
void RenderContext::clear() {
  pipeline = nullptr;
  program = nullptr;
  active = 0;
  parent = nullptr;
  kind = RENDER_CONTEXT_NONE;
  boundNames.clear();
  writtenBuffers.clear();
  writtenImages.clear();
  renderState = RenderState{};
  renderingBegun = 0;
  depthAttachment = nullptr;
  stencilAttachment = nullptr;
  for (auto& c : colorAttachments) c = nullptr;
  for (int& m : colorAttachmentMips) m = 0;
  colorCount = 0;
  width = height = 0;
  descriptorSets.clear();
  commandBuffer = nullptr;
  renewSets = 0;
  generationStorage.clear();
  generationSampled.clear();
}

// Nesting collapses to the root: a child of a child takes the root as its parent, so all of them
// record into one command buffer.
void RenderContext::initWithParent(RenderContext& other) {
  clear();
  parent = other.parent ? other.parent : &other;
}

// A child has no buffer of its own and records into its parent's.
VkCommandBuffer RenderContext::cmd() const { return parent ? parent->commandBuffer : commandBuffer; }

// ---- Begin / End ------------------------------------------------------------------------------

static void acquireCommandBuffer(RenderContext& context) {
  if (!gfxReady()) {
    // No device (tests of frame logic against fakes): contexts run without command buffers and
    // every recording operation skips them.
  } else if (!context.parent) {
    // A root gets a fresh command buffer on each Begin.
    context.commandBuffer = gfxBeginCommandBuffer(gfxContext().commandRing);
  } else if (!context.parent->commandBuffer) {
    // A child opens its parent's buffer only when none is open, so several children share it.
    context.parent->commandBuffer = gfxBeginCommandBuffer(gfxContext().commandRing);
  }
  // Only the first context to acquire becomes current; nested Begins do not replace it.
  if (!currentRenderContext) currentRenderContext = &context;
}

static bool refuseActive(RenderContext& context, const char* what) {
  if (!context.active) return false;
  LOG_ERROR_AS(what, "Begin on a context that is still active; ignored");
  return true;
}

bool BeginRender(RenderContext& context) {
  if (refuseActive(context, "BeginRender")) return false;
  context.program = nullptr;
  context.pipeline = &plainPipelineRecord();
  context.kind = RENDER_CONTEXT_PLAIN;
  context.active = 1;
  acquireCommandBuffer(context);
  return true;
}

bool BeginRenderGfx(RenderContext& context, ShaderProgram* program, GFXAPI::Framebuffer* framebuffer,
                    const RenderState& state) {
  if (refuseActive(context, "BeginRenderGfx")) return false;
  context.program = nullptr;
  // Cleared before the checks, so a refused Begin leaves the context inactive with no program.
  context.active = 0;
  if (!program || !havePipelineProvider(true)) return false;
  // A framebuffer that changed since its validation (an attach, or a texture of another size
  // now) is validated now rather than used as is.
  if (framebuffer) setcurrent(framebuffer);

  context.program = program;
  context.kind = RENDER_CONTEXT_GRAPHICS;
  context.renderingBegun = 0;
  context.renderState = state;
  context.depthAttachment = nullptr;
  context.stencilAttachment = nullptr;
  context.colorCount = 0;
  context.width = context.height = 0;
  if (framebuffer) {
    // A limit applies only when it is nonzero and smaller: width 1920 with limit 1280 gives 1280,
    // and limit 0 gives 1920.
    context.width = (framebuffer->widthLimit && framebuffer->widthLimit < framebuffer->width) ? framebuffer->widthLimit
                                                                                              : framebuffer->width;
    context.height = (framebuffer->heightLimit && framebuffer->heightLimit < framebuffer->height)
                         ? framebuffer->heightLimit
                         : framebuffer->height;
    context.depthAttachment = framebuffer->slots[FB_SLOT_DEPTH].texture;
    context.stencilAttachment = framebuffer->slots[FB_SLOT_STENCIL].texture;
    // At most six colour attachments, packed in activeColorSlots order, each with its slot's
    // mipShift.
    for (int i = 0; i < framebuffer->activeColorCount && i < 6; ++i) {
      const GFXAPI::FramebufferSlot& slot = framebuffer->slots[framebuffer->activeColorSlots[i]];
      context.colorAttachmentMips[context.colorCount] = slot.mipShift;
      context.colorAttachments[context.colorCount++] = slot.texture;
    }
  }

  // The provider reads the program, state, size and attachments set above, so they must be filled
  // in first.
  PipelineRecord* record = grdPipelineProvider().graphics(context, program);
  if (!record) {
    context.program = nullptr;
    return false;
  }
  context.pipeline = record;
  // Pushed only after a pipeline exists, so a failed Begin leaves the stack as it was;
  // closeGraphics pops it.
  pushRenderState(state);
  context.renewSets = 1;
  acquireCommandBuffer(context);
  context.active = 1;
  if (grdPipelineProvider().prepareAttachments) grdPipelineProvider().prepareAttachments(context);
  return true;
}

bool ChangeProgramGfx(RenderContext& context, ShaderProgram* program) {
  if (!context.active || context.kind != RENDER_CONTEXT_GRAPHICS || !program) return false;
  ShaderProgram* previous = context.program;
  // Kept so that a failed change leaves the context exactly as it was.
  PipelineRecord* previousRecord = context.pipeline;
  context.program = program;
  PipelineRecord* record = grdPipelineProvider().graphics(context, program);
  if (!record) {
    context.program = previous;
    context.pipeline = previousRecord;
    return false;
  }
  context.pipeline = record;
  context.renewSets = 1;
  // Bindings made for the old pipeline are forgotten, so dump_missing_resources checks the new
  // program from scratch.
  context.boundNames.clear();
  // The record's attachment descriptions; the images are in their layouts already, so the open
  // instance stays open.
  if (grdPipelineProvider().prepareAttachments) grdPipelineProvider().prepareAttachments(context);
  return true;
}

bool ChangeProgramGfx(RenderContext& context, ShaderProgram* program, const RenderState& state) {
  if (!context.active || context.kind != RENDER_CONTEXT_GRAPHICS || !program) return false;
  // A state that turns depth writing on or off is refused, whatever else it changes.
  if ((state.depthWrite != 0) != (context.renderState.depthWrite != 0)) return false;
  const RenderState previous = context.renderState;
  // Set before the change because the provider builds the pipeline from context.renderState.
  context.renderState = state;
  if (!ChangeProgramGfx(context, program)) {
    context.renderState = previous;
    return false;
  }
  // Replacing the top keeps the stack depth unchanged, so the pop done at End still matches the
  // push done at Begin.
  popRenderState();
  pushRenderState(state);
  return true;
}

bool BeginRenderCompute(RenderContext& context, ShaderProgram* program) {
  if (refuseActive(context, "BeginRenderCompute")) return false;
  context.program = nullptr;
  context.active = 0;
  if (!program || !havePipelineProvider(false)) return false;
  context.program = program;
  context.kind = RENDER_CONTEXT_COMPUTE;
  PipelineRecord* record = grdPipelineProvider().compute(context, program);
  if (!record) {
    context.program = nullptr;
    return false;
  }
  context.pipeline = record;
  context.renewSets = 1;
  context.active = 1;
  acquireCommandBuffer(context);
  return true;
}

// Closes graphics work (state pop); the rendering instance stays open for a next context with the
// same attachments, and the submit paths close it. Shared by the End variants.
static void closeGraphics(RenderContext& context) {
  // Pops only for active graphics contexts, matching the push done in BeginRenderGfx.
  if (context.active && context.kind == RENDER_CONTEXT_GRAPHICS) {
    popRenderState();
    grdLeaveRendering(context);
  }
}

static void finishEnd(RenderContext& context) {
  context.active = 0;
  context.boundNames.clear();
  if (currentRenderContext == &context) currentRenderContext = nullptr;
}

void EndRender(RenderContext& context) {
  closeGraphics(context);
  // Only a root with its own buffer submits; a child leaves the shared buffer open for its parent.
  if (context.active && !context.parent && context.commandBuffer) {
    grdCloseRendering(context);
    gfxSubmitCommandBuffer(gfxContext().commandRing, context.commandBuffer);
    context.commandBuffer = nullptr;
  }
  finishEnd(context);
}

void EndRenderSubmit(RenderContext& context, VkSemaphore signalSemaphore, VkFence fence) {
  // A child falls back to EndRender; the semaphore and fence are not used.
  if (context.parent) {
    LOG_ERROR("EndRenderSubmit is for root contexts; this one records into its parent and submits nothing");
    EndRender(context);
    return;
  }
  closeGraphics(context);
  if (context.active && context.commandBuffer) {
    GfxContext& ctx = gfxContext();
    VkCommandBuffer cmd = context.commandBuffer;
    grdCloseRendering(context);
    VK_CHECK(vkEndCommandBuffer(cmd));
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    submit.signalSemaphoreCount = signalSemaphore ? 1 : 0;
    submit.pSignalSemaphores = &signalSemaphore;
    VK_CHECK(vkQueueSubmit(ctx.queue, 1, &submit, fence));
    // The buffer is submitted here without gfxSubmitCommandBuffer, so the ring is marked free
    // directly.
    ctx.commandRing.inUse = false;
    context.commandBuffer = nullptr;
  } else if (fence) {
    // Nothing recorded: the fence must still signal for whoever waits on it.
    VK_CHECK(vkQueueSubmit(gfxContext().queue, 0, nullptr, fence));
  }
  finishEnd(context);
}

void EndRenderFlush(RenderContext& context) {
  if (context.active) {
    closeGraphics(context);
    grdCloseRendering(context);  // another context's instance may be open on this command buffer
    CommandRing& ring = gfxContext().commandRing;
    if (context.parent) {
      // The parent's buffer is submitted and waited on, then replaced by a fresh one so the parent
      // can keep recording.
      if (context.parent->commandBuffer) {
        gfxSubmitCommandBufferAndWait(ring, context.parent->commandBuffer);
        context.parent->commandBuffer = gfxBeginCommandBuffer(ring);
      }
    } else if (context.commandBuffer) {
      gfxSubmitCommandBufferAndWait(ring, context.commandBuffer);
      context.commandBuffer = nullptr;
    }
  }
  // The wait and the counter run even for an inactive context.
  ++gfxContext().hostWaits;
  VK_CHECK(vkDeviceWaitIdle(gfxDevice()));
  LOG_WARN_AS("EndRenderFlush", "GPUFlushAndWaitIdle!");
  finishEnd(context);
}

void SubmitCurrentRenderContext() {
  RenderContext* c = currentRenderContext;
  // A current context without an open buffer has nothing to submit; the buffer is cleared after
  // submission so it is never submitted twice.
  if (!c || !c->commandBuffer) return;
  grdCloseRendering(*c);
  gfxSubmitCommandBuffer(gfxContext().commandRing, c->commandBuffer);
  c->commandBuffer = nullptr;
}

// A frame that advances while a context still records: its work goes with the slot being left.
static void submitRecordingAtFrameAdvance(GfxContext&) {
  if (!currentRenderContext || !currentRenderContext->commandBuffer) return;
  LOG_WARN_AS("gfxAdvanceFrame", "The frame advanced while a render context was recording; its work is submitted first");
  SubmitCurrentRenderContext();
}
// Registered during static initialisation; the value only forces the call.
[[maybe_unused]] static const bool kRenderContextFrameHook =
    gfxAddFrameAdvanceHook("render contexts", kFrameLeaving, submitRecordingAtFrameAdvance);

// ---- render state -----------------------------------------------------------------------------

void pushRenderState(const RenderState& state) { stateStack().push_back(state); }

void popRenderState() {
  // An unmatched pop does nothing.
  if (!stateStack().empty()) stateStack().pop_back();
}

const RenderState& currentRenderState() {
  static const RenderState defaults;
  // With an empty stack, a default RenderState is returned.
  return stateStack().empty() ? defaults : stateStack().back();
}

size_t renderStateDepth() { return stateStack().size(); }

void dump_missing_resources(RenderContext& context) {
  if (!context.pipeline) return;
  const auto& required = context.pipeline->requiredNames;
  // Equal counts are taken as complete, and no names are listed.
  if (required.empty() || required.size() == context.boundNames.size()) return;
  for (const std::string& name : required)
    if (!context.boundNames.count(std::string_view(name)))
      LOG_WARN_AS("dump_missing_resources", "Missing:<%s>", name.c_str());
}
