// Sections: shaders; state; set-up (layouts, pipeline); font atlas; drawing.
#include "app/ui_renderer.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "engine/core/log.h"
#include "engine/shaders/spirv_as_written.h"
#include "system/vulkan/vk_result.h"

// Draws the user-interface library's per-frame draw data with Vulkan. There is no vertex input:
// the vertex shader fetches vertices and 16-bit indices from one storage buffer, and the fragment
// shader multiplies the vertex colour by the command's texture. uiRendererInit builds the shader
// modules, the two set layouts and the pipeline layout in the file-wide g_ui.
// uiRendererCreateFontsTexture uploads the font atlas and stores its descriptor set as the atlas's
// texture id. uiRendererDraw makes the pipeline for the caller's render pass, copies the frame's
// vertices and indices into frame storage and records one draw per command. Init must run first;
// the other two return early while g_ui.pipelineLayout is null, and shutdown resets g_ui so Init
// can run again.
static_assert(sizeof(ImDrawIdx) == 2, "the vertex stage reads 16-bit indices");
// Twenty bytes is exactly the shader's five 32-bit words per vertex, in the same order: two for
// position, two for uv and one packed colour. Any other layout would make the shader's `* 5u`
// stride read the wrong words.
static_assert(sizeof(ImDrawVert) == 20, "the vertex stage reads position, uv and a packed colour");

// ---- shaders -------------------------------------------------------------------------------------

namespace {

// The frame's draw data as one array of words: every vertex (5 words: position, uv, colour
// r, g, b, a in bytes 0..3) of every list, then every 16-bit index, two to a word. A draw's first
// vertex is the index's place in 16-bit units (gl_VertexIndex); `vertexBase` is the first
// vertex of the command's list.
const char* kVertexText = R"(#version 460
layout(push_constant) uniform UiDrawConstants {
  vec2 scale;
  vec2 translate;
  uint vertexBase;
} pc;
layout(std430, set = 1, binding = 0) readonly buffer UiDrawData { uint words[]; };
layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vUV;
void main() {
  uint i = uint(gl_VertexIndex);
  uint pair = words[i >> 1];
  uint index = (i & 1u) != 0u ? (pair >> 16) : (pair & 0xffffu);
  uint v = (pc.vertexBase + index) * 5u;
  vec2 position = uintBitsToFloat(uvec2(words[v], words[v + 1u]));
  vUV = uintBitsToFloat(uvec2(words[v + 2u], words[v + 3u]));
  vColor = unpackUnorm4x8(words[v + 4u]);
  gl_Position = vec4(position * pc.scale + pc.translate, 0.0, 1.0);
}
)";

// Binding 0 of set 0 matches textureLayout. The output is the interpolated vertex colour times the
// texture sample, which the pipeline then alpha-blends.
const char* kFragmentText = R"(#version 460
layout(set = 0, binding = 0) uniform sampler2D sTexture;
layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vUV;
layout(location = 0) out vec4 outColor;
void main() { outColor = vColor * texture(sTexture, vUV); }
)";

// Must match the shader's UiDrawConstants block byte for byte: scale at offset 0, translate at 8
// and vertexBase at 16, 20 bytes in all. That size is both pushed per draw and declared as the
// pipeline layout's range.
struct DrawConstants {
  float scale[2];
  float translate[2];
  uint32_t vertexBase;
};

// ---- state ---------------------------------------------------------------------------------------

struct UiRenderer {
  VkDescriptorSetLayout textureLayout = VK_NULL_HANDLE;  // set 0: the command's texture
  VkDescriptorSetLayout dataLayout = VK_NULL_HANDLE;     // set 1: the frame's vertices and indices
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule fragment = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkRenderPass pipelineRenderPass = VK_NULL_HANDLE;  // the render pass `pipeline` was made for
  // Owned here: created by uiRendererCreateFontsTexture and deleted, together with its GPU image,
  // on re-upload or shutdown.
  TextureDesc* font = nullptr;
  // Its handle doubles as the atlas's texture id, so it stays allocated as long as the library may
  // draw with the atlas.
  VkDescriptorSet fontSet = VK_NULL_HANDLE;  // from the user interface's own pool, kept
};
// The single file-wide instance. A null pipelineLayout means not initialised, and shutdown returns
// every field to this default.
UiRenderer g_ui;

