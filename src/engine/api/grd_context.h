#pragma once
// The GPU context: Vulkan set-up and the per-frame rings.
//
// SetupVulkan creates the instance, chooses the GPU, opens the device with the features and
// extensions the engine uses (each only when the GPU offers it; what is dropped is logged
// once) and fills the one GfxContext. VK_KHR_swapchain is asked for only when the instance has
// VK_KHR_surface (a window's device); a headless device goes without it. The context recycles per-frame resources in a ring of
// kFramesInFlight slots: descriptor pools, command pools and buffers, timestamp query pools,
// and deferred-release lists. Every slot has a fence, signalled after the slot's last
// submission by gfxAdvanceFrame and waited for before the slot is reused, so nothing a frame
// still uses is reset or destroyed. What else moves with the frame (buffers, textures, the
// profiler, render contexts) registers a frame-advance hook.
//
// Objects are named and command buffers labelled through VK_EXT_debug_utils when the instance
// offers it (the validation layer does, so its messages name our objects), else through
// VK_EXT_debug_marker when the device offers it; with neither, naming only records names.
//
// Sections: set-up options and globals; GfxContext; command buffers; frame advance; names.
#include <vulkan/vulkan.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "system/vulkan/gpu_memory.h"

struct VulkanDevice;

inline constexpr uint32_t kFramesInFlight = 3;

// ---- set-up ---------------------------------------------------------------------------------

struct VulkanSetupOptions {
  std::vector<const char*> instanceExtensions;  // e.g. GLFW's; none for a headless device
  // Enables VK_LAYER_KHRONOS_validation and VK_EXT_debug_utils; `messenger` (when given) is
  // chained into the instance and installed as a messenger whose callback the caller owns.
  bool validation = false;
  const VkDebugUtilsMessengerCreateInfoEXT* messenger = nullptr;
  // With validation: also report hazards between commands that lack a barrier.
  bool synchronizationValidation = false;
};

// Brings Vulkan up and fills the context. Prints the GPU list to standard output. A device that
// cannot be created ends the program ("Could not create Vulkan device: \n" + result name).
void SetupVulkan(const VulkanSetupOptions& options);
void SetupVulkan(const std::vector<const char*>& instanceExtensions);

struct GpuCandidate {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};
// The GPU choice: with a pattern, the last GPU whose name contains it (case-sensitive, an
// empty pattern matches all); else the first discrete GPU; else GPU 0. `printed` receives the
// list text ("GPU List ...", "GPU Override to ...", "GPU:i name", "Running on:...").
int gfxChooseGpu(const std::vector<GpuCandidate>& gpus, bool hasPattern, const std::string& pattern,
                 std::string* printed);


// Debug-marker entry points, null unless VK_EXT_debug_marker was enabled.
extern PFN_vkDebugMarkerSetObjectNameEXT pfnDebugMarkerSetObjectName;
extern PFN_vkCmdDebugMarkerBeginEXT pfnCmdDebugMarkerBegin;
extern PFN_vkCmdDebugMarkerEndEXT pfnCmdDebugMarkerEnd;
// Debug-utils entry points, null unless the instance has VK_EXT_debug_utils.
extern PFN_vkSetDebugUtilsObjectNameEXT pfnSetDebugUtilsObjectName;
extern PFN_vkCmdBeginDebugUtilsLabelEXT pfnCmdBeginDebugUtilsLabel;
extern PFN_vkCmdEndDebugUtilsLabelEXT pfnCmdEndDebugUtilsLabel;

// What decides the device extensions beyond the GPU's own offer.
struct DeviceExtensionChoice {
  bool surface = false;           // the instance has VK_KHR_surface: the device may present
  bool debugUtils = false;        // names go through the instance's VK_EXT_debug_utils
  bool depthClipControl = false;  // the feature is supported and enabled
  bool memoryPriority = false;    // the feature is supported and enabled
};
// The device extensions to enable, each only when `device` offers it; the wanted ones it does
// not offer are appended to `dropped`. VK_KHR_swapchain only with a surface; VK_EXT_debug_marker
// only without debug utils.
std::vector<const char*> gfxChooseDeviceExtensions(const VulkanDevice& device, const DeviceExtensionChoice& choice,
                                                   std::vector<std::string>* dropped);

// ---- the context ----------------------------------------------------------------------------

template <typename Slot>
struct FrameRing {
  std::vector<Slot> slots;
  uint32_t current = 0;
  uint32_t count = 0;
};

// Per slot: the "TempDescriptorPool" and, when a frame needs more, further pools of the same
// size; `active` is the pool allocations currently come from.
struct DescriptorPoolSlot {
  std::vector<VkDescriptorPool> pools;
  uint32_t active = 0;
  uint32_t setsInActive = 0;  // sets taken from the active pool (some drivers never refuse)
};
inline constexpr uint32_t kFrameDescriptorPoolSets = 16384;
struct DescriptorRing : FrameRing<DescriptorPoolSlot> {};

struct CommandPoolSlot {
  VkCommandPool pool = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> buffers;  // allocated so far, reused in order after a reset
  VkFence fence = VK_NULL_HANDLE;        // signals when the slot's submissions have finished
  bool fenceSubmitted = false;
};
struct CommandRing : FrameRing<CommandPoolSlot> {
  uint32_t next = 0;   // index of the next command buffer of the current slot
  bool inUse = false;  // a command buffer was handed out and not yet submitted
};

// Host objects that recorded commands may still name (shader programs), freed with the slot.
struct DeferredRelease {
  void (*release)(void*) = nullptr;
  void* object = nullptr;
};

