// The device, the per-frame rings and recording contexts.
// Sections: the GPU choice and the device; rings, frame hooks and slot reuse; waits, descriptor
// pools and released objects; render contexts (nesting, state, begins, missing resources,
// fences).
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <thread>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_pipeline.h"
#include "engine/api/render_context.h"
#include "support/gpu/gpu_fixture.h"
#include "support/vulkan_validation.h"
#include "system/vulkan/VulkanDevice.h"

namespace {

TEST(GpuChoice, PatternDiscreteAndFallback) {
  const std::vector<GpuCandidate> gpus = {
      {"llvmpipe (LLVM 15)", VK_PHYSICAL_DEVICE_TYPE_CPU},
      {"Radeon Pro", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU},
      {"Radeon Vega", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU},
  };
  struct Case {
    bool hasPattern;
    std::string pattern;
    int chosen;
    int overrideLines;
    const char* runningOn;  // null: no "Running on" line
  } cases[] = {
      {false, "", 1, 0, "Radeon Pro"},      // the first discrete GPU
      {true, "Radeon", 2, 2, "Radeon Vega"}, // both match: the later one wins
      {true, "", 2, 3, "Radeon Vega"},      // empty pattern (option last) matches every GPU
      {true, "radeon", 1, 0, "Radeon Pro"}, // case-sensitive: no match, back to discrete
      {true, "llvm", 0, 1, "llvmpipe (LLVM 15)"},
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_EQ(gfxChooseGpu(gpus, c.hasPattern, c.pattern, &printed), c.chosen) << c.pattern;
    int overrides = 0;
    for (size_t p = printed.find("GPU Override to "); p != std::string::npos; p = printed.find("GPU Override to ", p + 1))
      ++overrides;
    EXPECT_EQ(overrides, c.overrideLines) << c.pattern;
    EXPECT_NE(printed.find(std::string("Running on:") + c.runningOn + "\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.rfind("GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\n", 0), 0u);
    EXPECT_NE(printed.find("GPU:1 Radeon Pro\n"), std::string::npos);
  }
  // Only an integrated GPU and no pattern: it is used without a "Running on" line.
  std::string printed;
  EXPECT_EQ(gfxChooseGpu({{"Iris", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}}, false, "", &printed), 0);
  EXPECT_EQ(printed.find("Running on:"), std::string::npos);
}

class GfxContextTest : public GpuTest {};

TEST_F(GfxContextTest, DeviceComesUpOnLavapipeAndPrintsTheGpuList) {
  const std::string& out = gpu_fixture_setup_output();
  EXPECT_NE(out.find("GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\n"), std::string::npos);
  EXPECT_NE(out.find("GPU:0 llvmpipe"), std::string::npos) << out;
  GfxContext& ctx = gfxContext();
  ASSERT_NE(ctx.device, nullptr);
  EXPECT_NE(ctx.queue, VK_NULL_HANDLE);
  EXPECT_EQ(ctx.queueFamily, 0u);
  EXPECT_EQ(ctx.timestampPeriod, 1u);
  EXPECT_TRUE(ctx.validation);
  // Names and labels go through the instance's debug utils; the markers are not needed then.
  EXPECT_TRUE(ctx.debugUtils);
  EXPECT_NE(pfnSetDebugUtilsObjectName, nullptr);
  EXPECT_TRUE(gfxCommandLabels());
  EXPECT_FALSE(ctx.debugMarkers);
  EXPECT_EQ(pfnDebugMarkerSetObjectName, nullptr);
  EXPECT_TRUE(ctx.markerFunctionsLoaded);
  // Headless: no surface extension on the instance, so no swapchain on the device.
  EXPECT_FALSE(ctx.swapchain);
  // Offered here: depth clip control is on; descriptor indexing is dropped and said so.
  EXPECT_TRUE(ctx.depthClipControl);
  auto dropped = [&](const char* name) {
    return std::find(ctx.droppedFeatures.begin(), ctx.droppedFeatures.end(), name) != ctx.droppedFeatures.end();
  };
  EXPECT_TRUE(dropped("runtimeDescriptorArray"));
  EXPECT_TRUE(dropped(VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME));
  EXPECT_FALSE(dropped("dynamicRendering"));
  EXPECT_EQ(ctx.descriptorRing.count, kFramesInFlight);
  EXPECT_EQ(ctx.commandRing.count, kFramesInFlight);
  EXPECT_EQ(ctx.releaseRing.count, kFramesInFlight);
  EXPECT_EQ(ctx.profiler.queryPools.size(), kFramesInFlight);
}

TEST(DeviceExtensions, SwapchainOnlyWithASurfaceMarkersOnlyWithoutDebugUtils) {
  VulkanDevice gpu;
  gpu.supportedExtensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_EXT_DEBUG_MARKER_EXTENSION_NAME,
                             VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME, VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME};
  struct Case {
    bool surface, debugUtils;
    bool swapchain, marker;
  } cases[] = {
      {false, true, false, false},  // a headless device under the validation layer (the tests)
      {true, true, true, false},    // a window with debug utils on the instance
      {true, false, true, true},    // no debug utils: the device's markers name objects
      {false, false, false, true},
  };
  for (const Case& c : cases) {
    DeviceExtensionChoice choice;
    choice.surface = c.surface;
    choice.debugUtils = c.debugUtils;
    std::vector<std::string> dropped;
    std::vector<const char*> exts = gfxChooseDeviceExtensions(gpu, choice, &dropped);
    auto has = [&](const char* name) {
      return std::find_if(exts.begin(), exts.end(), [&](const char* e) { return std::string(e) == name; }) != exts.end();
    };
    EXPECT_EQ(has(VK_KHR_SWAPCHAIN_EXTENSION_NAME), c.swapchain) << c.surface << c.debugUtils;
    EXPECT_EQ(has(VK_EXT_DEBUG_MARKER_EXTENSION_NAME), c.marker) << c.surface << c.debugUtils;
    EXPECT_TRUE(has(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME));
    // Wanted but not offered: said so; the swapchain only counts as missing when it was wanted.
    EXPECT_NE(std::find(dropped.begin(), dropped.end(), VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME), dropped.end());
    EXPECT_EQ(std::find(dropped.begin(), dropped.end(), VK_KHR_SWAPCHAIN_EXTENSION_NAME), dropped.end());
  }
}

// The layer's messages name our objects: a texture given a debug name is misused on purpose.
TEST_F(GfxContextTest, ValidationMessagesNameOurObjects) {
  TextureDesc* tex = txtCreate("texture named at creation", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
  txtSetDebugName(tex->id, "renamed-for-the-layer");
  EXPECT_EQ(txtTableFind(tex->id)->name, "renamed-for-the-layer");

  // Only images of linear tiling have a host-readable layout.
  validation_expect("vkGetImageSubresourceLayout");
  VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout layout{};
  vkGetImageSubresourceLayout(gfxDevice(), txtTableFind(tex->id)->image, &sub, &layout);
  const std::string named = validation_messages().find("vkGetImageSubresourceLayout").text;
  EXPECT_NE(named.find("name = renamed-for-the-layer"), std::string::npos) << named;

  // The same name reaches messages raised at submission, beside the command buffer's own name.
  validation_expect("UNASSIGNED-CoreValidation-DrawState-InvalidImageLayout");
  validation_expect("VUID-vkCmdClearColorImage-imageLayout");
  {
    RenderContext context;
    BeginRender(context);
    gpuMarkerBeginInContext(context, "wrong layout on purpose");
    VkClearColorValue black{};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(context.cmd(), txtTableFind(tex->id)->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                         &black, 1, &range);
    gpuMarkerEndInContext(context);
    EndRender(context);
  }
  gpu_finish();
  const std::string submitted = validation_messages().find("InvalidImageLayout").text;
  EXPECT_NE(submitted.find("[renamed-for-the-layer]"), std::string::npos) << submitted;
  EXPECT_NE(submitted.find("[CommandBuffer:Frame "), std::string::npos) << submitted;
  txtRelease(tex);
}

TEST_F(GfxContextTest, AllRingsAdvanceTogether) {
  GfxContext& ctx = gfxContext();
  for (int i = 0; i < 4; ++i) {
    const uint32_t slot = ctx.commandRing.current;
    EXPECT_EQ(ctx.descriptorRing.current, slot);
    EXPECT_EQ(ctx.releaseRing.current, slot);
    EXPECT_EQ(gpubufferRingState(RING_CONSTANT).current, slot);
    EXPECT_EQ(gpubufferRingState(RING_STAGING).current, slot);
    gfxAdvanceFrame();
    EXPECT_EQ(ctx.commandRing.current, (slot + 1) % kFramesInFlight);
    EXPECT_EQ(ctx.commandRing.next, 0u);
  }
}

// Hooks run at every advance: those of the leaving stage while the old slot is still current,
// those of the entered stage once the new slot is current and free.
struct HookLog {
  static inline std::vector<std::pair<char, uint32_t>> calls;  // stage ('L' or 'E'), command slot
  static void leaving(GfxContext& ctx) { calls.push_back({'L', ctx.commandRing.current}); }
  static void entered(GfxContext& ctx) {
    const CommandPoolSlot& slot = ctx.commandRing.slots[ctx.commandRing.current];
    EXPECT_FALSE(slot.fenceSubmitted) << "an entered hook runs only once its slot's work has finished";
    calls.push_back({'E', ctx.commandRing.current});
  }
};

TEST_F(GfxContextTest, FrameAdvanceHooksRunInTheirStage) {
  EXPECT_TRUE(gfxAddFrameAdvanceHook("test leaving", kFrameLeaving, HookLog::leaving));
  EXPECT_TRUE(gfxAddFrameAdvanceHook("test entered", kFrameEntered, HookLog::entered));
  EXPECT_TRUE(gfxAddFrameAdvanceHook("test entered", kFrameEntered, HookLog::entered));  // once only
  const uint32_t first = gfxContext().commandRing.current;
  for (int i = 0; i < 4; ++i) gfxAdvanceFrame();
  ASSERT_EQ(HookLog::calls.size(), 8u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(HookLog::calls[2 * i], std::make_pair('L', (first + i) % kFramesInFlight)) << i;
    EXPECT_EQ(HookLog::calls[2 * i + 1], std::make_pair('E', (first + i + 1) % kFramesInFlight)) << i;
  }
}

// Work that stays pending on the GPU until the host sets the event.
struct HostGate {
  VkEvent event = VK_NULL_HANDLE;
  HostGate() {
    VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
    vkCreateEvent(gfxDevice(), &info, nullptr, &event);
  }
  ~HostGate() {
    gpu_finish();
    vkDestroyEvent(gfxDevice(), event, nullptr);
  }
  void record(VkCommandBuffer cmd) {
    vkCmdWaitEvents(cmd, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0,
                    nullptr, 0, nullptr);
  }
  void open() { vkSetEvent(gfxDevice(), event); }
};

TEST_F(GfxContextTest, SlotIsReusedOnlyAfterItsWorkFinished) {
  HostGate gate;
  {
    RenderContext context;
    BeginRender(context);
    gate.record(context.cmd());
    EndRender(context);
  }
  gfxAdvanceFrame();
  gfxAdvanceFrame();
  // The third advance comes back to the slot whose command buffer is still pending: it must
  // wait for the slot's fence rather than reset the pool under the GPU.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gate.open();
  });
  auto t0 = std::chrono::steady_clock::now();
  gfxAdvanceFrame();
  auto waited = std::chrono::steady_clock::now() - t0;
  opener.join();
  EXPECT_GE(waited, std::chrono::milliseconds(200));
}

TEST_F(GfxContextTest, AdvanceDuringRecordingSubmitsTheWorkFirst) {
  TextureDesc* tex = txtCreate("advance while recording", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
  const float green[4] = {0, 1, 0, 1};
  {
    RenderContext root;
    BeginRender(root);
    ClearColor(root, tex->id, green);
    {
      LogCapture log;
      gfxAdvanceFrame();
      EXPECT_EQ(log.count("its work is submitted first"), 1);
    }
    EXPECT_EQ(root.commandBuffer, nullptr);
    EXPECT_FALSE(gfxContext().commandRing.inUse);
    for (int i = 0; i < 3; ++i) gfxAdvanceFrame();  // the slot comes round: its pool is reset safely
    EndRender(root);
  }
  EXPECT_EQ(gpu_read_texture(tex->id)[1], 255);
  txtRelease(tex);
}

TEST_F(GfxContextTest, TimedOutWaitIsReportedAndItsFenceKept) {
  GfxContext& ctx = gfxContext();
  HostGate gate;
  LogCapture log;
  VkCommandBuffer cmd = gfxBeginCommandBuffer(ctx.commandRing);
  gate.record(cmd);
  const size_t pendingBefore = ctx.pendingFences.size();
  EXPECT_EQ(gfxSubmitCommandBufferAndWait(ctx.commandRing, cmd, 20'000'000), VK_TIMEOUT);
  EXPECT_EQ(ctx.pendingFences.size(), pendingBefore + 1);
  EXPECT_EQ(log.count("the fence is kept until it signals"), 1) << log.text();
  gate.open();
  gpu_finish();
  gfxAdvanceFrame();
  EXPECT_EQ(ctx.pendingFences.size(), 0u);
}

TEST_F(GfxContextTest, DescriptorPoolsGrowInsteadOfFailing) {
  // A pool holds 16384 sets; storage-image descriptors are among its sizes.
  VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = 1;
  info.pBindings = &binding;
  VkDescriptorSetLayout layout;
  ASSERT_EQ(vkCreateDescriptorSetLayout(gfxDevice(), &info, nullptr, &layout), VK_SUCCESS);
  GfxContext& ctx = gfxContext();
  gfxAdvanceFrame();
  const auto& slot = ctx.descriptorRing.slots[ctx.descriptorRing.current];
  for (uint32_t i = 0; i < kFrameDescriptorPoolSets + 10; ++i) {
    VkDescriptorSet set = VK_NULL_HANDLE;
    ASSERT_TRUE(gfxAllocateFrameDescriptorSets(&layout, 1, &set)) << i;
    ASSERT_NE(set, VK_NULL_HANDLE);
  }
  EXPECT_GE(slot.pools.size(), 2u);
  EXPECT_EQ(slot.active, 1u);
  for (int i = 0; i < 3; ++i) gfxAdvanceFrame();  // back to the slot: its pools start over
  EXPECT_EQ(ctx.descriptorRing.slots[ctx.descriptorRing.current].active, 0u);
  vkDestroyDescriptorSetLayout(gfxDevice(), layout, nullptr);
}

TEST_F(GfxContextTest, ReleasedObjectsLiveUntilTheThirdAdvance) {
  GpuBuffer* buffer = gpubufferCreate("released buffer", 256);
  TextureDesc* texture = txtCreate("released texture", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA8);
  const uint32_t bufferId = buffer->id, textureId = texture->id;
  ASSERT_NE(bufferId, 0u);
  ASSERT_NE(textureId, 0u);
  gpubufferDestroy(buffer);
  txtRelease(texture);
  for (int advance = 1; advance <= 3; ++advance) {
    gfxAdvanceFrame();
    const bool alive = advance < 3;
    EXPECT_EQ(gpubufferFind(bufferId) != nullptr, alive) << "advance " << advance;
    EXPECT_EQ(txtTableFind(textureId) != nullptr, alive) << "advance " << advance;
  }
}

// ---- render contexts ----------------------------------------------------------------------------

class RenderContextTest : public GpuTest {};

TEST_F(RenderContextTest, PlainContextsNestIntoTheCurrentRoot) {
  GfxContext& ctx = gfxContext();
  TextureDesc* tex = txtCreate("nest", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
  const float red[4] = {1, 0, 0, 1};
  gfxAdvanceFrame();

  // No context current: the clear takes, records into and submits a command buffer of its own.
  uint32_t before = ctx.commandRing.next;
  txtClearColor(tex->id, red);
  EXPECT_EQ(ctx.commandRing.next, before + 1);
  EXPECT_EQ(currentRenderContext, nullptr);
  EXPECT_FALSE(ctx.commandRing.inUse);

  // Inside a root: the same clear records into the root and takes nothing.
  {
    RenderContext root;
    ASSERT_TRUE(BeginRender(root));
    EXPECT_EQ(currentRenderContext, &root);
    before = ctx.commandRing.next;
    txtClearColor(tex->id, red);
    EXPECT_EQ(ctx.commandRing.next, before);
    EXPECT_EQ(currentRenderContext, &root);

    // After a submit of what was recorded so far, the next child takes a new command buffer
    // for the root, and the root's End submits that one.
    SubmitCurrentRenderContext();
    EXPECT_EQ(root.commandBuffer, nullptr);
    EXPECT_TRUE(root.active);
    txtClearColor(tex->id, red);
    EXPECT_EQ(ctx.commandRing.next, before + 1);
    EXPECT_NE(root.commandBuffer, nullptr);
    EndRender(root);
    EXPECT_EQ(root.commandBuffer, nullptr);
    EXPECT_EQ(currentRenderContext, nullptr);
    EXPECT_FALSE(ctx.commandRing.inUse);
  }
  gpu_finish();
  auto px = gpu_read_texture(tex->id);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
  txtRelease(tex);
}

TEST_F(RenderContextTest, InitWithParentRecordsIntoTheRoot) {
  RenderContext root;
  BeginRender(root);
  RenderContext child;  // parent: root (current)
  EXPECT_EQ(child.parent, &root);
  RenderContext grandchild;
  grandchild.initWithParent(child);
  EXPECT_EQ(grandchild.parent, &root);
  RenderContext other;
  other.initWithParent(root);
  EXPECT_EQ(other.parent, &root);
  BeginRender(grandchild);
  EXPECT_EQ(grandchild.cmd(), root.commandBuffer);
  EXPECT_EQ(grandchild.commandBuffer, nullptr);
  EndRender(grandchild);
  EXPECT_EQ(currentRenderContext, &root);
  EndRender(root);
}

TEST_F(RenderContextTest, DestroyingAnActiveContextEndsIt) {
  GfxContext& ctx = gfxContext();
  {
    RenderContext root;
    BeginRender(root);
  }
  EXPECT_EQ(currentRenderContext, nullptr);
  EXPECT_FALSE(ctx.commandRing.inUse);
}

TEST(RenderState, DefaultsOfTheEmptyStack) {
  ASSERT_EQ(renderStateDepth(), 0u);
  const RenderState& s = currentRenderState();
  EXPECT_EQ(sizeof(RenderState), 56u);
  EXPECT_EQ(s.cull, 1);
  EXPECT_EQ(s.depthCompare, 5);
  EXPECT_EQ(s.blendOp, 0);
  EXPECT_EQ(s.depthWrite, 1);
  EXPECT_EQ(s.depthTest, 1);
  EXPECT_EQ(s.stencilTest, 0);
  EXPECT_EQ(s.stencilCompare, 1);
  EXPECT_EQ(s.stencilMask, 0xFFFFFFFFu);
  EXPECT_EQ(s.colorWrite, 1);
  EXPECT_EQ(s.pad, 0);
  RenderState pushed;
  pushed.colorWrite = 0;
  pushRenderState(pushed);
  EXPECT_EQ(currentRenderState().colorWrite, 0);
  popRenderState();
  EXPECT_EQ(currentRenderState().colorWrite, 1);
}

// A pipeline layer stand-in: refuses programs whose first byte is 1 (a failed build).
struct FakeProgram {
  uint8_t failed = 0;
};
PipelineRecord g_fakeRecord;
int g_prepared = 0;
PipelineRecord* fakeGraphics(RenderContext&, ShaderProgram* p) {
  return ((FakeProgram*)p)->failed ? nullptr : &g_fakeRecord;
}
PipelineRecord* fakeCompute(RenderContext& c, ShaderProgram* p) { return fakeGraphics(c, p); }
void fakePrepare(RenderContext&) { ++g_prepared; }

TEST_F(RenderContextTest, GraphicsAndComputeBegins) {
  PipelineProvider saved = grdPipelineProvider();
  grdSetPipelineProvider({fakeGraphics, fakeCompute, fakePrepare});
  GfxContext& ctx = gfxContext();
  TextureDesc* color = txtCreate("gfx colour", TEXTURE_2D, 1920, 64, IMAGE_TYPE_RGBA8);
  TextureDesc* depth = txtCreate("gfx depth", TEXTURE_2D, 1920, 64, IMAGE_TYPE_DEPTH32);
  GFXAPI::Framebuffer* fb = fbCreate("gfx");
  fbAttach(fb, FB_SLOT_DEPTH, depth);
  fbAttach(fb, FB_SLOT_COLOR0, color);
  FakeProgram good, failed;
  failed.failed = 1;

  // Refused Begins leave everything as it was and take no command buffer.
  const uint32_t next = ctx.commandRing.next;
  RenderContext refused;
  EXPECT_FALSE(BeginRenderGfx(refused, nullptr, fb, RenderState{}));
  EXPECT_FALSE(BeginRenderGfx(refused, (ShaderProgram*)&failed, fb, RenderState{}));
  EXPECT_FALSE(BeginRenderCompute(refused, (ShaderProgram*)&failed));
  EXPECT_FALSE(refused.active);
  EXPECT_EQ(refused.program, nullptr);
  EXPECT_EQ(currentRenderContext, nullptr);
  EXPECT_EQ(ctx.commandRing.next, next);
  EXPECT_EQ(renderStateDepth(), 0u);
  EndRender(refused);  // harmless

  // Render area from the limits (a dirty framebuffer is validated by the Begin).
  struct {
    uint32_t limit;
    uint32_t width;
  } areas[] = {{512, 512}, {0, 1920}, {4096, 1920}};
  for (auto& a : areas) {
    fb->widthLimit = a.limit;
    RenderContext pass;
    RenderState state;
    state.colorWrite = 0;
    const int prepared = g_prepared;
    ASSERT_TRUE(BeginRenderGfx(pass, (ShaderProgram*)&good, fb, state));
    EXPECT_EQ(pass.width, a.width);
    EXPECT_EQ(pass.height, 64u);
    EXPECT_EQ(pass.kind, RENDER_CONTEXT_GRAPHICS);
    EXPECT_EQ(pass.depthAttachment, depth);
    EXPECT_EQ(pass.colorCount, 1);
    EXPECT_EQ(pass.colorAttachments[0], color);
    EXPECT_EQ(pass.pipeline, &g_fakeRecord);
    EXPECT_EQ(pass.renewSets, 1);
    EXPECT_EQ(g_prepared, prepared + 1);
    EXPECT_EQ(renderStateDepth(), 1u);
    EXPECT_EQ(currentRenderState().colorWrite, 0);
    {
      // A nested compute pass sees the enclosing state and pushes none.
      RenderContext inner;
      ASSERT_TRUE(BeginRenderCompute(inner, (ShaderProgram*)&good));
      EXPECT_EQ(inner.parent, &pass);
      EXPECT_EQ(renderStateDepth(), 1u);
      EndRender(inner);
    }
    EndRender(pass);
    EXPECT_EQ(renderStateDepth(), 0u);
  }
  grdSetPipelineProvider(saved);
  txtRelease(color);
  txtRelease(depth);
  delete fb;
}

TEST_F(RenderContextTest, MissingResourcesAreNamed) {
  PipelineRecord record;
  record.requiredNames = {"Params", "s_texture0"};
  RenderContext context;
  context.pipeline = &record;
  {
    LogCapture log;
    context.boundNames.insert(std::string_view(*record.requiredNames.find("Params")));
    dump_missing_resources(context);
    EXPECT_EQ(log.count("Missing:<s_texture0>"), 1) << log.text();
    EXPECT_EQ(log.count("Missing:<Params>"), 0);
    EXPECT_NE(log.text().find("dump_missing_resources"), std::string::npos);
  }
  {
    LogCapture log;
    PipelineRecord none;
    context.pipeline = &none;
    dump_missing_resources(context);
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(RenderContextTest, EndRenderSubmitSignalsTheGivenFence) {
  VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence;
  ASSERT_EQ(vkCreateFence(gfxDevice(), &info, nullptr, &fence), VK_SUCCESS);
  TextureDesc* tex = txtCreate("submit", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
  {
    RenderContext root;
    BeginRender(root);
    const float c[4] = {0, 1, 0, 1};
    ClearColor(root, tex->id, c);
    EndRenderSubmit(root, VK_NULL_HANDLE, fence);
  }
  EXPECT_EQ(vkWaitForFences(gfxDevice(), 1, &fence, VK_TRUE, 10'000'000'000ull), VK_SUCCESS);
  EXPECT_EQ(gpu_read_texture(tex->id)[1], 255);
  vkDestroyFence(gfxDevice(), fence, nullptr);
  txtRelease(tex);
}

}  // namespace