// Compiles GLSL text to SPIR-V at run time. On failure it logs the compiler's messages and returns
// VK_NULL_HANDLE, which uiRendererInit checks. codeSize is in bytes, hence the word count times 4.
VkShaderModule makeModule(const char* name, const char* text, ShaderStageType type) {
  std::string messages;
  const std::vector<uint32_t> words = shaderCompileAsWritten(name, text, type, &messages);
  if (words.empty()) {
    LOG_ERROR_AS("uiRendererInit", "The user interface's %s shader does not build: %s", name, messages.c_str());
    return VK_NULL_HANDLE;
  }
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = words.size() * 4;
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  vkWindowCheck(vkCreateShaderModule(gfxDevice(), &info, nullptr, &module));
  return module;
}

// Each layout has exactly one descriptor at binding 0, matching the shaders' `binding = 0` in sets
// 0 and 1.
VkDescriptorSetLayout makeSetLayout(VkDescriptorType type, VkShaderStageFlags stages) {
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = type;
  binding.descriptorCount = 1;
  binding.stageFlags = stages;
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = 1;
  info.pBindings = &binding;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  vkWindowCheck(vkCreateDescriptorSetLayout(gfxDevice(), &info, nullptr, &layout));
  return layout;
}

// The pipeline for a render pass: triangles, no culling, no depth, the library's alpha blending
// (colour by source alpha; alpha one plus the rest), viewport and scissor set per draw.
VkPipeline makePipeline(VkRenderPass renderPass) {
  VkPipelineShaderStageCreateInfo stages[2] = {};
  for (int i = 0; i < 2; ++i) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[i].module = i == 0 ? g_ui.vertex : g_ui.fragment;
    stages[i].pName = "main";
  }
  // Left empty, with no bindings or attributes, because the vertex shader reads everything from
  // the storage buffer by gl_VertexIndex.
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState attachment{};
  attachment.blendEnable = VK_TRUE;
  attachment.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  attachment.colorBlendOp = VK_BLEND_OP_ADD;
  attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  attachment.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  // Zero-initialised, so depth testing and depth writes stay off.
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamics;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = g_ui.pipelineLayout;
  // The result is only usable in render passes compatible with this one, which is why
  // uiRendererDraw remakes it when the pass changes.
  info.renderPass = renderPass;
  info.subpass = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  vkWindowCheck(vkCreateGraphicsPipelines(gfxDevice(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline));
  return pipeline;
}

}  // namespace

// ---- set-up --------------------------------------------------------------------------------------

