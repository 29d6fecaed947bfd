#pragma once
// Recording contexts and render state.
//
// A pass declares a RenderContext on its stack, begins it (plain, graphics or compute), records
// through it and ends it. A context takes the context current at its construction as parent
// and then records into its parent's command buffer; only a root context owns a command buffer,
// submitted (without waiting) at its End. Graphics Begins push their RenderState on a stack.
//
// Graphics and compute Begins need pipelines; those come from the pipeline layer through
// grdSetPipelineProvider (see grd_pipeline.h). Main thread only.
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tsl/robin_set.h>

#include "system/vulkan/vk_fwd.h"

struct PipelineRecord;
struct ShaderProgram;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

enum RenderContextKind : int {
  RENDER_CONTEXT_NONE = 0,
  RENDER_CONTEXT_PLAIN = 1,
  RENDER_CONTEXT_GRAPHICS = 2,
  RENDER_CONTEXT_COMPUTE = 3,
};

// 56 bytes; its bytes enter the graphics pipeline key in this order.
struct RenderState {
  int cull = 1;              // 0 front, 1 back, 2 none (front faces counter-clockwise)
  int depthCompare = 5;      // 0 never 1 always 2 greater 3 less 4 ge 5 le 6 equal
  int srcBlend = 1;          // 0 zero 1 one 2 src colour 3 one minus src colour
  int dstBlend = 1;
  int blendOp = 0;           // 0 off 1 add 2 subtract 3 reverse subtract 4 min 5 max
  int depthClipRange = 0;    // 0: [0,1]; 1: [-1,1]
  int stencilFailOp = 0;     // Vulkan stencil op numbering
  int stencilDepthFailOp = 0;
  int stencilPassOp = 0;
  int stencilCompare = 1;    // numbering of depthCompare
  int stencilReference = 0;
  uint32_t stencilMask = 0xFFFFFFFFu;  // compare and write mask
  uint8_t depthWrite = 1;
  uint8_t depthTest = 1;
  uint8_t stencilTest = 0;
  uint8_t stencilOpsGiven = 0;
  uint8_t conservativeRaster = 0;
  uint8_t colorWrite = 1;
  uint8_t depthClamp = 0;
  uint8_t pad = 0;
};
static_assert(sizeof(RenderState) == 56, "RenderState is a 56-byte pipeline-key field");

// A sampled-image descriptor written with the read-only layout in the context's current
// descriptor sets; binding by name rewrites it with the general layout when the same texture is
// then bound as a storage image for the same draw.
struct SampledDescriptorWrite {
  uint32_t texture;
  VkDescriptorSet set;
  uint32_t binding;
  uint32_t element;
  VkSampler sampler;
  VkImageView view;
};

struct RenderContext {
  PipelineRecord* pipeline = nullptr;
  ShaderProgram* program = nullptr;
  // Set by the material form of BeginRenderGfx for the length of its Begin: the name a pipeline
  // record made for it takes (the material's name) instead of the fragment stage's path.
  const std::string* recordName = nullptr;
  uint8_t active = 0;
  RenderContext* parent = nullptr;
  int kind = RENDER_CONTEXT_NONE;
  // Views of the pipeline record's names. Open addressing: emptying it keeps its storage, so
  // binding and drawing allocate nothing once a pass has run.
  tsl::robin_set<std::string_view> boundNames;
  std::unordered_set<uint32_t> writtenBuffers;
  std::unordered_set<uint32_t> writtenImages;
  RenderState renderState;
  uint8_t renderingBegun = 0;
  TextureDesc* depthAttachment = nullptr;
  TextureDesc* stencilAttachment = nullptr;
  TextureDesc* colorAttachments[6] = {};
  int colorAttachmentMips[6] = {};  // the mip each colour attachment renders into (slot mip shift)
  int colorCount = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<VkDescriptorSet> descriptorSets;
  VkCommandBuffer commandBuffer = nullptr;  // a root's own while active; null in children
  uint8_t renewSets = 0;
  // Binding by name's bookkeeping of the current descriptor sets (emptied by every renewal):
  // textures bound as storage images, and sampled descriptors written with the read-only layout.
  std::vector<uint32_t> generationStorage;
  std::vector<SampledDescriptorWrite> generationSampled;

  // Unbegun; the parent is currentRenderContext now.
  RenderContext();
  // An active context is ended first (a warning says so), so no command buffer or render-state
  // entry is left behind.
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // Back to the unbegun state (no parent).
  void clear();
  // Unbegun, recording into `other`'s root.
  void initWithParent(RenderContext& other);
  // The command buffer this context records into (its parent's when it has one).
  VkCommandBuffer cmd() const;
};

extern RenderContext* currentRenderContext;

bool BeginRender(RenderContext& context);
// False (context left inactive, nothing taken) for a null program or when the pipeline layer
// refuses it (failed program). A dirty framebuffer is validated first.
bool BeginRenderGfx(RenderContext& context, ShaderProgram* program, GFXAPI::Framebuffer* framebuffer,
                    const RenderState& state);
bool BeginRenderCompute(RenderContext& context, ShaderProgram* program);
// The draws that follow use `program` instead, in the same rendering instance (the same
// attachments, render area and render state): no pass boundary between the draws before and
// after, so one full-screen pass can draw a part of its picture with another variant. False,
// the context unchanged, for a null or failed program or a context that is not an active
// graphics one.
bool ChangeProgramGfx(RenderContext& context, ShaderProgram* program);
// The same under `state` (it replaces the context's render state and the one its Begin pushed),
// e.g. another stencil test over the same attachments. Refused (false, context unchanged) as
// above, and when `state` would render the depth attachment in another layout (depth writes on
// one side only).
bool ChangeProgramGfx(RenderContext& context, ShaderProgram* program, const RenderState& state);
void EndRender(RenderContext& context);
// A root's End that submits with the given semaphore and fence (either may be null). Refused
// (error, nothing submitted, context ended as by EndRender) for a context with a parent.
void EndRenderSubmit(RenderContext& context, VkSemaphore signalSemaphore, VkFence fence);
// Ends the work recorded so far into the context's command buffer, submits it with a fence,
// waits, begins a fresh command buffer in its place, waits for the device to be idle
// ("GPUFlushAndWaitIdle!") and leaves the context inactive.
void EndRenderFlush(RenderContext& context);
void SubmitCurrentRenderContext();

void pushRenderState(const RenderState& state);
void popRenderState();
const RenderState& currentRenderState();
size_t renderStateDepth();

// Warns "Missing:<%s>" for each name the pipeline requires that is not bound.
void dump_missing_resources(RenderContext& context);
