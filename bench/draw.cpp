// CPU cost of one recorded draw with four buffers and four images bound by name (three storage
// ranges and one inline constant block; four sampled textures): BindBuffers, BindImages and
// Draw, timed around the recording alone (submission, GPU work and the frame advance are left
// out). A second benchmark records the Vulkan calls such a draw makes, without the engine, as
// the driver's share; the difference is the engine's own cost.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/pipeline/grd_binding.h"
#include "engine/api/grd_context.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"

namespace {

const char* kVertex = R"(#version 460
layout(std430) readonly buffer VTXCoords { float coords[]; };
layout(std430) readonly buffer VTXNormals { float normals[]; };
layout(std430) readonly buffer VTXUV0 { float uvs[]; };
layout(std140) uniform DrawParams { vec4 color; vec4 scale; };
layout(location = 0) out vec2 uv;
void main() {
  uint i = uint(gl_VertexIndex);
  uv = vec2(uvs[2 * i], uvs[2 * i + 1]) + vec2(normals[3 * i]) * 0.0;
  gl_Position = vec4(coords[3 * i] * scale.x, coords[3 * i + 1] * scale.x, 0.5, 1.0);
}
)";
const char* kFragment = R"(#version 460
layout(std140) uniform DrawParams { vec4 color; vec4 scale; };
uniform sampler2D s_a;
uniform sampler2D s_b;
uniform sampler2D s_c;
uniform sampler2D s_d;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() { outColor = color * (texture(s_a, uv) + texture(s_b, uv) + texture(s_c, uv) + texture(s_d, uv)); }
)";

constexpr int kDrawsPerFrame = 1000;

struct Scene {
  ShaderProgram* program = nullptr;
  GFXAPI::Framebuffer* framebuffer = nullptr;
  ResourceSet buffers;
  TextureSet images;
  float params[8] = {1, 1, 1, 1, 0.01f, 0, 0, 0};  // tiny triangles: little GPU work
};

Scene& scene() {
  static Scene s;
  if (s.program) return s;
  consoleLogging = false;
  if (!gfxReady()) {
    SetupVulkan(VulkanSetupOptions{});
    grdPipelinesInstall();
  }
  static const std::string base = (std::filesystem::temp_directory_path() / "drevlin_bench_draw/").string();
  std::filesystem::create_directories(base);
  dataSetBasePath(base.c_str());
  shaderResetCacheFolder();
  s.program = shaderProgramFromText("bench draw", kVertex, kFragment, {});
  TextureDesc* target = txtCreate("bench target", TEXTURE_2D, 64, 64, IMAGE_TYPE_RGBA8);
  s.framebuffer = fbCreate("bench framebuffer");
  fbAttach(s.framebuffer, FB_SLOT_COLOR0, target);
  setcurrent(s.framebuffer);
  const float tri[9] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};
  const char* names[3] = {"VTXCoords", "VTXNormals", "VTXUV0"};
  for (const char* name : names) {
    GpuBuffer* b = gpubufferCreate(name, sizeof tri);
    gpubufferUpdate(b, 0, sizeof tri, tri);
    s.buffers[name] = BufferBinding::range(b, 0, sizeof tri);
  }
  s.buffers["DrawParams"] = BufferBinding::constants(s.params, sizeof s.params);
  const char* images[4] = {"s_a", "s_b", "s_c", "s_d"};
  for (const char* name : images)
    s.images[name] = ImageBinding::fromTexture(txtCreate(name, TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8), SAMPLER_LINEAR_CLAMP);
  return s;
}

using Clock = std::chrono::steady_clock;

// Ends a frame whose recording began at `start`: only the recording counts as the iteration's
// time; submission and the frame advance do not.
void endTimedFrame(benchmark::State& state, RenderContext& context, Clock::time_point start, double& recorded) {
  const auto end = Clock::now();
  EndRender(context);
  gfxAdvanceFrame();
  const double seconds = std::chrono::duration<double>(end - start).count();
  recorded += seconds;
  state.SetIterationTime(seconds);
}

void reportPerDraw(benchmark::State& state, double recorded) {
  state.SetItemsProcessed(state.iterations() * kDrawsPerFrame);
  state.counters["us_per_draw"] = recorded * 1e6 / ((double)state.iterations() * kDrawsPerFrame);
}

void BM_DrawWithFourBuffersAndFourImages(benchmark::State& state) {
  Scene& s = scene();
  if (s.program->error) {
    state.SkipWithError("the benchmark program did not build");
    return;
  }
  double recorded = 0;
  for (auto _ : state) {
    RenderContext context;
    BeginRenderGfx(context, s.program, s.framebuffer, currentRenderState());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kDrawsPerFrame; ++i) {
      BindBuffers(context, s.buffers);
      BindImages(context, s.images);
      Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1);
    }
    endTimedFrame(state, context, start, recorded);
  }
  reportPerDraw(state, recorded);
}
BENCHMARK(BM_DrawWithFourBuffersAndFourImages)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The driver's share: the same Vulkan calls straight from a loop (two set allocations, the
// descriptor writes of the four buffers and four images, the
// pipeline, viewport and set binds, the draw). The engine-wide textures are not referenced by
// this program, so neither side writes them.
void BM_DriverCallsOfTheSameDraw(benchmark::State& state) {
  Scene& s = scene();
  if (s.program->error) {
    state.SkipWithError("the benchmark program did not build");
    return;
  }
  double recorded = 0;
  for (auto _ : state) {
    RenderContext context;
    BeginRenderGfx(context, s.program, s.framebuffer, currentRenderState());
    BindBuffers(context, s.buffers);  // warms the record's pipeline and views
    BindImages(context, s.images);
    Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1);
    const PipelineRecord& record = *context.pipeline;
    VkCommandBuffer cmd = context.cmd();
    VkDevice device = gfxDevice();
    VkBuffer buffer = gpubufferVk(s.buffers["VTXCoords"].buffer());
    VkImageView view = txtGetView(s.images["s_a"].textures[0].texture, TextureViewKey{0, 1, -1, 0});
    VkSampler sampler = smpGetVk(smpGetBuiltin(SAMPLER_LINEAR_CLAMP));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kDrawsPerFrame; ++i) {
      VkDescriptorSet sets[2];
      gfxAllocateFrameDescriptorSets(record.setLayouts.data(), 2, sets);
      VkWriteDescriptorSet writes[16];
      VkDescriptorBufferInfo bufferInfo{buffer, 0, VK_WHOLE_SIZE};
      VkDescriptorImageInfo imageInfo{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      uint32_t n = 0;
      for (const auto& [name, locations] : record.locations)
        for (const BindingLocation& loc : locations) {
          VkWriteDescriptorSet& w = writes[n++];
          w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
          w.dstSet = sets[loc.set];
          w.dstBinding = (uint32_t)loc.binding;
          w.descriptorCount = 1;
          w.descriptorType = (VkDescriptorType)loc.type;
          w.pBufferInfo = &bufferInfo;
          w.pImageInfo = &imageInfo;
        }
      vkUpdateDescriptorSets(device, n, writes, 0, nullptr);
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, record.graphicsPipelines[DRAW_TRIANGLE_LIST]);
      VkViewport viewport{0, 64, 64, -64, 0, 1};
      vkCmdSetViewport(cmd, 0, 1, &viewport);
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, record.pipelineLayout, 0, 2, sets, 0, nullptr);
      vkCmdDraw(cmd, 3, 1, 0, 0);
    }
    endTimedFrame(state, context, start, recorded);
  }
  reportPerDraw(state, recorded);
}
BENCHMARK(BM_DriverCallsOfTheSameDraw)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
