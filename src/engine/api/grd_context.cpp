// The GPU context: set-up (instance, GPU choice, device, queue, allocator, rings), command
// buffers, the frame advance, and debug names.
//
// Sections: the context record; GPU choice; set-up (the numbered steps of SetupVulkan);
// descriptor pools; command buffers; frame advance; names.
#include "engine/api/grd_context.h"

#include <cstdio>
#include <cstring>
#include <fmt/format.h>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/cmdline.h"
#include "engine/core/log.h"
#include "system/vulkan/VulkanDevice.h"
#include "system/vulkan/vk_result.h"


// These entry points stay null until gfxContext loads them once a device exists, and each stays
// null when its extension is absent. The naming and label functions below test them before every
// call, and they prefer the debug-utils set when it is loaded.
PFN_vkDebugMarkerSetObjectNameEXT pfnDebugMarkerSetObjectName = nullptr;
PFN_vkCmdDebugMarkerBeginEXT pfnCmdDebugMarkerBegin = nullptr;
PFN_vkCmdDebugMarkerEndEXT pfnCmdDebugMarkerEnd = nullptr;
PFN_vkSetDebugUtilsObjectNameEXT pfnSetDebugUtilsObjectName = nullptr;
PFN_vkCmdBeginDebugUtilsLabelEXT pfnCmdBeginDebugUtilsLabel = nullptr;
PFN_vkCmdEndDebugUtilsLabelEXT pfnCmdEndDebugUtilsLabel = nullptr;

// The context is created on first use and never deleted, so it is not torn down at exit and code
// running late in shutdown can still reach it.
static GfxContext& contextStorage() {
  static GfxContext* context = new GfxContext();  // lives for the whole run
  return *context;
}

// Returns the shared context. The first call made after a logical device is stored also resolves
// the marker and debug-utils entry points. Calls made before SetupVulkan stores the device load
// nothing and leave the flag false, so a later call tries again. SetupVulkan makes such a call
// once it has filled the context.
GfxContext& gfxContext() {
  GfxContext& c = contextStorage();
  if (!c.markerFunctionsLoaded && c.device && c.device->logicalDevice) {
    VkDevice d = c.device->logicalDevice;
    // Debug-marker functions are device-level, so they come from vkGetDeviceProcAddr. The
    // debug-utils ones belong to an instance extension and are looked up through the instance.
    if (c.debugMarkers) {
      pfnDebugMarkerSetObjectName =
          (PFN_vkDebugMarkerSetObjectNameEXT)vkGetDeviceProcAddr(d, "vkDebugMarkerSetObjectNameEXT");
      pfnCmdDebugMarkerBegin = (PFN_vkCmdDebugMarkerBeginEXT)vkGetDeviceProcAddr(d, "vkCmdDebugMarkerBeginEXT");
      pfnCmdDebugMarkerEnd = (PFN_vkCmdDebugMarkerEndEXT)vkGetDeviceProcAddr(d, "vkCmdDebugMarkerEndEXT");
    }
    if (c.debugUtils && c.instance) {
      VkInstance i = c.instance;
      pfnSetDebugUtilsObjectName =
          (PFN_vkSetDebugUtilsObjectNameEXT)vkGetInstanceProcAddr(i, "vkSetDebugUtilsObjectNameEXT");
      pfnCmdBeginDebugUtilsLabel =
          (PFN_vkCmdBeginDebugUtilsLabelEXT)vkGetInstanceProcAddr(i, "vkCmdBeginDebugUtilsLabelEXT");
      pfnCmdEndDebugUtilsLabel = (PFN_vkCmdEndDebugUtilsLabelEXT)vkGetInstanceProcAddr(i, "vkCmdEndDebugUtilsLabelEXT");
    }
    // This is set even when neither set was loaded, so the lookup runs at most once per run.
    c.markerFunctionsLoaded = true;
  }
  return c;
}

// True only once SetupVulkan has stored the device wrapper.
bool gfxReady() { return contextStorage().device != nullptr; }
// Returns VK_NULL_HANDLE before set-up, which callers can pass on without touching a null wrapper.
VkDevice gfxDevice() { return contextStorage().device ? contextStorage().device->logicalDevice : VK_NULL_HANDLE; }

// ---- GPU choice -------------------------------------------------------------------------------

int gfxChooseGpu(const std::vector<GpuCandidate>& gpus, bool hasPattern, const std::string& pattern,
                 std::string* printed) {
  std::string out = "GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\n";
  // -1 means no GPU name matched the pattern.
  int override = -1;
  for (size_t i = 0; i < gpus.size(); ++i) {
    // This is a case-sensitive substring match. When several names match, the last one wins,
    // because the loop keeps overwriting `override`. Its "GPU Override" line is printed just
    // before that GPU's own list line.
    if (hasPattern && gpus[i].name.find(pattern) != std::string::npos) {
      out += fmt::format("GPU Override to {}\n", gpus[i].name);
      override = (int)i;
    }
    out += fmt::format("GPU:{0} {1}\n", i, gpus[i].name);
  }
  int chosen = -1;
  for (size_t i = 0; i < gpus.size(); ++i) {
    // With an override only that index is taken; otherwise the first discrete GPU is. Example: for
    // [integrated, discrete] with no pattern the result is 1; with a pattern that matches only the
    // integrated name it is 0.
    bool pick = override >= 0 ? (int)i == override : gpus[i].type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    if (pick) {
      chosen = (int)i;
      out += fmt::format("Running on:{}\n", gpus[i].name);
      break;
    }
  }
  if (printed) *printed = out;
  // With no discrete GPU and no match, `chosen` stays -1 and the function falls back to index 0.
  // It returns 0 even for an empty list, so the caller must reject that case itself, as chooseGpu
  // does.
  return chosen < 0 ? 0 : chosen;
}