struct ReleaseSlot {
  std::vector<uint32_t> buffers;
  std::vector<uint32_t> textures;
  std::vector<DeferredRelease> objects;
};

struct GfxContext {
  float overestimationSize = 0;
  float overestimationGranularity = 0;
  uint64_t timestampPeriod = 0;  // whole nanoseconds per tick
  bool debugMarkers = false;  // VK_EXT_debug_marker enabled (only when debug utils is absent)
  bool markerFunctionsLoaded = false;
  VulkanDevice* device = nullptr;
  GpuMemoryAllocator* allocator = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  uint32_t queueFamily = UINT32_MAX;
  VkQueue queue = VK_NULL_HANDLE;
  VkPipelineCache pipelineCache = VK_NULL_HANDLE;  // always null
  VkDescriptorPool uiDescriptorPool = VK_NULL_HANDLE;  // the user interface's own pool
  DescriptorRing descriptorRing;
  CommandRing commandRing;
  GpuProfiler profiler;
  FrameRing<ReleaseSlot> releaseRing;
  std::unordered_set<uint32_t> uiTextures;

  // Beyond the rings:
  std::vector<VkFence> pendingFences;  // fences of timed-out waits, destroyed once signalled
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  bool validation = false;
  bool debugUtils = false;                // VK_EXT_debug_utils enabled on the instance
  bool swapchain = false;                 // VK_KHR_swapchain enabled (the instance has a surface)
  bool depthClipControl = false;          // VK_EXT_depth_clip_control enabled
  bool conservativeRasterization = false;  // VK_EXT_conservative_rasterization enabled
  bool stencilExport = false;              // VK_EXT_shader_stencil_export enabled
  bool hostQueryReset = false;
  uint64_t frameNumber = 0;  // gfxAdvanceFrame calls so far
  int commandBuffersThisFrame = 0;           // command buffers handed out since the last advance
  int commandBufferCount = 0;                // the same for the last finished frame
  uint64_t hostWaits = 0;                    // GPU waits outside the frame advance (flushes, submit-and-wait)
  std::vector<std::string> droppedFeatures;  // requested but not offered (logged once)
};

// The context; the first call after the device exists loads the naming and label entry points.
GfxContext& gfxContext();
// Whether SetupVulkan has run.
bool gfxReady();
VkDevice gfxDevice();

// ---- per-frame resources ---------------------------------------------------------------------

void gfxCreateFrameDescriptorPools(DescriptorRing& ring, uint32_t count);
void gfxCreateFrameCommandPools(CommandRing& ring, uint32_t count);
// Sets from the current slot's pools; a full pool moves on to the next one (made when needed).
// Every allocation is checked: false (after a report) when the sets cannot be had.
bool gfxAllocateFrameDescriptorSets(const VkDescriptorSetLayout* layouts, uint32_t count,
                                    VkDescriptorSet* sets);

VkCommandBuffer gfxNextCommandBuffer(CommandRing& ring);
VkCommandBuffer gfxBeginCommandBuffer(CommandRing& ring);
VkCommandBuffer gfxBeginCommandBuffer();
// End and submit, no fence.
void gfxSubmitCommandBuffer(CommandRing& ring, VkCommandBuffer cmd);
// End, submit with a fence and wait up to `timeoutNs`. A timed-out wait is reported and its
// fence kept (destroyed by a later gfxAdvanceFrame once it signals); returns the wait result.
inline constexpr uint64_t kSubmitWaitTimeoutNs = 100'000'000'000ull;
VkResult gfxSubmitCommandBufferAndWait(CommandRing& ring, VkCommandBuffer cmd,
                                       uint64_t timeoutNs = kSubmitWaitTimeoutNs);

// Moves every ring to its next slot after waiting for that slot's fence and resets its pools;
// the registered hooks then do the rest (read back GPU timing, destroy what was released there
// three advances ago, move the buffer rings).
void gfxAdvanceFrame();
// Waits for the device to be idle and advances once round the rings, so every texture, buffer
// and object released so far is destroyed now rather than with the next frames shown (work
// done without presents, as loading and the prewarm, releases into one slot). Nothing without
// a device.
void gfxReleaseQueuedNow();

// Calls release(object) once the frames now in flight have finished: at the advance that enters
// the current release slot again, as released buffers and textures are destroyed. Without the
// per-frame rings (no device) it is called at once. Null object or function: nothing.
void gfxReleaseAfterFrames(void (*release)(void*), void* object);

// When a hook runs: kFrameLeaving before the slot being left is closed with its fence (work
// still recorded is submitted here); kFrameEntered once the slot moved to is free again.
enum FrameAdvanceStage { kFrameLeaving, kFrameEntered };
using FrameAdvanceHook = void (*)(GfxContext& ctx);
// Adds a hook (subsystems register themselves, once, at start-up); returns true so a file can
// register from a static initialiser. Hooks of one stage must not depend on each other's order.
bool gfxAddFrameAdvanceHook(const char* name, FrameAdvanceStage stage, FrameAdvanceHook hook);

// ---- names and helpers ------------------------------------------------------------------------

void txtSetDebugName(uint32_t textureId, const char* name);
void gpubufferSetDebugName(uint32_t bufferId, const char* name);
// Names a Vulkan object through debug utils or the debug-marker extension, when one is enabled.
void gfxSetObjectName(uint64_t object, VkDebugReportObjectTypeEXT type, const char* name);
// Whether command labels are recorded (debug utils or debug markers enabled).
bool gfxCommandLabels();
// Opens and closes a labelled region of a command buffer; nothing without labels.
void gfxCmdBeginLabel(VkCommandBuffer cmd, const char* name, const float color[4]);
void gfxCmdEndLabel(VkCommandBuffer cmd);
