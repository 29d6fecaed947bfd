#pragma once
// Pipeline records: what a begun graphics or compute context uses. The records are built and
// cached by the pipeline layer, which installs itself with grdSetPipelineProvider; this header
// holds the record layout that contexts and binding by name share.
#include <vulkan/vulkan.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct RenderContext;
struct ShaderProgram;

enum DrawTopology : int {
  DRAW_TRIANGLE_LIST = 0,
  DRAW_TRIANGLE_STRIP = 1,
  DRAW_POINT_LIST = 2,
  DRAW_LINE_LIST = 3,
};

struct BindingLocation {
  int set = 0;
  int extent = 0;
  int binding = 0;
  int count = 1;
  int type = 0;  // VkDescriptorType: 7 storage buffer, 6 uniform buffer, 1 sampler, 3 storage image
  std::string name;
  uint8_t readOnly = 0;
};

struct PipelineRecord {
  uint64_t key = 0;
  int kind = 0;  // RenderContextKind: 2 graphics, 3 compute
  std::string name;
  VkPipeline computePipeline = VK_NULL_HANDLE;
  VkPipeline graphicsPipelines[4] = {};
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayout> setLayouts;
  std::vector<int> setExtents;
  std::unordered_map<std::string, std::vector<BindingLocation>> locations;
  std::unordered_set<std::string> requiredNames;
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