// ---- set-up -----------------------------------------------------------------------------------
//
// SetupVulkan runs the steps below in order; each helper is one step (or two close ones).

static bool instanceOffers(const char* name, const char* layer = nullptr) {
  // Two-call enumeration: first the count, then the filled array. A null layer lists the
  // extensions of the implementation and its implicit layers; a layer name lists only what that
  // layer provides.
  uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(layer, &n, nullptr);
  std::vector<VkExtensionProperties> exts(n);
  vkEnumerateInstanceExtensionProperties(layer, &n, exts.data());
  for (auto& e : exts)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

static bool layerOffered(const char* name) {
  uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  for (auto& l : layers)
    if (std::strcmp(l.layerName, name) == 0) return true;
  return false;
}

// A linear strcmp search. It keeps an extension from being added twice and reads back what ended
// up in a final list.
static bool listHas(const std::vector<const char*>& list, const char* name) {
  for (const char* e : list)
    if (std::strcmp(e, name) == 0) return true;
  return false;
}

namespace {

// What the instance was made with.
struct InstanceSetup {
  VkInstance instance = VK_NULL_HANDLE;
  // True only when validation was asked for and the layer was found.
  bool validation = false;
  // True when the caller's extension list includes VK_KHR_surface; it decides whether the
  // swapchain extension is requested.
  bool surface = false;
  // True when the loader or the validation layer offers the extension, in which case it is enabled
  // on the instance.
  bool debugUtils = false;
};

// Which optional device extensions the GPU offers (step 5).
struct OfferedExtensions {
  // Filled from the device's extension list. `conservative` also decides whether the rasterization
  // properties are read. `depthClip` and `memoryPriority` decide whether their feature structures
  // are queried at all.
  bool memoryBudget = false;
  bool memoryPriority = false;
  bool conservative = false;
  bool depthClip = false;
};

// The features asked for and the chain that carries them to openDevice (steps 7 and 9). The
// chain points into the record itself: fill it in place and do not copy it.
struct DeviceFeatures {
  // `core` goes to openDevice as the plain feature struct; the rest are pNext structures. Every
  // enable flag starts false through value-initialisation.
  VkPhysicalDeviceFeatures core{};
  VkPhysicalDeviceVulkan12Features e12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan13Features e13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceDepthClipControlFeaturesEXT clip{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT};
  VkPhysicalDeviceMemoryPriorityFeaturesEXT priority{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PRIORITY_FEATURES_EXT};
  // These record whether the clip and priority structures were linked into the chain. SetupVulkan
  // copies them into the extension choice.
  bool depthClipControl = false;
  bool memoryPriority = false;
  // Head of the chain e12 → e13 → (clip) → (priority), as chooseFeatures links it.
  void* chain() { return &e12; }
};

// Instance: the caller's extensions plus properties2, and with validation the layer, debug
// utils and the caller's messenger (chained, so instance creation itself is reported too).
InstanceSetup createInstance(const VulkanSetupOptions& options, GfxContext& ctx) {
  InstanceSetup out;
  // The caller's list is copied, so additions here do not change the options.
  std::vector<const char*> extensions = options.instanceExtensions;
  // Added only when offered, since instance creation fails on an extension the loader does not
  // offer.
  if (instanceOffers(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME))
    extensions.push_back(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME);
  std::vector<const char*> layers;
  const char* kValidation = "VK_LAYER_KHRONOS_validation";
  if (options.validation) {
    // A missing layer only warns; the instance is created without validation.
    if (layerOffered(kValidation)) {
      layers.push_back(kValidation);
      out.validation = true;
    } else {
      LOG_WARN("Validation was asked for but VK_LAYER_KHRONOS_validation is not installed");
    }
  }
  // Debug utils names our objects in the layer's messages and in capture tools; the loader
  // offers it, and so does the validation layer.
  out.debugUtils = instanceOffers(VK_EXT_DEBUG_UTILS_EXTENSION_NAME) ||
                   (out.validation && instanceOffers(VK_EXT_DEBUG_UTILS_EXTENSION_NAME, kValidation));
  // The listHas check keeps the name from appearing twice when the caller already passed it.
  if (out.debugUtils && !listHas(extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME))
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  out.surface = listHas(extensions, VK_KHR_SURFACE_EXTENSION_NAME);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Veltrane";
  app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  app.pEngineName = "QuillonEngine";
  app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = (uint32_t)extensions.size();
  ici.ppEnabledExtensionNames = extensions.data();
  ici.enabledLayerCount = (uint32_t)layers.size();
  ici.ppEnabledLayerNames = layers.data();
  // The messenger is used only when validation and debug utils are both on and the caller supplied
  // create info.
  const bool messenger = out.validation && out.debugUtils && options.messenger;
  VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};
  if (messenger) {
    // The caller's info is copied with its pNext cleared, so only the messenger itself joins the
    // instance chain. The same copy is reused for the lasting messenger further down.
    messengerInfo = *options.messenger;
    messengerInfo.pNext = nullptr;
    ici.pNext = &messengerInfo;
  }
  VkValidationFeatureEnableEXT syncValidation = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
  VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  // Synchronization validation is placed ahead of whatever was chained before, giving features →
  // messenger, or features alone.
  if (out.validation && options.synchronizationValidation) {
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = &syncValidation;
    features.pNext = ici.pNext;
    ici.pNext = &features;
  }
  vkWindowCheck(vkCreateInstance(&ici, nullptr, &out.instance));
  // A messenger chained into VkInstanceCreateInfo covers only instance creation and destruction.
  // This one, kept in ctx.messenger, reports everything in between.
  if (messenger) {
    auto create =
        (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(out.instance, "vkCreateDebugUtilsMessengerEXT");
    // A null entry point leaves no messenger and raises no error.
    if (create) VK_CHECK(create(out.instance, &messengerInfo, nullptr, &ctx.messenger));
  }
  return out;
}

// 2-3. The GPU list on standard output and the choice.
VkPhysicalDevice chooseGpu(VkInstance instance) {
  uint32_t gpuCount = 0;
  vkWindowCheck(vkEnumeratePhysicalDevices(instance, &gpuCount, nullptr));
  std::vector<VkPhysicalDevice> gpus(gpuCount);
  vkWindowCheck(vkEnumeratePhysicalDevices(instance, &gpuCount, gpus.data()));
  // With no GPU at all the run ends here.
  if (gpus.empty()) fatalExitVkResult("Could not create Vulkan device: \n", VK_ERROR_INITIALIZATION_FAILED);
  std::vector<GpuCandidate> candidates;
  for (VkPhysicalDevice gpu : gpus) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(gpu, &p);
    // Candidates are listed in enumeration order, so the returned index maps straight back into
    // `gpus`.
    candidates.push_back({p.deviceName, p.deviceType});
  }
  std::string listing;
  // The -gpu_name value is fetched even when the flag is absent; `hasPattern` decides whether it
  // is used.
  int chosen = gfxChooseGpu(candidates, cmdlineHasArg("-gpu_name"), cmdlineArgValue("-gpu_name"), &listing);
  std::fputs(listing.c_str(), stdout);
  std::fflush(stdout);
  return gpus[(size_t)chosen];
}

// Queue family: the first with graphics.
uint32_t firstGraphicsFamily(const VulkanDevice& device) {
  // Returns the first family, in property-list order, with the graphics bit, or UINT32_MAX when
  // none has it.
  for (uint32_t i = 0; i < device.queueFamilyProperties.size(); ++i)
    if (device.queueFamilyProperties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) return i;
  return UINT32_MAX;
}

// Optional extensions the GPU offers.
OfferedExtensions readOfferedExtensions(const VulkanDevice& device) {
  OfferedExtensions o;
  o.memoryBudget = device.offersExtension(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
  o.memoryPriority = device.offersExtension(VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME);
  o.conservative = device.offersExtension(VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME);
  o.depthClip = device.offersExtension(VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);
  return o;
}

// Conservative-rasterization properties.
void readConservativeProperties(VkPhysicalDevice physical, GfxContext& ctx) {
  VkPhysicalDeviceConservativeRasterizationPropertiesEXT cons{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONSERVATIVE_RASTERIZATION_PROPERTIES_EXT};
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  // Chaining the extension struct into VkPhysicalDeviceProperties2 lets one query fill both. This
  // runs only when the extension is offered.
  p2.pNext = &cons;
  vkGetPhysicalDeviceProperties2(physical, &p2);
  ctx.overestimationSize = cons.primitiveOverestimationSize;
  ctx.overestimationGranularity = cons.extraPrimitiveOverestimationSizeGranularity;
}

// 7 and 9. Features: each requested only when supported; the rest goes to `dropped`.
void chooseFeatures(VkPhysicalDevice physical, const OfferedExtensions& offered, DeviceFeatures& f,
                    std::vector<std::string>& dropped) {
  // This is the chain that receives what the GPU supports; it is separate from the chain that will
  // enable features.
  VkPhysicalDeviceVulkan11Features s11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  VkPhysicalDeviceVulkan12Features s12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan13Features s13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceDepthClipControlFeaturesEXT sClip{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT};
  VkPhysicalDeviceMemoryPriorityFeaturesEXT sPrio{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PRIORITY_FEATURES_EXT};
  s11.pNext = &s12;
  s12.pNext = &s13;
  void** tail = &s13.pNext;
  // The tail pointer appends each optional structure only when the GPU offers its extension. That
  // keeps the query chain to structures the device knows.
  if (offered.depthClip) { *tail = &sClip; tail = &sClip.pNext; }
  if (offered.memoryPriority) { *tail = &sPrio; tail = &sPrio.pNext; }
  VkPhysicalDeviceFeatures2 supported{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  supported.pNext = &s11;
  vkGetPhysicalDeviceFeatures2(physical, &supported);

  // Sets an enable flag only when the matching feature is supported; otherwise it records the
  // feature's name for the warning.
  auto want = [&](VkBool32 offeredFeature, VkBool32& enable, const char* name) {
    if (offeredFeature) enable = VK_TRUE;
    else dropped.push_back(name);
  };
  const VkPhysicalDeviceFeatures& sc = supported.features;
  VkPhysicalDeviceFeatures& core = f.core;
  want(sc.independentBlend, core.independentBlend, "independentBlend");
  want(sc.geometryShader, core.geometryShader, "geometryShader");
  want(sc.depthClamp, core.depthClamp, "depthClamp");
  want(sc.vertexPipelineStoresAndAtomics, core.vertexPipelineStoresAndAtomics, "vertexPipelineStoresAndAtomics");
  want(sc.fragmentStoresAndAtomics, core.fragmentStoresAndAtomics, "fragmentStoresAndAtomics");
  want(sc.shaderInt64, core.shaderInt64, "shaderInt64");
  want(sc.shaderInt16, core.shaderInt16, "shaderInt16");

  VkPhysicalDeviceVulkan12Features& e12 = f.e12;
  // Vulkan 1.3 features go into f.e13 and Vulkan 1.2 features into f.e12, matching the structures
  // that are chained.
  want(s13.dynamicRendering, f.e13.dynamicRendering, "dynamicRendering");
  want(s13.synchronization2, f.e13.synchronization2, "synchronization2");
  want(s12.shaderFloat16, e12.shaderFloat16, "shaderFloat16");
  want(s12.shaderInt8, e12.shaderInt8, "shaderInt8");
  want(s12.hostQueryReset, e12.hostQueryReset, "hostQueryReset");
  want(s12.descriptorIndexing, e12.descriptorIndexing, "descriptorIndexing");
  want(s12.shaderSampledImageArrayNonUniformIndexing, e12.shaderSampledImageArrayNonUniformIndexing,
       "shaderSampledImageArrayNonUniformIndexing");
  want(s12.descriptorBindingPartiallyBound, e12.descriptorBindingPartiallyBound, "descriptorBindingPartiallyBound");
  want(s12.descriptorBindingVariableDescriptorCount, e12.descriptorBindingVariableDescriptorCount,
       "descriptorBindingVariableDescriptorCount");
  want(s12.runtimeDescriptorArray, e12.runtimeDescriptorArray, "runtimeDescriptorArray");
  want(s12.bufferDeviceAddress, e12.bufferDeviceAddress, "bufferDeviceAddress");
  // The enable chain is rebuilt from e12 onwards, and the optional structures are appended through
  // `tail`.
  e12.pNext = &f.e13;
  tail = &f.e13.pNext;
  // Depth clip control needs both the extension and the feature; if either is missing, it is
  // reported as dropped.
  f.depthClipControl = offered.depthClip && sClip.depthClipControl;
  if (f.depthClipControl) {
    f.clip.depthClipControl = VK_TRUE;
    *tail = &f.clip;
    tail = &f.clip.pNext;
  } else {
    dropped.push_back("depthClipControl");
  }
  // Unlike depth clip, a missing memory priority is not added to `dropped`.
  f.memoryPriority = offered.memoryPriority && sPrio.memoryPriority;
  if (f.memoryPriority) {
    f.priority.memoryPriority = VK_TRUE;
    *tail = &f.priority;
    tail = &f.priority.pNext;
  }
}

// The user interface's descriptor pool.
void createUiDescriptorPool(VkDevice device, GfxContext& ctx) {
  // One size for each descriptor type value 0 to 10, at 1000 descriptors each, with up to 11000
  // sets. The free bit lets single sets be returned without resetting the pool.
  VkDescriptorPoolSize sizes[11];
  for (int t = 0; t < 11; ++t) sizes[t] = {(VkDescriptorType)t, 1000};
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = 11000;
  info.poolSizeCount = 11;
  info.pPoolSizes = sizes;
  vkWindowCheck(vkCreateDescriptorPool(device, &info, nullptr, &ctx.uiDescriptorPool));
}

// The per-frame rings.
void createFrameRings(GfxContext& ctx) {
  // Every ring gets the same slot count, so the rings advance in step in gfxAdvanceFrame.
  const uint32_t n = kFramesInFlight;
  gfxCreateFrameDescriptorPools(ctx.descriptorRing, n);
  gfxCreateFrameCommandPools(ctx.commandRing, n);
  GpuProfilerCreatePools(ctx.profiler, n);
  ctx.releaseRing.count = n;
  ctx.releaseRing.current = 0;
  // The release ring starts at slot 0 with an empty list in every slot.
  ctx.releaseRing.slots.assign(n, ReleaseSlot{});
  gpubufferInitFrameRings();
}

}  // namespace

// Extensions requested, each only when offered.
std::vector<const char*> gfxChooseDeviceExtensions(const VulkanDevice& device, const DeviceExtensionChoice& choice,
                                                   std::vector<std::string>* dropped) {
  std::vector<const char*> out;
  // Appends the name when offered; otherwise it names it in `dropped`, when a list was given.
  auto request = [&](const char* name) {
    if (device.offersExtension(name)) out.push_back(name);
    else if (dropped) dropped->push_back(name);
  };
  request(VK_KHR_SHADER_NON_SEMANTIC_INFO_EXTENSION_NAME);
  request(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
  // Debug utils on the instance does the markers' work; the device extension only without it.
  if (!choice.debugUtils && device.offersExtension(VK_EXT_DEBUG_MARKER_EXTENSION_NAME))
    out.push_back(VK_EXT_DEBUG_MARKER_EXTENSION_NAME);
  request(VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME);
  request(VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME);
  request(VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME);
  // The swapchain needs VK_KHR_surface on the instance: a headless device goes without it.
  if (choice.surface) request(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  // No second offer check is needed, because chooseFeatures sets these flags only when the GPU
  // offers the extension.
  if (choice.depthClipControl) out.push_back(VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);
  if (choice.memoryPriority) out.push_back(VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME);
  // Memory budget is optional and is not reported when missing.
  if (device.offersExtension(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME)) out.push_back(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
  return out;
}

void SetupVulkan(const std::vector<const char*>& instanceExtensions) {
  // This overload uses default options with only the instance extensions set.
  VulkanSetupOptions options;
  options.instanceExtensions = instanceExtensions;
  SetupVulkan(options);
}

void SetupVulkan(const VulkanSetupOptions& options) {
  GfxContext& ctx = contextStorage();
  // A second call only warns and keeps the existing context.
  if (ctx.device) {
    LOG_WARN("Vulkan is already set up");
    return;
  }
  const InstanceSetup instance = createInstance(options, ctx);  // 1. Instance
  ctx.validation = instance.validation;
  const VkPhysicalDevice physical = chooseGpu(instance.instance);  // 2-3. The GPU

  // The device wrapper (read early: the choices below need its lists).
  VulkanDevice* device = new VulkanDevice(physical);
  ctx.timestampPeriod = (uint64_t)device->properties.limits.timestampPeriod;
  const uint32_t family = firstGraphicsFamily(*device);                 // 4. Queue family
  const OfferedExtensions offered = readOfferedExtensions(*device);     // 5. Optional extensions
  if (offered.conservative) readConservativeProperties(physical, ctx);  // 6. Conservative-rasterization properties
  std::vector<std::string> dropped;
  DeviceFeatures features;
  chooseFeatures(physical, offered, features, dropped);  // 7, 9. Features, and those not offered

  DeviceExtensionChoice choice;  // 10. Extensions requested
  choice.surface = instance.surface;
  choice.debugUtils = instance.debugUtils;
  choice.depthClipControl = features.depthClipControl;
  choice.memoryPriority = features.memoryPriority;
  // `dropped` now holds both missing features and missing extensions, and all of them go into a
  // single warning.
  const std::vector<const char*> deviceExtensions = gfxChooseDeviceExtensions(*device, choice, &dropped);
  // Markers are on only when gfxChooseDeviceExtensions picked them, which happens only without
  // instance debug utils.
  const bool debugMarker = listHas(deviceExtensions, VK_EXT_DEBUG_MARKER_EXTENSION_NAME);
  if (debugMarker) LOG_INFO_AS("SetupVulkan", "Enabling VK_EXT_DEBUG_MARKER_EXTENSION_NAME");
  if (!dropped.empty()) {
    std::string list;
    // Joins the names with ", ", with no separator before the first.
    for (auto& d : dropped) list += (list.empty() ? "" : ", ") + d;
    LOG_WARN_AS("SetupVulkan", "Not offered by this GPU, going on without: %s", list.c_str());
  }
  ctx.droppedFeatures = dropped;

  // The device.
  VkResult result = device->openDevice(features.core, deviceExtensions, features.chain());
  // Device creation failure ends the run with the result code.
  if (result != VK_SUCCESS) fatalExitVkResult("Could not create Vulkan device: \n", result);

  // The queue.
  VkQueue queue = VK_NULL_HANDLE;
  // Takes queue 0 of the graphics family chosen earlier.
  vkGetDeviceQueue(device->logicalDevice, family, 0, &queue);

  createUiDescriptorPool(device->logicalDevice, ctx);  // 13. The UI descriptor pool

  // Memory allocator (our own; the budget extension is enabled for tools when offered).
  auto* allocator = new GpuMemoryAllocator();
  allocator->init(physical, device->logicalDevice);

  // The context, then its rings.
  ctx.queue = queue;
  ctx.queueFamily = family;
  // No pipeline cache is used.
  ctx.pipelineCache = VK_NULL_HANDLE;
  ctx.allocator = allocator;
  ctx.instance = instance.instance;
  ctx.physicalDevice = physical;
  // Storing the device makes gfxReady true and lets gfxContext load entry points. The fields
  // gfxContext reads (instance, debugMarkers, debugUtils) are all stored before the call further
  // down.
  ctx.device = device;
  ctx.debugMarkers = debugMarker;
  ctx.debugUtils = instance.debugUtils;
  ctx.swapchain = listHas(deviceExtensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  ctx.depthClipControl = features.depthClipControl;
  ctx.conservativeRasterization = offered.conservative;
  ctx.stencilExport = listHas(deviceExtensions, VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME);
  ctx.hostQueryReset = features.e12.hostQueryReset;
  gfxContext();  // loads the naming and label entry points
  // This must come last. The pools read the queue family and device through gfxContext and
  // gfxDevice, and they name themselves through the entry points just loaded.
  createFrameRings(ctx);
}

// ---- descriptor pools -------------------------------------------------------------------------

static VkDescriptorPool createFramePool() {
  // There is no free bit here, so sets leave these pools only when gfxAdvanceFrame resets the
  // whole pool.
  VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16384},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 65536},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16384},
      {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 16384},
  };
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  info.maxSets = kFrameDescriptorPoolSets;
  info.poolSizeCount = 4;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VK_CHECK(vkCreateDescriptorPool(gfxDevice(), &info, nullptr, &pool));
  // The pool is named only when creation produced a handle; a null pool is returned to the caller.
  if (pool) gfxSetObjectName((uint64_t)pool, VK_DEBUG_REPORT_OBJECT_TYPE_DESCRIPTOR_POOL_EXT, "TempDescriptorPool");
  return pool;
}

// Each slot starts with one pool. Allocation adds more on demand, and they stay in the slot for
// later rounds.
void gfxCreateFrameDescriptorPools(DescriptorRing& ring, uint32_t count) {
  ring.slots.assign(count, DescriptorPoolSlot{});
  ring.count = count;
  ring.current = 0;
  for (auto& slot : ring.slots) slot.pools.push_back(createFramePool());
}

bool gfxAllocateFrameDescriptorSets(const VkDescriptorSetLayout* layouts, uint32_t count, VkDescriptorSet* sets) {
  // A count of 0 succeeds without touching any pool.
  if (count == 0) return true;
  GfxContext& ctx = gfxContext();
  // Sets come only from the current slot, whose pools are reset when gfxAdvanceFrame enters that
  // slot again.
  DescriptorPoolSlot& slot = ctx.descriptorRing.slots[ctx.descriptorRing.current];
  for (;;) {
    // `active` indexes the slot's pools. Past the end, a new pool is appended; if creating it
    // fails, the call returns false without writing `sets`.
    if (slot.active >= slot.pools.size()) {
      VkDescriptorPool pool = createFramePool();
      if (!pool) return false;
      slot.pools.push_back(pool);
      LOG_WARN("Frame slot %u needs more descriptors; now %u pools", ctx.descriptorRing.current,
               (unsigned)slot.pools.size());
    }
    // `setsInActive` counts the sets taken from the active pool, and a request that would pass the
    // pool's set limit moves on first. Example: with limit L, L-1 sets used and count 2, the call
    // switches to the next pool and that pool's count restarts at 0.
    if (slot.setsInActive + count > kFrameDescriptorPoolSets) {
      ++slot.active;
      slot.setsInActive = 0;
      continue;
    }
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = slot.pools[slot.active];
    info.descriptorSetCount = count;
    info.pSetLayouts = layouts;
    VkResult r = vkAllocateDescriptorSets(gfxDevice(), &info, sets);
    if (r == VK_SUCCESS) {
      slot.setsInActive += count;
      return true;
    }
    // Running out of pool memory on a pool that already holds sets moves on to the next pool, the
    // same way the set limit does.
    if (r == VK_ERROR_OUT_OF_POOL_MEMORY || r == VK_ERROR_FRAGMENTED_POOL) {
      if (slot.setsInActive == 0) {
        VK_CHECK(r);  // too big for an empty pool: more pools would not help
        for (uint32_t i = 0; i < count; ++i) sets[i] = VK_NULL_HANDLE;
        return false;
      }
      ++slot.active;
      slot.setsInActive = 0;
      continue;
    }
    // Any other error is reported, and every output handle is nulled.
    VK_CHECK(r);
    for (uint32_t i = 0; i < count; ++i) sets[i] = VK_NULL_HANDLE;
    return false;
  }
}

// ---- command buffers --------------------------------------------------------------------------

void gfxCreateFrameCommandPools(CommandRing& ring, uint32_t count) {
  ring.slots.assign(count, CommandPoolSlot{});
  ring.count = count;
  ring.current = 0;
  // `next` counts the buffers handed out since the slot was entered; `inUse` marks a buffer
  // between begin and submit.
  ring.next = 0;
  ring.inUse = false;
  GfxContext& ctx = gfxContext();
  for (uint32_t i = 0; i < count; ++i) {
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    info.queueFamilyIndex = ctx.queueFamily;
    // Transient pools with the reset bit suit buffers that are recorded once per round and freed
    // together by the pool reset.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    VK_CHECK(vkCreateCommandPool(gfxDevice(), &info, nullptr, &ring.slots[i].pool));
    gfxSetObjectName((uint64_t)ring.slots[i].pool, VK_DEBUG_REPORT_OBJECT_TYPE_COMMAND_POOL_EXT,
                     fmt::format("CommandPool:{0}", i).c_str());
    // The fence is created unsignalled. `fenceSubmitted` stays false until the first frame
    // advance, so nothing waits on it before then.
    VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VK_CHECK(vkCreateFence(gfxDevice(), &fence, nullptr, &ring.slots[i].fence));
  }
}

// Reuses the slot's buffers in order and allocates a new one only when all are taken. Example: if
// a slot holds two buffers, a third request allocates one named "Idx 2".
VkCommandBuffer gfxNextCommandBuffer(CommandRing& ring) {
  CommandPoolSlot& slot = ring.slots[ring.current];
  if (ring.next >= slot.buffers.size()) {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = slot.pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VK_CHECK(vkAllocateCommandBuffers(gfxDevice(), &info, &cmd));
    slot.buffers.push_back(cmd);
    gfxSetObjectName((uint64_t)cmd, VK_DEBUG_REPORT_OBJECT_TYPE_COMMAND_BUFFER_EXT,
                     fmt::format("CommandBuffer:Frame {0}:Idx {1}", ring.current, slot.buffers.size() - 1).c_str());
  }
  ring.inUse = true;
  // This counter is moved into commandBufferCount and cleared at each frame advance.
  ++gfxContext().commandBuffersThisFrame;
  return slot.buffers[ring.next++];
}

VkCommandBuffer gfxBeginCommandBuffer(CommandRing& ring) {
  VkCommandBuffer cmd = gfxNextCommandBuffer(ring);
  VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // One-time submit fits these buffers: each is recorded once per round, then reset along with its
  // pool.
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VK_CHECK(vkBeginCommandBuffer(cmd, &info));
  return cmd;
}

VkCommandBuffer gfxBeginCommandBuffer() { return gfxBeginCommandBuffer(gfxContext().commandRing); }

// No fence is attached. The slot's fence, submitted at frame advance, signals only after all
// earlier submissions finish, so it covers this buffer.
void gfxSubmitCommandBuffer(CommandRing& ring, VkCommandBuffer cmd) {
  VK_CHECK(vkEndCommandBuffer(cmd));
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  VK_CHECK(vkQueueSubmit(gfxContext().queue, 1, &submit, VK_NULL_HANDLE));
  ring.inUse = false;
}

// Uses its own temporary fence to block until this one buffer finishes, for at most `timeoutNs`,
// and returns the submit or wait result.
VkResult gfxSubmitCommandBufferAndWait(CommandRing& ring, VkCommandBuffer cmd, uint64_t timeoutNs) {
  GfxContext& ctx = gfxContext();
  VK_CHECK(vkEndCommandBuffer(cmd));
  VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence = VK_NULL_HANDLE;
  VK_CHECK(vkCreateFence(gfxDevice(), &fenceInfo, nullptr, &fence));
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  VkResult r = VK_CHECK(vkQueueSubmit(ctx.queue, 1, &submit, fence));
  ring.inUse = false;
  // A failed submit never used the fence, so it is destroyed at once.
  if (r != VK_SUCCESS) {
    vkDestroyFence(gfxDevice(), fence, nullptr);
    return r;
  }
  // Counts how many times the CPU blocked on the GPU.
  ++ctx.hostWaits;
  r = vkWaitForFences(gfxDevice(), 1, &fence, VK_TRUE, timeoutNs);
  if (r == VK_SUCCESS) {
    vkDestroyFence(gfxDevice(), fence, nullptr);
  } else {
    // The GPU may still be using the fence: keep it until it signals.
    LOG_ERROR("Waiting for a submitted command buffer failed after %.3f s: %s; the fence is kept until it signals",
              (double)timeoutNs * 1e-9, vkResultToString(r));
    // destroySignalledPendingFences frees the fence at a later frame advance once it reads as
    // signalled.
    ctx.pendingFences.push_back(fence);
  }
  return r;
}

// ---- frame advance ----------------------------------------------------------------------------

static void destroySignalledPendingFences(GfxContext& ctx) {
  auto& fences = ctx.pendingFences;
  // Erases in place; the index moves on only past a kept fence. Example: [a signalled, b pending]
  // erases a, b shifts to index 0, is checked and kept.
  for (size_t i = 0; i < fences.size();) {
    if (vkGetFenceStatus(gfxDevice(), fences[i]) == VK_SUCCESS) {
      vkDestroyFence(gfxDevice(), fences[i], nullptr);
      fences.erase(fences.begin() + (long)i);
    } else {
      ++i;
    }
  }
}

namespace {
struct FrameAdvanceEntry {
  // `name` only labels the entry; it plays no part in matching or ordering.
  const char* name;
  FrameAdvanceStage stage;
  FrameAdvanceHook hook;
};
std::vector<FrameAdvanceEntry>& frameAdvanceHooks() {
  // Construct-on-first-use, so hooks registered by static initialisers in any source file find the
  // list ready.
  static auto* hooks = new std::vector<FrameAdvanceEntry>();  // filled before main, kept for the run
  return *hooks;
}
void runFrameAdvanceHooks(FrameAdvanceStage stage, GfxContext& ctx) {
  // Runs the hooks of one stage in the order they were registered.
  for (const FrameAdvanceEntry& e : frameAdvanceHooks())
    if (e.stage == stage) e.hook(ctx);
}
}  // namespace

bool gfxAddFrameAdvanceHook(const char* name, FrameAdvanceStage stage, FrameAdvanceHook hook) {
  // The same hook at the same stage is stored once, whatever its name. The constant true lets a
  // registration initialise a static, as kObjectsFrameHook does.
  for (const FrameAdvanceEntry& e : frameAdvanceHooks())
    if (e.hook == hook && e.stage == stage) return true;
  frameAdvanceHooks().push_back({name, stage, hook});
  return true;
}

void gfxAdvanceFrame() {
  GfxContext& ctx = gfxContext();
  // Does nothing before set-up.
  if (!ctx.device) return;
  CommandRing& cr = ctx.commandRing;
  const uint32_t n = cr.count;

  // Work still being recorded belongs to the slot being left: its owners submit it here, so that
  // the slot's fence covers it before the slot's pool is reset three advances from now.
  runFrameAdvanceHooks(kFrameLeaving, ctx);
  // The buffer count of the frame just left, kept for reading after the counter restarts.
  ctx.commandBufferCount = ctx.commandBuffersThisFrame;
  ctx.commandBuffersThisFrame = 0;
  // The fence of the slot being left signals once everything submitted so far has finished.
  {
    CommandPoolSlot& leaving = cr.slots[cr.current];
    if (!leaving.fenceSubmitted) {
      // A submit with no batches and a fence makes the fence signal once all work submitted before
      // it completes. The flag stops a fence that is already pending from being submitted again.
      VK_CHECK(vkQueueSubmit(ctx.queue, 0, nullptr, leaving.fence));
      leaving.fenceSubmitted = true;
    }
  }
  // The slot we move to was last used three advances ago: wait until its work is done.
  const uint32_t next = (cr.current + 1) % n;
  {
    CommandPoolSlot& coming = cr.slots[next];
    if (coming.fenceSubmitted) {
      VkResult r;
      // Waits in timeout slices, logging each one, and never gives up on a timeout; other results
      // go to VK_CHECK.
      while ((r = vkWaitForFences(gfxDevice(), 1, &coming.fence, VK_TRUE, kSubmitWaitTimeoutNs)) == VK_TIMEOUT)
        LOG_ERROR("Frame slot %u is still busy after %.0f s; waiting on", next, kSubmitWaitTimeoutNs * 1e-9);
      VK_CHECK(r);
      // Reset so the fence can be submitted again when this slot is next left.
      VK_CHECK(vkResetFences(gfxDevice(), 1, &coming.fence));
      coming.fenceSubmitted = false;
    }
  }

  // Descriptor ring.
  DescriptorRing& dr = ctx.descriptorRing;
  // The descriptor ring starts at 0 and moves once per call, like the command ring. Its pools are
  // therefore reset only after the wait above has shown that the slot's earlier work is done.
  dr.current = (dr.current + 1) % dr.count;
  for (VkDescriptorPool pool : dr.slots[dr.current].pools) VK_CHECK(vkResetDescriptorPool(gfxDevice(), pool, 0));
  // Allocation restarts at the slot's first pool with an empty count.
  dr.slots[dr.current].active = 0;
  dr.slots[dr.current].setsInActive = 0;

  // Command ring.
  cr.current = next;
  cr.next = 0;
  // The reset returns every buffer to its initial state. They stay in slot.buffers and are handed
  // out again from index 0.
  VK_CHECK(vkResetCommandPool(gfxDevice(), cr.slots[cr.current].pool, 0));

  // Release ring: the slot released into three advances ago; its owners destroy what it lists.
  auto& rr = ctx.releaseRing;
  // The kFrameEntered hook then drains the slot that is now current.
  rr.current = (rr.current + 1) % rr.count;

  // GPU timing, deferred releases, the buffer rings and the frame's UI textures.
  runFrameAdvanceHooks(kFrameEntered, ctx);

  // Fences kept after failed waits are checked once per advance.
  destroySignalledPendingFences(ctx);
  ++ctx.frameNumber;
}

// Waits for the device to go idle, then advances once per release slot. Every slot of each ring is
// entered once, so every release queued before the call runs. The frame number and the hooks
// advance with it.
void gfxReleaseQueuedNow() {
  if (!gfxReady()) return;
  const uint32_t rounds = gfxContext().releaseRing.count;
  // With no rings yet, nothing can be queued and nothing is done.
  if (!rounds) return;
  VK_CHECK(vkDeviceWaitIdle(gfxDevice()));
  for (uint32_t i = 0; i < rounds; ++i) gfxAdvanceFrame();
}

// Queues the release into the current slot; it runs when the ring returns to that slot. Example:
// with 3 slots and the ring at 1, it runs on the third advance (1→2→0→1).
void gfxReleaseAfterFrames(void (*release)(void*), void* object) {
  // A null function or object is ignored.
  if (!release || !object) return;
  GfxContext& ctx = gfxContext();
  // Before the rings exist the object is released at once.
  if (!ctx.releaseRing.count) {
    release(object);
    return;
  }
  ctx.releaseRing.slots[ctx.releaseRing.current].objects.push_back({release, object});
}

// At each frame advance: the objects released into the slot now entered are freed. A release
// may queue another one; that one goes into the same slot's fresh list and waits a full round.
static void releaseObjectsWithTheFrame(GfxContext& ctx) {
  std::vector<DeferredRelease> due;
  due.swap(ctx.releaseRing.slots[ctx.releaseRing.current].objects);
  for (const DeferredRelease& r : due) r.release(r.object);
}
[[maybe_unused]] static const bool kObjectsFrameHook =
    gfxAddFrameAdvanceHook("objects", kFrameEntered, releaseObjectsWithTheFrame);

// ---- names ------------------------------------------------------------------------------------

// The debug-report object types of the core objects have the same values as VkObjectType.
static VkObjectType objectTypeOf(VkDebugReportObjectTypeEXT type) {
  // These asserts pin the equal values on which the direct cast below relies.
  static_assert((int)VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_EXT == (int)VK_OBJECT_TYPE_IMAGE);
  static_assert((int)VK_DEBUG_REPORT_OBJECT_TYPE_COMMAND_POOL_EXT == (int)VK_OBJECT_TYPE_COMMAND_POOL);
  // Values from 0 up to the command-pool type are cast straight across. Only the two types below
  // are mapped beyond that range; any other becomes VK_OBJECT_TYPE_UNKNOWN.
  if ((int)type >= 0 && (int)type <= (int)VK_DEBUG_REPORT_OBJECT_TYPE_COMMAND_POOL_EXT) return (VkObjectType)type;
  switch (type) {
    case VK_DEBUG_REPORT_OBJECT_TYPE_SAMPLER_YCBCR_CONVERSION_EXT: return VK_OBJECT_TYPE_SAMPLER_YCBCR_CONVERSION;
    case VK_DEBUG_REPORT_OBJECT_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_EXT: return VK_OBJECT_TYPE_DESCRIPTOR_UPDATE_TEMPLATE;
    default: return VK_OBJECT_TYPE_UNKNOWN;
  }
}

void gfxSetObjectName(uint64_t object, VkDebugReportObjectTypeEXT type, const char* name) {
  // A null handle or name does nothing.
  if (!object || !name) return;
  if (pfnSetDebugUtilsObjectName) {
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = objectTypeOf(type);
    info.objectHandle = object;
    info.pObjectName = name;
    // Unknown types are not named through debug utils. The debug-marker path takes the report type
    // as it is.
    if (info.objectType != VK_OBJECT_TYPE_UNKNOWN) pfnSetDebugUtilsObjectName(gfxDevice(), &info);
  } else if (pfnDebugMarkerSetObjectName) {
    VkDebugMarkerObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_MARKER_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.object = object;
    info.pObjectName = name;
    pfnDebugMarkerSetObjectName(gfxDevice(), &info);
  }
}

bool gfxCommandLabels() {
  // Makes sure the entry points have been loaded before they are tested.
  gfxContext();
  return (pfnCmdBeginDebugUtilsLabel && pfnCmdEndDebugUtilsLabel) || (pfnCmdDebugMarkerBegin && pfnCmdDebugMarkerEnd);
}

// `color` must point to four floats. A null buffer is ignored, and without either extension
// nothing is recorded.
void gfxCmdBeginLabel(VkCommandBuffer cmd, const char* name, const float color[4]) {
  if (!cmd) return;
  if (pfnCmdBeginDebugUtilsLabel) {
    VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    label.pLabelName = name;
    for (int i = 0; i < 4; ++i) label.color[i] = color[i];
    pfnCmdBeginDebugUtilsLabel(cmd, &label);
  } else if (pfnCmdDebugMarkerBegin) {
    VkDebugMarkerMarkerInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_MARKER_MARKER_INFO_EXT};
    info.pMarkerName = name;
    for (int i = 0; i < 4; ++i) info.color[i] = color[i];
    pfnCmdDebugMarkerBegin(cmd, &info);
  }
}

void gfxCmdEndLabel(VkCommandBuffer cmd) {
  if (!cmd) return;
  // Checks the extensions in the same order as gfxCmdBeginLabel does.
  if (pfnCmdEndDebugUtilsLabel) pfnCmdEndDebugUtilsLabel(cmd);
  else if (pfnCmdDebugMarkerEnd) pfnCmdDebugMarkerEnd(cmd);
}

void txtSetDebugName(uint32_t textureId, const char* name) {
  // An unknown texture id does nothing.
  TextureGpuRecord* record = txtTableFind(textureId);
  if (!record) return;
  record->name = name;
  // The name goes onto the record's image handle.
  gfxSetObjectName((uint64_t)record->image, VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_EXT, name);
}

void gpubufferSetDebugName(uint32_t bufferId, const char* name) {
  // An unknown buffer id does nothing; otherwise the name goes onto the buffer handle.
  GpuBufferInfo* info = gpubufferFind(bufferId);
  if (!info) return;
  gfxSetObjectName((uint64_t)info->buffer, VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT, name);
}