bool uiRendererInit() {
  // Without a device none of the Vulkan objects can be made, so this fails before touching g_ui.
  if (!gfxReady()) {
    LOG_ERROR_AS("uiRendererInit", "The user interface's renderer needs the device");
    return false;
  }
  // A call after a successful one returns at once and keeps the existing objects.
  if (g_ui.pipelineLayout) return true;
  g_ui.vertex = makeModule("ui.vsh", kVertexText, SHADER_STAGE_VERTEX);
  g_ui.fragment = makeModule("ui.fsh", kFragmentText, SHADER_STAGE_FRAGMENT);
  if (!g_ui.vertex || !g_ui.fragment) {
    // Shutdown destroys whichever module was made and resets g_ui, so a later call starts over.
    uiRendererShutdown();
    return false;
  }
  g_ui.textureLayout = makeSetLayout(VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT);
  g_ui.dataLayout = makeSetLayout(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT);
  const VkDescriptorSetLayout sets[2] = {g_ui.textureLayout, g_ui.dataLayout};
  // Push constants are visible to the vertex stage only; the range is 20 bytes, matching the
  // shader's block.
  const VkPushConstantRange constants{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(DrawConstants)};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = 2;
  info.pSetLayouts = sets;
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &constants;
  vkWindowCheck(vkCreatePipelineLayout(gfxDevice(), &info, nullptr, &g_ui.pipelineLayout));
  txtSetUiDescriptorLayout(g_ui.textureLayout);
  if (ImGui::GetCurrentContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "drevlin_ui_renderer";
    // This lets commands carry VtxOffset, which uiRendererDraw adds into vertexBase, so a list's
    // vertices can go beyond what one 16-bit index reaches.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  }
  return true;
}

void uiRendererShutdown() {
  if (!gfxReady()) return;
  VkDevice device = gfxDevice();
  // Waits so that no recorded command buffer still uses the objects destroyed below.
  vkWindowCheck(vkDeviceWaitIdle(device));
  if (g_ui.fontSet) vkFreeDescriptorSets(device, gfxContext().uiDescriptorPool, 1, &g_ui.fontSet);
  if (g_ui.font) {
    txtDestroyGPU(g_ui.font->id);
    delete g_ui.font;
  }
  // Clears the texture layer's layout only while it is still the one this renderer handed over.
  if (txtUiDescriptorLayout() == g_ui.textureLayout) txtSetUiDescriptorLayout(VK_NULL_HANDLE);
  if (g_ui.pipeline) vkDestroyPipeline(device, g_ui.pipeline, nullptr);
  if (g_ui.pipelineLayout) vkDestroyPipelineLayout(device, g_ui.pipelineLayout, nullptr);
  if (g_ui.textureLayout) vkDestroyDescriptorSetLayout(device, g_ui.textureLayout, nullptr);
  if (g_ui.dataLayout) vkDestroyDescriptorSetLayout(device, g_ui.dataLayout, nullptr);
  if (g_ui.vertex) vkDestroyShaderModule(device, g_ui.vertex, nullptr);
  if (g_ui.fragment) vkDestroyShaderModule(device, g_ui.fragment, nullptr);
  // Drops the atlas's texture id so the library no longer holds the freed descriptor set's handle.
  if (ImGui::GetCurrentContext()) ImGui::GetIO().Fonts->SetTexID(nullptr);
  // With every handle null again, uiRendererInit builds afresh, and a second shutdown destroys
  // nothing.
  g_ui = UiRenderer{};
}

// ---- font atlas ----------------------------------------------------------------------------------

bool uiRendererCreateFontsTexture() {
  // Needs the texture set layout from uiRendererInit and a library context that holds the atlas.
  if (!g_ui.pipelineLayout || !ImGui::GetCurrentContext()) return false;
  VkDevice device = gfxDevice();
  if (g_ui.font) {
    // Frames in flight may still sample the old atlas.
    vkWindowCheck(vkDeviceWaitIdle(device));
    vkFreeDescriptorSets(device, gfxContext().uiDescriptorPool, 1, &g_ui.fontSet);
    txtDestroyGPU(g_ui.font->id);
    delete g_ui.font;
    g_ui.font = nullptr;
    g_ui.fontSet = VK_NULL_HANDLE;
  }
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // The library packs its fonts into one RGBA image of 4 bytes per pixel, building it first if it
  // is not built yet.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (!pixels || width <= 0 || height <= 0) return false;
  TextureDesc* font = txtCreate("UIFontAtlas", TEXTURE_2D, (uint32_t)width, (uint32_t)height, IMAGE_TYPE_RGBA8);
  // A descriptor without a GPU id counts as a failure; the descriptor object itself is still
  // freed.
  if (!font || !font->id) {
    delete font;
    return false;
  }
  CpuImage image;
  image.pixels = pixels;
  image.width = (uint32_t)width;
  image.height = (uint32_t)height;
  image.type = IMAGE_TYPE_RGBA8;
  if (!txtUpdate(font, &image)) {
    txtDestroyGPU(font->id);
    delete font;
    return false;
  }
  {
    // A one-off recording that moves the image into the shader-read-only layout that the
    // descriptor written below declares.
    RenderContext context;
    BeginRender(context);
    ImageTransition(context, txtTableGet(font->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    EndRender(context);
  }

  VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  allocate.descriptorPool = gfxContext().uiDescriptorPool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &g_ui.textureLayout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  // Allocated from the user interface's own pool and kept until re-upload or shutdown, unlike the
  // per-frame data set in uiRendererDraw.
  if (VK_CHECK(vkAllocateDescriptorSets(device, &allocate, &set)) != VK_SUCCESS) {
    txtDestroyGPU(font->id);
    delete font;
    return false;
  }
  VkDescriptorImageInfo imageInfo{smpGetVk(smpGetBuiltin(SAMPLER_LINEAR_CLAMP)), txtGetView(font->id, {0, 1, -1, 0}),
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &imageInfo;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  g_ui.font = font;
  g_ui.fontSet = set;
  // The set's handle becomes the atlas's texture id; uiRendererDraw casts it back and binds it as
  // set 0.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(set));
  return true;
}

// ---- drawing -------------------------------------------------------------------------------------

void uiRendererDraw(ImDrawData* drawData, VkCommandBuffer cmd, VkRenderPass renderPass) {
  // Records nothing if Init has not run or any argument is null.
  if (!drawData || !cmd || !renderPass || !g_ui.pipelineLayout) return;
  const float fbWidth = drawData->DisplaySize.x * drawData->FramebufferScale.x;
  const float fbHeight = drawData->DisplaySize.y * drawData->FramebufferScale.y;
  // A zero-sized display, such as a minimised window, draws nothing, and with no vertices there is
  // nothing to copy.
  if (fbWidth <= 0.0f || fbHeight <= 0.0f || drawData->TotalVtxCount <= 0) return;
  // The pipeline is made here rather than in Init because it needs the caller's render pass; a
  // different pass triggers a rebuild.
  if (!g_ui.pipeline || g_ui.pipelineRenderPass != renderPass) {
    if (g_ui.pipeline) {
      // Command buffers recorded with the old pipeline may still be in flight.
      VkPipeline old = g_ui.pipeline;
      gfxReleaseAfterFrames([](void* p) { vkDestroyPipeline(gfxDevice(), (VkPipeline)p, nullptr); }, (void*)old);
    }
    g_ui.pipeline = makePipeline(renderPass);
    g_ui.pipelineRenderPass = renderPass;
    // The pipeline field stays null after a failed creation, so the next call tries again.
    if (!g_ui.pipeline) return;
  }

  // Every list's vertices, then every list's indices (padded to whole words).
  const uint64_t vertexBytes = uint64_t(drawData->TotalVtxCount) * sizeof(ImDrawVert);
  // Rounds up to whole 4-byte words for the shader's uint array. For example, 5 indices are 10
  // bytes, and (10 + 3) & ~3 gives 12.
  const uint64_t indexBytes = (uint64_t(drawData->TotalIdxCount) * sizeof(ImDrawIdx) + 3) & ~3ull;
  // Frame storage, so this space belongs to this frame only and is not freed here.
  const BufferBinding data = gpubufferAllocFrameStorage(vertexBytes + indexBytes);
  auto* words = static_cast<uint8_t*>(gpubufferMapped(data));
  if (!words) {
    LOG_ERROR_AS("uiRendererDraw", "No host-visible room for %llu bytes of user-interface vertices",
                 (unsigned long long)(vertexBytes + indexBytes));
    return;
  }
  uint8_t* vertices = words;
  // Indices start right after all the vertices. Because vertexBytes is a multiple of 20, it is
  // also a multiple of 4, so the index area is word-aligned.
  uint8_t* indices = words + vertexBytes;
  for (int n = 0; n < drawData->CmdListsCount; ++n) {
    const ImDrawList* list = drawData->CmdLists[n];
    // Lists are copied back to back in CmdLists order; the draw loop below relies on that order
    // when it accumulates listVertex and listIndex.
    std::memcpy(vertices, list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    std::memcpy(indices, list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    vertices += size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert);
    indices += size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
  }

  VkDescriptorSet dataSet = VK_NULL_HANDLE;
  // A per-frame set pointing at this frame's slice of the ring. If it cannot be allocated, nothing
  // is recorded.
  if (!gfxAllocateFrameDescriptorSets(&g_ui.dataLayout, 1, &dataSet)) return;
  VkDescriptorBufferInfo bufferInfo{gpubufferVk(data.buffer()), data.offset, vertexBytes + indexBytes};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = dataSet;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  write.pBufferInfo = &bufferInfo;
  vkUpdateDescriptorSets(gfxDevice(), 1, &write, 0, nullptr);

  // Display coordinates (from DisplayPos, y down) to clip space.
  DrawConstants constants{};
  // With DisplaySize 1280 and DisplayPos 0, scale is 2/1280 and translate is -1, so x 0 maps to -1
  // and x 1280 to +1. Vulkan's clip-space y also points down, so no flip is needed.
  constants.scale[0] = 2.0f / drawData->DisplaySize.x;
  constants.scale[1] = 2.0f / drawData->DisplaySize.y;
  constants.translate[0] = -1.0f - drawData->DisplayPos.x * constants.scale[0];
  constants.translate[1] = -1.0f - drawData->DisplayPos.y * constants.scale[1];
  // Binds the pipeline, set 1 and a full-framebuffer viewport. It runs once here and again on
  // ImDrawCallback_ResetRenderState, after which set 0 must be rebound too.
  auto setUpState = [&]() {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_ui.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_ui.pipelineLayout, 1, 1, &dataSet, 0, nullptr);
    const VkViewport viewport{0.0f, 0.0f, fbWidth, fbHeight, 0.0f, 1.0f};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
  };
  setUpState();

  const ImVec2 clipOffset = drawData->DisplayPos;
  const ImVec2 clipScale = drawData->FramebufferScale;
  // Converts the index area's byte offset into 16-bit units for firstVertex. For example, 3
  // vertices are 60 bytes, so the first index is unit 30, read from word 15.
  const uint32_t firstIndexWord = uint32_t(vertexBytes / sizeof(ImDrawIdx));  // in 16-bit units
  uint32_t listVertex = 0, listIndex = 0;
  // The texture set bound last, so that repeated binds of the same set are skipped; it is cleared
  // whenever state is reset.
  VkDescriptorSet bound = VK_NULL_HANDLE;
  for (int n = 0; n < drawData->CmdListsCount; ++n) {
    const ImDrawList* list = drawData->CmdLists[n];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& command = list->CmdBuffer[c];
      if (command.UserCallback) {
        if (command.UserCallback == ImDrawCallback_ResetRenderState) {
          setUpState();
          bound = VK_NULL_HANDLE;
        } else {
          // Other callbacks run with their list and command, and this renderer restores no state
          // after them.
          command.UserCallback(list, &command);
        }
        continue;
      }
      auto texture = reinterpret_cast<VkDescriptorSet>(command.TextureId);
      // Commands with no texture set or no indices record nothing.
      if (!texture || command.ElemCount == 0) continue;
      // The clip rectangle in framebuffer pixels, inside the framebuffer.
      const float x0 = std::max(0.0f, (command.ClipRect.x - clipOffset.x) * clipScale.x);
      const float y0 = std::max(0.0f, (command.ClipRect.y - clipOffset.y) * clipScale.y);
      const float x1 = std::min(fbWidth, (command.ClipRect.z - clipOffset.x) * clipScale.x);
      const float y1 = std::min(fbHeight, (command.ClipRect.w - clipOffset.y) * clipScale.y);
      if (x1 <= x0 || y1 <= y0) continue;
      // The float edges are truncated to whole pixels.
      const VkRect2D scissor{{int32_t(x0), int32_t(y0)}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
      vkCmdSetScissor(cmd, 0, 1, &scissor);
      if (texture != bound) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_ui.pipelineLayout, 0, 1, &texture, 0, nullptr);
        bound = texture;
      }
      // listVertex is where this list's vertices start in the shared array and VtxOffset is where
      // the command's start within the list; the shader adds each 16-bit index to their sum.
      constants.vertexBase = listVertex + command.VtxOffset;
      vkCmdPushConstants(cmd, g_ui.pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof constants, &constants);
      // ElemCount indices become ElemCount vertex invocations. The first invocation's
      // gl_VertexIndex is the command's first index in 16-bit units, counted from the start of the
      // buffer.
      vkCmdDraw(cmd, command.ElemCount, 1, firstIndexWord + listIndex + command.IdxOffset, 0);
    }
    // Moves past this list so the next list's offsets follow the order of the copy above.
    listVertex += uint32_t(list->VtxBuffer.Size);
    listIndex += uint32_t(list->IdxBuffer.Size);
  }
}
