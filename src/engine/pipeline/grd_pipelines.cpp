// Pipeline keys, the pipeline cache, layouts from reflection, pipelines.
//
// Sections: keys; shader modules and stages; layouts; pipelines; the begins' lookups;
// descriptor sets.
#include "engine/pipeline/grd_pipelines.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <fmt/format.h>
#include <spirv_cross/spirv_cross.hpp>
#include <string>
#include <vector>

#include "engine/api/format_info.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_rendering.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"
#include "system/vulkan/VulkanDevice.h"
#include "system/vulkan/vk_result.h"

namespace {

// ---- keys -------------------------------------------------------------------------------------

struct Fnv1 {
  // Running hash value; callers seed it with kFnvOffsetBasis or with an earlier hash, so that
  // several inputs chain into one key.
  uint64_t h;
  // Mixes in FNV-1 order: multiply first, then xor. The whole 64-bit value of b is xored, so
  // callers pass values already reduced to what they want hashed.
  void byte(uint64_t b) {
    h *= kFnvPrime;
    h ^= b;
  }
  // Feeds the value one byte at a time, lowest byte first, so the hash depends only on the value
  // and not on the host's byte order.
  void le64(uint64_t v) {
    for (int i = 0; i < 8; ++i) byte((v >> (8 * i)) & 0xff);
  }
};

// The stage slots in key and layout order.
struct StageSlot {
  // Borrowed from the program's owning pointer and valid only while the program keeps that stage.
  const ShaderStage* stage;
  // Descriptor set number this stage's bindings go into; vertex and compute both use set 0.
  int set;
  VkShaderStageFlagBits flag;
};

// Order is fragment, vertex, geometry, compute, each only if present. A graphics program gives
// fragment in set 1 and vertex in set 0, plus geometry in set 2 when it has one.
std::vector<StageSlot> layoutStages(const ShaderProgram& p) {
  std::vector<StageSlot> out;
  if (p.fragment) out.push_back({p.fragment.get(), 1, VK_SHADER_STAGE_FRAGMENT_BIT});
  if (p.vertex) out.push_back({p.vertex.get(), 0, VK_SHADER_STAGE_VERTEX_BIT});
  if (p.geometry) out.push_back({p.geometry.get(), 2, VK_SHADER_STAGE_GEOMETRY_BIT});
  if (p.compute) out.push_back({p.compute.get(), 0, VK_SHADER_STAGE_COMPUTE_BIT});
  return out;
}

// A null texture gives VK_FORMAT_UNDEFINED. Otherwise a nonzero format in the texture's GPU table
// record wins over the format derived from its type.
uint32_t formatOf(const TextureDesc* t) {
  if (!t) return VK_FORMAT_UNDEFINED;
  const TextureGpuRecord* r = txtTableFind(t->id);
  return r && r->format ? r->format : txtFormatToVkFormat(t->type);
}

// ---- shader modules and stages ----------------------------------------------------------------

// Modules live to the end of the program; stages built from equal text share an identifier and
// words, so one module serves every pipeline of that identifier.
std::unordered_map<int32_t, VkShaderModule>& moduleCache() {
  // Keyed by the stage identifier, not by the words. Nothing here destroys the modules.
  static std::unordered_map<int32_t, VkShaderModule> modules;
  return modules;
}

// The cache is checked before the words are looked at, so once a module exists for an identifier,
// later stages with that identifier reuse it unchanged.
VkShaderModule moduleFor(const ShaderStage& stage) {
  auto it = moduleCache().find(stage.identifier);
  if (it != moduleCache().end()) return it->second;
  const std::vector<uint32_t>& words = stage.output.words;
  // A stage without compiled words yields no module and nothing is cached, so each later call
  // tries again.
  if (words.empty()) return VK_NULL_HANDLE;
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = words.size() * sizeof(uint32_t);
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  // On failure nothing is cached, so the next pipeline of this identifier retries creation.
  if (VK_CHECK(vkCreateShaderModule(gfxDevice(), &info, nullptr, &module)) != VK_SUCCESS) return VK_NULL_HANDLE;
  gfxSetObjectName((uint64_t)module, VK_DEBUG_REPORT_OBJECT_TYPE_SHADER_MODULE_EXT, stage.path.c_str());
  moduleCache()[stage.identifier] = module;
  return module;
}

// Stage descriptions: compute alone; else vertex, [geometry,] fragment. Empty when a module is
// missing.
std::vector<VkPipelineShaderStageCreateInfo> vk_build_shader_stages(const ShaderProgram& p) {
  std::vector<std::pair<const ShaderStage*, VkShaderStageFlagBits>> list;
  // A compute stage makes this a compute list even if graphics stages are also present.
  if (p.compute) {
    list.push_back({p.compute.get(), VK_SHADER_STAGE_COMPUTE_BIT});
  } else {
    list.push_back({p.vertex.get(), VK_SHADER_STAGE_VERTEX_BIT});
    if (p.geometry) list.push_back({p.geometry.get(), VK_SHADER_STAGE_GEOMETRY_BIT});
    list.push_back({p.fragment.get(), VK_SHADER_STAGE_FRAGMENT_BIT});
  }
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  for (auto& [stage, flag] : list) {
    // A null graphics stage, such as a missing fragment, counts as a missing module and empties
    // the whole result.
    VkShaderModule module = stage ? moduleFor(*stage) : VK_NULL_HANDLE;
    if (!module) return {};
    VkPipelineShaderStageCreateInfo s{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    s.stage = flag;
    s.module = module;
    // Every module is entered at "main"; shaders with another entry point name would fail at
    // pipeline creation.
    s.pName = "main";
    stages.push_back(s);
  }
  return stages;
}

// ---- layouts ----------------------------------------------------------------------------------

VkDescriptorSetLayout emptySetLayout() {
  // Created once on first use with zero bindings and shared by every pipeline layout. If creation
  // fails, the handle stays null and the next call tries again.
  static VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (!layout) {
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    VK_CHECK(vkCreateDescriptorSetLayout(gfxDevice(), &info, nullptr, &layout));
  }
  return layout;
}

template <typename Map>
std::vector<typename Map::const_pointer> byBinding(const Map& map) {
  std::vector<typename Map::const_pointer> out;
  for (const auto& entry : map) out.push_back(&entry);
  // std::sort is not stable, so two entries with the same binding come out in unspecified order.
  std::sort(out.begin(), out.end(), [](auto a, auto b) { return a->second.binding < b->second.binding; });
  return out;
}

// The fallback a sampled image of the stage needs: its declaration's dimension, whether it is
// arrayed, and whether it is a shadow (depth-compare) sampler.
BindingFallback sampledFallback(const ShaderStage& stage, const std::string& name) {
  try {
    // Reflects the stage's words again on every call, so this cost is paid once per unreferenced
    // sampler while a layout is built.
    spirv_cross::Compiler compiler(stage.output.words);
    for (const spirv_cross::Resource& r : compiler.get_shader_resources().sampled_images) {
      if (r.name != name) continue;
      const spirv_cross::SPIRType::ImageType& image = compiler.get_type(r.type_id).image;
      // Depth is tested before dimension, so a shadow cube sampler yields
      // BINDING_FALLBACK_DEPTH_COMPARE, not CUBE. An arrayed cube yields CUBE.
      if (image.depth) return BINDING_FALLBACK_DEPTH_COMPARE;
      if (image.dim == spv::DimCube) return BINDING_FALLBACK_CUBE;
      if (image.dim == spv::Dim3D) return BINDING_FALLBACK_3D;
      return image.arrayed ? BINDING_FALLBACK_2D_ARRAY : BINDING_FALLBACK_2D;
    }
  } catch (const std::exception& e) {
    LOG_ERROR_AS("vk_build_pipeline_layout", "Reflection of <%s> failed: %s", stage.path.c_str(), e.what());
  }
  // A name that is not found, or reflection that throws, falls back to a plain 2D texture.
  return BINDING_FALLBACK_2D;
}

uint32_t arrayCount(uint32_t reflected, const std::string& name) {
  // A reflected size of 0 marks a runtime-sized array. For example, 4 returns 4, while 0 logs an
  // error and returns 1.
  if (reflected >= 1) return reflected;
  LOG_ERROR_AS("vk_build_pipeline_layout", "Descriptor <%s> is a runtime-sized array; it is bound as one element",
               name.c_str());
  return 1;
}

// ---- pipelines --------------------------------------------------------------------------------

VkCompareOp compareOp(int v) {
  // Indexed by the render-state value, e.g. 3 gives VK_COMPARE_OP_LESS; anything outside 0–6 gives
  // ALWAYS.
  static const VkCompareOp ops[] = {VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_ALWAYS,           VK_COMPARE_OP_GREATER,
                                    VK_COMPARE_OP_LESS,    VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_LESS_OR_EQUAL,
                                    VK_COMPARE_OP_EQUAL};
  return v >= 0 && v < 7 ? ops[v] : VK_COMPARE_OP_ALWAYS;
}
VkBlendFactor blendFactor(int v) {
  static const VkBlendFactor f[] = {VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_COLOR,
                                    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR};
  // Values outside 0–3 give ONE.
  return v >= 0 && v < 4 ? f[v] : VK_BLEND_FACTOR_ONE;
}
VkBlendOp blendOp(int v) {
  // Entries 0 and 1 are both ADD. A blendOp of 0 also turns blending off, in the blend setup of
  // vk_build_graphics_pipeline, so its factor and op only fill the struct.
  static const VkBlendOp ops[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                  VK_BLEND_OP_MIN, VK_BLEND_OP_MAX};
  return v >= 0 && v < 6 ? ops[v] : VK_BLEND_OP_ADD;
}
VkCullModeFlags cullMode(int v) {
  // 0 culls front faces, 1 culls back faces, and any other value culls nothing.
  return v == 0 ? VK_CULL_MODE_FRONT_BIT : v == 1 ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
}
// Casts directly because Vulkan numbers VkStencilOp 0 (KEEP) to 7 (DECREMENT_AND_WRAP) in order.
VkStencilOp stencilOp(int v) { return v >= 0 && v <= 7 ? (VkStencilOp)v : VK_STENCIL_OP_KEEP; }

// Render-state values outside their tables are not valid input: refused with a report.
bool renderStateValid(const RenderState& s) {
  // Each range is exactly the index range of the matching lookup above. So an accepted state never
  // reaches those lookups' out-of-range defaults, and a value of 7 for depthCompare is refused
  // instead of becoming ALWAYS.
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  return in(s.cull, 0, 2) && in(s.depthCompare, 0, 6) && in(s.srcBlend, 0, 3) && in(s.dstBlend, 0, 3) &&
         in(s.blendOp, 0, 5) && in(s.depthClipRange, 0, 1) && in(s.stencilFailOp, 0, 7) &&
         in(s.stencilDepthFailOp, 0, 7) && in(s.stencilPassOp, 0, 7) && in(s.stencilCompare, 0, 6);
}

// Features the device may lack are left out once, with one report each.
void reportOnce(bool& reported, const char* what) {
  // The flag belongs to the caller and is static there, so each feature is reported at most once
  // per process, not once per pipeline.
  if (reported) return;
  reported = true;
  LOG_WARN_AS("vk_build_graphics_pipeline", "%s is not available on this device; pipelines are built without it",
              what);
}

// Indexed by topology 0–3, in the same order as the topology table in vk_build_graphics_pipeline.
const char* kTopologyNames[4] = {"triangle list", "triangle strip", "point list", "line list"};

}  // namespace

// ---- keys ---------------------------------------------------------------------------------------

uint64_t hashRenderState(const RenderState& state, uint64_t hash) {
  // hash is the seed, so a render state can be folded into a key that is already started.
  Fnv1 f{hash};
  const int8_t* bytes = reinterpret_cast<const int8_t*>(&state);
  // Hashes every byte of the struct's storage in memory order, so any change to RenderState's
  // layout changes every key.
  for (size_t i = 0; i < sizeof(RenderState); ++i) f.byte((uint64_t)(int64_t)bytes[i]);
  return f.h;
}

// Compute contexts are keyed by stage identifiers alone. Graphics contexts add the render state
// and the attachment kinds and types. Topology is not part of the key: one record holds a pipeline
// per topology.
uint64_t pipelineKey(const RenderContext& context) {
  Fnv1 f{kFnvOffsetBasis};
  const ShaderProgram* p = context.program;
  if (p) {
    const ShaderStage* slots[6] = {p->fragment.get(),
                                   p->vertex.get(),
                                   p->geometry.get(),
                                   p->compute.get(),
                                   p->tessellation ? p->tessellation->control.get() : nullptr,
                                   p->tessellation ? p->tessellation->evaluation.get() : nullptr};
    // Only present stages are hashed, always in the slot order listed above.
    for (const ShaderStage* s : slots)
      if (s) f.le64((uint64_t)(uint32_t)s->identifier);
  }
  // A compute context stops here, so render state and attachments left in it do not split the
  // compute cache.
  if (context.kind != RENDER_CONTEXT_GRAPHICS) return f.h;
  f.h = hashRenderState(context.renderState, f.h);
  for (int i = 0; i < context.colorCount; ++i) {
    const TextureDesc* t = context.colorAttachments[i];
    // A null colour slot still feeds two zeros, so attachment positions stay distinguishable, e.g.
    // {null, A} hashes differently from {A}.
    f.le64((uint64_t)(int64_t)(t ? t->kind : 0));
    f.le64((uint64_t)(int64_t)(t ? t->type : 0));
  }
  if (context.depthAttachment) f.le64((uint64_t)(int64_t)context.depthAttachment->type);
  if (context.stencilAttachment) f.le64((uint64_t)(int64_t)context.stencilAttachment->type);
  return f.h;
}

// ---- the cache ----------------------------------------------------------------------------------

std::unordered_map<uint64_t, PipelineRecord>& pipelineCache() {
  // Allocated and never deleted, so the map stays valid even while static objects are being
  // destroyed. Records are never removed, so pointers handed out from it stay valid; unordered_map
  // keeps element addresses across rehashing.
  static auto* cache = new std::unordered_map<uint64_t, PipelineRecord>();
  return *cache;
}

// ---- building -----------------------------------------------------------------------------------

bool vk_build_pipeline_layout(PipelineRecord& record, const ShaderProgram& program) {
  // Clears so that a rebuild of an existing record does not keep locations from an earlier
  // program.
  record.locations.clear();
  record.requiredNames.clear();
  record.fallbackLocations.clear();
  // Indexed by set number; layoutStages only produces sets 0–2.
  VkDescriptorSetLayout candidates[6] = {};
  int extents[6] = {};
  int highestSet = 0;
  bool ok = true;
  auto yesNo = [](bool b) { return b ? "yes" : "no"; };

  for (const StageSlot& slot : layoutStages(program)) {
    const ShaderStage& stage = *slot.stage;
    const SpirvCompilationOutput& out = stage.output;
    LOG_INFO_AS("vk_build_pipeline_layout", "  Processing Shader <%s> : %d", stage.path.c_str(), stage.identifier);
    const int set = slot.set;
    highestSet = std::max(highestSet, set);
    // Per set, the running extent is the largest binding seen for buffers, or binding plus count
    // for arrays. Stages that share a set share this counter.
    int& extent = extents[set];
    std::vector<VkDescriptorSetLayoutBinding> bindings;

    // Every resource gets a layout binding, referenced or not. Only referenced names become
    // locations a bind can write; the rest go to the fallback list.
    auto add = [&](const std::string& name, uint32_t binding, VkDescriptorType type, uint32_t count, bool referenced,
                   uint8_t readOnly) {
      VkDescriptorSetLayoutBinding b{};
      b.binding = binding;
      b.descriptorType = type;
      b.descriptorCount = count;
      b.stageFlags = slot.flag;
      bindings.push_back(b);
      // Captures the extent as it stands before this resource is counted. With storage buffers at
      // bindings 0 and 2, a sampler at binding 3 is recorded with extent 2.
      BindingLocation location{set, extent, (int)binding, (int)count, type, name, readOnly};
      if (referenced) {
        record.locations[name].push_back(std::move(location));
      } else {
        // Only combined image samplers reflect their exact image kind. Every other unreferenced
        // binding gets the 2D fallback value.
        location.fallback = type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER ? sampledFallback(stage, name)
                                                                              : BINDING_FALLBACK_2D;
        record.fallbackLocations.push_back(std::move(location));
      }
    };
    // Kinds are walked in a fixed order: storage buffers, uniform buffers, sampled images, storage
    // images. Extents recorded in a location depend on this order.
    for (auto* e : byBinding(out.buffer_resources)) {
      const auto& [name, r] = *e;
      LOG_INFO_AS("vk_build_pipeline_layout", "Descriptor SBO: %s = %d.%d binding:%d referenced:%s", name.c_str(), set,
                  extent, (int)r.binding, yesNo(r.referenced));
      add(name, r.binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, r.referenced, 0);
      // Buffers raise the extent to their binding. For example, bindings 0 and 2 leave the extent
      // at 2.
      extent = std::max(extent, (int)r.binding);
    }
    for (auto* e : byBinding(out.uniform_buffer_resources)) {
      const auto& [name, r] = *e;
      LOG_INFO_AS("vk_build_pipeline_layout", "Descriptor UBO: %s = %d.%d binding:%d referenced:%s", name.c_str(), set,
                  extent, (int)r.binding, yesNo(r.referenced));
      add(name, r.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, r.referenced, 1);
      extent = std::max(extent, (int)r.binding);
    }
    for (auto* e : byBinding(out.sampled_resources)) {
      const auto& [name, r] = *e;
      const uint32_t count = arrayCount(r.array_size, name);
      LOG_INFO_AS("vk_build_pipeline_layout", "Descriptor SMP: %s = %d.%d binding:%d array size:%d referenced:%s",
                  name.c_str(), set, extent, (int)r.binding, (int)count, yesNo(r.referenced));
      add(name, r.binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, count, r.referenced, 1);
      // Arrays raise the extent past their last element. A sampler array at binding 3 with 4
      // elements moves the extent from 2 to 7.
      extent = std::max(extent, (int)(r.binding + count));
    }
    for (auto* e : byBinding(out.image_resources)) {
      const auto& [name, r] = *e;
      const uint32_t count = arrayCount(r.array_size, name);
      LOG_INFO_AS("vk_build_pipeline_layout", "Descriptor IMG: %s = %d.%d binding:%d array size:%d referenced:%s",
                  name.c_str(), set, extent, (int)r.binding, (int)count, yesNo(r.referenced));
      // Storage images are read-only only when reflection says so. Storage buffers are always
      // marked writable and uniform buffers and samplers read-only.
      add(name, r.binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, count, r.referenced, r.read_only ? 1 : 0);
      extent = std::max(extent, (int)(r.binding + count));
    }

    // Every binding of a set is an ordinary one: referenced bindings are written by the binds,
    // the others by every renewal with fallbacks, and arrays always have every element written.
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = (uint32_t)bindings.size();
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    // A failed set layout marks the whole build failed but the loop goes on, so every stage is
    // still reflected and logged.
    if (VK_CHECK(vkCreateDescriptorSetLayout(gfxDevice(), &info, nullptr, &layout)) != VK_SUCCESS) {
      ok = false;
      continue;
    }
    gfxSetObjectName((uint64_t)layout, VK_DEBUG_REPORT_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT_EXT,
                     fmt::format("DSLayout for PSO {0:x}", record.key).c_str());
    candidates[set] = layout;
  }

  // Sets run from 0 to the highest set any stage used, with no gaps in the numbering.
  const int setCount = highestSet + 1;
  record.setLayouts.assign(setCount, VK_NULL_HANDLE);
  record.setExtents.assign(setCount, 0);
  for (int s = 0; s < setCount; ++s) {
    // Any set number that has no layout of its own gets the shared empty layout, since Vulkan
    // pipeline layouts need a valid layout in every slot.
    record.setLayouts[s] = candidates[s] ? candidates[s] : emptySetLayout();
    record.setExtents[s] = extents[s];
  }
  // Only referenced names are required. The draws check these before recording, while fallback
  // bindings never need a bind.
  for (const auto& entry : record.locations) record.requiredNames.insert(entry.first);

  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = (uint32_t)record.setLayouts.size();
  info.pSetLayouts = record.setLayouts.data();
  record.pipelineLayout = VK_NULL_HANDLE;
  // A failed set layout also skips pipeline layout creation. A null pipelineLayout is what marks
  // the record as unusable later.
  if (!ok || VK_CHECK(vkCreatePipelineLayout(gfxDevice(), &info, nullptr, &record.pipelineLayout)) != VK_SUCCESS) {
    record.pipelineLayout = VK_NULL_HANDLE;
    return false;
  }
  gfxSetObjectName((uint64_t)record.pipelineLayout, VK_DEBUG_REPORT_OBJECT_TYPE_PIPELINE_LAYOUT_EXT,
                   fmt::format("Layout for PSO {0:x}", record.key).c_str());
  return true;
}

bool vk_build_graphics_pipeline(PipelineRecord& record, int topology, const ShaderProgram& program,
                                const RenderContext& context) {
  // Topology must be 0–3 to index both topology tables, and the layout must already be built.
  if (topology < 0 || topology > 3 || !record.pipelineLayout) return false;
  const RenderState& s = context.renderState;
  GfxContext& gfx = gfxContext();
  // An empty result means some stage had no module, and the pipeline is not built.
  std::vector<VkPipelineShaderStageCreateInfo> stages = vk_build_shader_stages(program);
  if (stages.empty()) {
    LOG_ERROR_AS("vk_build_graphics_pipeline", "No shader modules for <%s>; the pipeline is not built",
                 record.name.c_str());
    return false;
  }

  // Left empty: the pipeline declares no vertex bindings or attributes.
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  static const VkPrimitiveTopology topologies[4] = {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                                    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                                                    VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = topologies[topology];

  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineViewportDepthClipControlCreateInfoEXT clipControl{
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT};
  clipControl.negativeOneToOne = VK_TRUE;
  // Shared by every pipeline built in the process, so each missing feature is reported once in
  // total.
  static bool clipReported = false, conservativeReported = false, clampReported = false;
  if (s.depthClipRange == 1) {
    // Without depth clip control the pipeline keeps Vulkan's 0–1 clip depth even though -1–1 was
    // asked for. The name given below still says MinusOneToOne.
    if (gfx.depthClipControl) viewport.pNext = &clipControl;
    else reportOnce(clipReported, "Depth clip control (depth from -1 to 1)");
  }

  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.depthClampEnable = s.depthClamp ? VK_TRUE : VK_FALSE;
  // Clamp is dropped only when the device is known and lacks the feature. With no device record,
  // the requested value is passed through.
  if (s.depthClamp && gfx.device && !gfx.device->enabledFeatures.depthClamp) {
    reportOnce(clampReported, "Depth clamp");
    raster.depthClampEnable = VK_FALSE;
  }
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = cullMode(s.cull);
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineRasterizationConservativeStateCreateInfoEXT conservative{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_CONSERVATIVE_STATE_CREATE_INFO_EXT};
  conservative.conservativeRasterizationMode = VK_CONSERVATIVE_RASTERIZATION_MODE_OVERESTIMATE_EXT;
  if (s.conservativeRaster) {
    if (gfx.conservativeRasterization) raster.pNext = &conservative;
    else reportOnce(conservativeReported, "Conservative rasterization");
  }

  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // Always single-sampled; sample counts of the attachments play no part.
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = s.depthTest ? VK_TRUE : VK_FALSE;
  depth.depthWriteEnable = s.depthWrite ? VK_TRUE : VK_FALSE;
  depth.depthCompareOp = compareOp(s.depthCompare);
  depth.stencilTestEnable = s.stencilTest ? VK_TRUE : VK_FALSE;
  // Stencil ops are filled even with the test off when stencilOpsGiven is set. Otherwise both
  // faces keep zeroed ops with zero masks. Both faces always get the same state.
  if (s.stencilTest || s.stencilOpsGiven) {
    VkStencilOpState op{};
    op.failOp = stencilOp(s.stencilFailOp);
    op.passOp = stencilOp(s.stencilPassOp);
    op.depthFailOp = stencilOp(s.stencilDepthFailOp);
    op.compareOp = compareOp(s.stencilCompare);
    // One mask serves both for compare and for write.
    op.compareMask = s.stencilMask;
    op.writeMask = s.stencilMask;
    op.reference = (uint32_t)s.stencilReference;
    depth.front = op;
    depth.back = op;
  }

  std::vector<VkPipelineColorBlendAttachmentState> blends(context.colorCount);
  std::vector<VkFormat> colorFormats(context.colorCount);
  for (int i = 0; i < context.colorCount; ++i) {
    const TextureDesc* t = context.colorAttachments[i];
    VkPipelineColorBlendAttachmentState& b = blends[i];
    // Blending is on only when blendOp is nonzero, the slot has a texture, and its type is not
    // integer. Vulkan does not allow blending on integer formats, so those attachments write
    // unblended.
    b.blendEnable = (s.blendOp != 0 && t && !GFXAPI::imgIsImageTypeInteger(t->type)) ? VK_TRUE : VK_FALSE;
    b.srcColorBlendFactor = b.srcAlphaBlendFactor = blendFactor(s.srcBlend);
    b.dstColorBlendFactor = b.dstAlphaBlendFactor = blendFactor(s.dstBlend);
    b.colorBlendOp = b.alphaBlendOp = blendOp(s.blendOp);
    // Colour writes are all channels or none.
    b.colorWriteMask = s.colorWrite ? (VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                       VK_COLOR_COMPONENT_A_BIT)
                                    : 0;
    // A null slot gets VK_FORMAT_UNDEFINED, which dynamic rendering treats as an unused
    // attachment.
    colorFormats[i] = (VkFormat)formatOf(t);
  }
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = (uint32_t)blends.size();
  blend.pAttachments = blends.data();

  // Viewport and scissor are left dynamic, so one pipeline serves any target size. They must be
  // set on the command buffer before each draw.
  const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamics;

  // The formats are those grdOpenRendering opens: the depth texture, and the same image as
  // stencil attachment when its format has stencil.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = (uint32_t)colorFormats.size();
  rendering.pColorAttachmentFormats = colorFormats.data();
  // With dynamic rendering there is no render pass, so these formats must equal those of the
  // attachments that rendering opens, or Vulkan rejects the draw.
  const uint32_t depthFormat = formatOf(grdDepthAttachmentOf(context));
  rendering.depthAttachmentFormat = (VkFormat)depthFormat;
  // For example, a depth format that fmtHasStencil accepts is given as both depth and stencil
  // format; a depth-only format leaves stencil undefined.
  rendering.stencilAttachmentFormat = fmtHasStencil(depthFormat) ? (VkFormat)depthFormat : VK_FORMAT_UNDEFINED;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = (uint32_t)stages.size();
  info.pStages = stages.data();
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = record.pipelineLayout;

  VkPipeline pipeline = VK_NULL_HANDLE;
  // Goes through the context's pipeline cache object, which can shorten repeated creation of the
  // same pipeline.
  if (VK_CHECK(vkCreateGraphicsPipelines(gfxDevice(), gfx.pipelineCache, 1, &info, nullptr, &pipeline)) !=
      VK_SUCCESS) {
    LOG_ERROR_AS("vk_build_graphics_pipeline", "The %s pipeline of <%s> could not be created",
                 kTopologyNames[topology], record.name.c_str());
    return false;
  }
  gfxSetObjectName((uint64_t)pipeline, VK_DEBUG_REPORT_OBJECT_TYPE_PIPELINE_EXT,
                   fmt::format("PSO {0:x} {1} {2}", record.key, record.name,
                               s.depthClipRange == 1 ? "Depth:MinusOneToOne" : "")
                       .c_str());
  // On failure this slot stays as it was, so only a successful build fills it.
  record.graphicsPipelines[topology] = pipeline;
  buildCountPipeline(fmt::format("{0} {1} {2:x}", record.name, kTopologyNames[topology], record.key));
  return true;
}

bool vk_build_compute_pipeline(PipelineRecord& record, const ShaderProgram& program) {
  // Needs the layout from vk_build_pipeline_layout to be built first.
  if (!record.pipelineLayout) return false;
  std::vector<VkPipelineShaderStageCreateInfo> stages = vk_build_shader_stages(program);
  // A compute program gives exactly one stage; zero stages means its module could not be made.
  if (stages.size() != 1) return false;
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = stages[0];
  info.layout = record.pipelineLayout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (VK_CHECK(vkCreateComputePipelines(gfxDevice(), gfxContext().pipelineCache, 1, &info, nullptr, &pipeline)) !=
      VK_SUCCESS)
    return false;
  record.computePipeline = pipeline;
  buildCountPipeline(fmt::format("{0} {1:x}", program.compute ? program.compute->path : record.name, record.key));
  return true;
}

// ---- the begins' lookups ------------------------------------------------------------------------

PipelineRecord* grdGraphicsPipelineFor(RenderContext& context, ShaderProgram* program) {
  // Checked in order: errored program, tessellation, missing vertex or fragment, render state out
  // of range. Each refusal returns null before any cache work.
  if (!program || program->error) return nullptr;
  if (program->tessellation) {
    LOG_ERROR_AS("BeginRenderGfx", "Programs with tessellation stages are not supported: <%s>",
                 program->vertex ? program->vertex->path.c_str() : "");
    return nullptr;
  }
  if (!program->vertex || !program->fragment) {
    LOG_ERROR_AS("BeginRenderGfx", "A graphics program needs a vertex and a fragment stage: <%s>",
                 program->vertex ? program->vertex->path.c_str() : "");
    return nullptr;
  }
  if (!renderStateValid(context.renderState)) {
    LOG_ERROR_AS("BeginRenderGfx", "Render state out of range for <%s>; the pass is skipped",
                 program->fragment->path.c_str());
    return nullptr;
  }
  // The key depends on the context's render state and attachments, so the same program with other
  // targets gets its own record.
  const uint64_t key = pipelineKey(context);
  auto& cache = pipelineCache();
  auto it = cache.find(key);
  if (it == cache.end()) {
    LOG_INFO_AS("BeginRenderGfx", "Creating new GFX Pipeline for hash %llx. Cache size: %d", (unsigned long long)key,
                (int)cache.size());
    PipelineRecord record;
    record.key = key;
    record.kind = RENDER_CONTEXT_GRAPHICS;
    record.name = context.recordName ? *context.recordName : program->fragment->path;
    if (vk_build_pipeline_layout(record, *program))
      vk_build_graphics_pipeline(record, DRAW_TRIANGLE_LIST, *program, context);
    // Failed records are cached too, so a program that cannot be built is not rebuilt at every
    // begin. Its later lookups return null at once.
    it = cache.emplace(key, std::move(record)).first;
  }
  // A record with a layout is returned even if its triangle-list pipeline failed to build. Only a
  // missing layout refuses the begin.
  return it->second.pipelineLayout ? &it->second : nullptr;
}

PipelineRecord* grdComputePipelineFor(RenderContext& context, ShaderProgram* program) {
  if (!program || program->error) return nullptr;
  if (!program->compute) {
    LOG_ERROR_AS("BeginRenderCompute", "The program has no compute stage");
    return nullptr;
  }
  const uint64_t key = pipelineKey(context);
  auto& cache = pipelineCache();
  auto it = cache.find(key);
  if (it == cache.end()) {
    LOG_INFO_AS("BeginRenderCompute", "Creating new COMP Pipeline for hash %llx. Cache size: %d From:<%s>",
                (unsigned long long)key, (int)cache.size(), program->compute->path.c_str());
    PipelineRecord record;
    record.key = key;
    record.kind = RENDER_CONTEXT_COMPUTE;
    // A failed layout skips the pipeline build. Both failures leave computePipeline null and are
    // cached like successes.
    if (vk_build_pipeline_layout(record, *program) && !vk_build_compute_pipeline(record, *program))
      LOG_ERROR_AS("BeginRenderCompute", "The compute pipeline of <%s> could not be created",
                   program->compute->path.c_str());
    it = cache.emplace(key, std::move(record)).first;
  }
  // A record without pipeline refuses its Begins: there is nothing a dispatch could run.
  return it->second.computePipeline ? &it->second : nullptr;
}

// Passes the two lookups and vk_prepare_rendering_attachments to grdSetPipelineProvider, which
// receives the filled provider.
void grdPipelinesInstall() {
  PipelineProvider provider;
  provider.graphics = grdGraphicsPipelineFor;
  provider.compute = grdComputePipelineFor;
  provider.prepareAttachments = vk_prepare_rendering_attachments;
  grdSetPipelineProvider(provider);
}

// ---- descriptor sets --------------------------------------------------------------------------------

bool vk_allocate_descriptor_sets(RenderContext& context) {
  // Cleared before anything else, so even a failed allocation leaves no renewal pending.
  context.renewSets = 0;
  const PipelineRecord* record = context.pipeline;
  const size_t n = record ? record->setLayouts.size() : 0;
  // One set per layout slot, including slots that use the empty layout. A context with no pipeline
  // ends with no sets and counts as success.
  context.descriptorSets.resize(n);
  if (!n) return true;
  // All sets come in one call to gfxAllocateFrameDescriptorSets; the sets are written later by the
  // binds and renewals.
  if (gfxAllocateFrameDescriptorSets(record->setLayouts.data(), (uint32_t)n, context.descriptorSets.data()))
    return true;
  // On failure the vector is emptied so that no stale or partly filled handles remain in the
  // context.
  context.descriptorSets.clear();
  return false;
}
