#pragma once
// Pipeline records: what a begun graphics or compute context uses. The records are built and
// cached by the pipeline layer, which installs itself with grdSetPipelineProvider; this header
// holds the record layout that contexts and binding by name share.
#include <vulkan/vulkan.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/api/render_context.h"

struct ShaderProgram;

enum DrawTopology : int {
  DRAW_TRIANGLE_LIST = 0,
  DRAW_TRIANGLE_STRIP = 1,
  DRAW_POINT_LIST = 2,
  DRAW_LINE_LIST = 3,
};

// What stands in for a sampled image that the shaders declare but no pass binds (the view type
// and kind of sampling its declaration needs).
enum BindingFallback : uint8_t {
  BINDING_FALLBACK_2D = 0,
  BINDING_FALLBACK_2D_ARRAY = 1,
  BINDING_FALLBACK_CUBE = 2,
  BINDING_FALLBACK_3D = 3,
  BINDING_FALLBACK_DEPTH_COMPARE = 4,  // a shadow sampler: a depth texture with the compare sampler
};

struct BindingLocation {
  int set = 0;
  int extent = 0;
  int binding = 0;
  int count = 1;
  // Storage buffer, uniform buffer, combined image sampler or storage image.
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  std::string name;
  uint8_t readOnly = 0;
  BindingFallback fallback = BINDING_FALLBACK_2D;  // fallback locations of sampled images only
};

struct PipelineRecord {
  uint64_t key = 0;
  RenderContextKind kind = RENDER_CONTEXT_NONE;  // of the contexts that use it: graphics or compute
  std::string name;
  VkPipeline computePipeline = VK_NULL_HANDLE;
  VkPipeline graphicsPipelines[4] = {};
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayout> setLayouts;
  std::vector<int> setExtents;
  std::unordered_map<std::string, std::vector<BindingLocation>> locations;
  std::unordered_set<std::string> requiredNames;
  // Resources the final shaders still declare (and may use in code a false define switched
  // off) that the first compilation pass saw unused: not required and never bound by name, but
  // written with a fallback (white texture, depth texture, zero buffer) by every renewal, so no
  // descriptor the pipeline can reach is left unwritten.
  std::vector<BindingLocation> fallbackLocations;
  // Indices into binding by name's table of engine-wide textures that this record references;
  // worked out on the record's first renewal.
  std::vector<uint8_t> globalTextures;
  uint8_t globalTexturesKnown = 0;
  std::vector<VkRenderingAttachmentInfo> colorAttachments;
  VkRenderingAttachmentInfo depthAttachment{};
  uint8_t hasDepth = 0;
  uint8_t hasStencil = 0;
};

// The empty record plain contexts point at.
PipelineRecord& plainPipelineRecord();

// What graphics and compute Begins ask of the pipeline layer. `graphics` runs after the
// context holds its render state, attachments and render area; `compute` after the program
// is set. Both return the cached record, or null to refuse the Begin (failed program).
// `prepareAttachments` records the attachment layout transitions once a command buffer exists.
struct PipelineProvider {
  PipelineRecord* (*graphics)(RenderContext& context, ShaderProgram* program) = nullptr;
  PipelineRecord* (*compute)(RenderContext& context, ShaderProgram* program) = nullptr;
  void (*prepareAttachments)(RenderContext& context) = nullptr;
};
void grdSetPipelineProvider(const PipelineProvider& provider);
const PipelineProvider& grdPipelineProvider();
