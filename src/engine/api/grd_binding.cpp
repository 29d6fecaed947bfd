// Binding by name: descriptor writes, image layouts, inline constants, the engine-wide textures.
//
// Sections: image bindings; the write batch; the draw's layout bookkeeping; descriptor renewal;
// BindBuffers; BindImages; material and light arrays; the engine-wide textures.
#include "engine/api/grd_binding.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_pipelines.h"
#include "engine/api/grd_rendering.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"

// ---- image bindings -------------------------------------------------------------------------------

ImageBinding ImageBinding::fromTexture(const TextureDesc* texture, int samplerType) {
  ImageBinding b;
  b.imageType = texture ? texture->type : -1;
  b.flags = IMAGE_BINDING_SAMPLER;
  b.samplerType = samplerType;
  b.textures.push_back({texture ? texture->id : 0u, -1});
  return b;
}

ImageBinding ImageBinding::fromTextureMip0(const TextureDesc* texture, int samplerType) {
  ImageBinding b = fromTexture(texture, samplerType);
  b.textures[0].mip = 0;
  return b;
}

ImageBinding ImageBinding::fromTextureMip(const TextureDesc* texture, int mip) {
  ImageBinding b;
  b.imageType = texture ? texture->type : -1;
  b.textures.push_back({texture ? texture->id : 0u, mip});
  return b;
}

namespace {

constexpr uint32_t kMaxWrites = 512;
constexpr uint32_t kMaxImageInfos = 1024;
constexpr uint32_t kMaxTransitions = 455;

// ---- the write batch ----------------------------------------------------------------------------
// Descriptor writes of one bind call, applied in one update at its end. Writes for the same
// descriptor apply in order, so a later write replaces an earlier one.
struct WriteBatch {
  VkWriteDescriptorSet writes[kMaxWrites];
  VkDescriptorBufferInfo buffers[kMaxWrites];
  VkDescriptorImageInfo images[kMaxImageInfos];
  uint32_t writeCount = 0;
  uint32_t imageCount = 0;
  bool overflowReported = false;

  bool full(uint32_t images = 0) {
    if (writeCount < kMaxWrites && imageCount + images <= kMaxImageInfos) return false;
    if (!overflowReported) LOG_ERROR_AS("BindImages", "More than %u descriptor writes in one bind call; the rest are dropped", kMaxWrites);
    overflowReported = true;
    return true;
  }
  void buffer(VkDescriptorSet set, const BindingLocation& loc, VkBuffer buffer, VkDeviceSize offset,
              VkDeviceSize range) {
    if (full()) return;
    VkDescriptorBufferInfo& info = buffers[writeCount];
    info = {buffer, offset, range};
    VkWriteDescriptorSet& w = writes[writeCount++];
    w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = (uint32_t)loc.binding;
    w.descriptorCount = 1;
    w.descriptorType = (VkDescriptorType)loc.type;
    w.pBufferInfo = &info;
  }
  // Room for `count` image descriptors of one location, starting at `element`.
  VkDescriptorImageInfo* image(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, uint32_t element,
                               uint32_t count) {
    if (full(count)) return nullptr;
    VkDescriptorImageInfo* infos = images + imageCount;
    imageCount += count;
    VkWriteDescriptorSet& w = writes[writeCount++];
    w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = binding;
    w.dstArrayElement = element;
    w.descriptorCount = count;
    w.descriptorType = type;
    w.pImageInfo = infos;
    return infos;
  }
  void apply() {
    if (writeCount) vkUpdateDescriptorSets(gfxDevice(), writeCount, writes, 0, nullptr);
  }
};

// ---- the draw's layout bookkeeping ------------------------------------------------------------
// One descriptor generation (the sets of one renewal, used by one draw or dispatch) must not see
// one texture in two layouts. A texture bound as a storage image stays in the general layout and
// is sampled in it too; a texture sampled earlier in the generation and then bound as storage
// has its sampled descriptors rewritten with the general layout.
struct SampledWrite {
  uint32_t texture;
  VkDescriptorSet set;
  uint32_t binding;
  uint32_t element;
  VkSampler sampler;
  VkImageView view;
};
struct Generation {
  const RenderContext* context = nullptr;
  VkDescriptorSet firstSet = VK_NULL_HANDLE;
  std::vector<uint32_t> storage;        // textures bound as storage images
  std::vector<SampledWrite> sampled;    // sampled descriptors written with the read-only layout
};

Generation& generationOf(const RenderContext& context, bool fresh = false) {
  // A few contexts bind at once (nested passes); their generations are told apart by the first
  // descriptor set, which a renewal always replaces.
  static Generation slots[8];
  static uint32_t next = 0;
  const VkDescriptorSet first = context.descriptorSets.empty() ? VK_NULL_HANDLE : context.descriptorSets[0];
  for (Generation& g : slots)
    if (g.context == &context) {
      if (fresh || g.firstSet != first) {
        g.firstSet = first;
        g.storage.clear();
        g.sampled.clear();
      }
      return g;
    }
  Generation& g = slots[next++ % 8];
  g.context = &context;
  g.firstSet = first;
  g.storage.clear();
  g.sampled.clear();
  return g;
}

bool contains(const std::vector<uint32_t>& v, uint32_t id) { return std::find(v.begin(), v.end(), id) != v.end(); }

// Layout changes of one bind call: one target per texture, recorded as one barrier.
struct Transitions {
  struct Entry {
    TextureGpuRecord* record;
    uint32_t layout;
    uint32_t access;
  };
  Entry entries[kMaxTransitions];
  uint32_t count = 0;

  void want(TextureGpuRecord* r, uint32_t layout, uint32_t access) {
    for (uint32_t i = 0; i < count; ++i)
      if (entries[i].record == r) {
        if (entries[i].layout != layout) {
          entries[i].layout = VK_IMAGE_LAYOUT_GENERAL;
          entries[i].access = kAccessMemoryReadWrite;
        }
        return;
      }
    if (count < kMaxTransitions) entries[count++] = {r, layout, access};
  }
  void record(RenderContext& context) {
    VkImageMemoryBarrier barriers[kMaxTransitions];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
      Entry& e = entries[i];
      TextureGpuRecord& r = *e.record;
      if (r.layout == e.layout) continue;
      VkImageMemoryBarrier& b = barriers[n++];
      b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.srcAccessMask = r.access;
      b.dstAccessMask = e.access;
      b.oldLayout = (VkImageLayout)r.layout;
      b.newLayout = (VkImageLayout)e.layout;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = r.image;
      b.subresourceRange = {txtBarrierAspect(r.format), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
      r.layout = e.layout;
      r.access = e.access;
    }
    if (!n) return;
    VkCommandBuffer cmd = context.cmd();
    if (!cmd) return;
    // Vulkan forbids barriers inside a rendering instance: close it (the next draw reopens).
    grdCloseRendering(cmd);
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, n, barriers);
  }
};

// ---- descriptor renewal -------------------------------------------------------------------------

// Fresh sets hold only what is bound from now on (and the engine-wide textures), so the names
// bound into the previous sets no longer count.
void renew(RenderContext& context) {
  if (!context.renewSets) return;
  context.boundNames.clear();
  vk_allocate_descriptor_sets(context);
  // Descriptor set handles come back after their pool is reset: a renewal always starts a new
  // generation, whatever handle it got.
  generationOf(context, true);
  bind_global_resources(context);
}

VkDescriptorSet setFor(const RenderContext& context, const BindingLocation& loc) {
  return (size_t)loc.set < context.descriptorSets.size() ? context.descriptorSets[loc.set] : VK_NULL_HANDLE;
}

// Inline constants for a storage-buffer location go to a host-visible ring whose buffers are
// storage buffers (the constant ring's are uniform buffers only).
BufferBinding inlineCopy(const BufferBinding& binding, int descriptorType) {
  if (descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) return gpubufferAllocConstant(binding.source, binding.size);
  BufferBinding b = gpubufferAllocIndirect(binding.size);
  GpuBufferInfo* info = b.buffer() ? gpubufferFind(b.buffer()->id) : nullptr;
  if (info && info->mapped) std::memcpy((uint8_t*)info->mapped + b.offset, binding.source, binding.size);
  return b;
}

VkSampler samplerOf(int type) { return smpGetVk(smpGetBuiltin(type)); }

// Whether the device filters a format linearly when sampling (depth formats often do not).
bool filtersLinearly(uint32_t format) {
  static std::unordered_map<uint32_t, bool> known;
  auto it = known.find(format);
  if (it != known.end()) return it->second;
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(gfxContext().physicalDevice, (VkFormat)format, &p);
  const bool linear = (p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
  known[format] = linear;
  if (!linear)
    LOG_WARN_AS("BindImages", "Format %u is not filtered linearly on this device; its linear samplers sample nearest",
                format);
  return linear;
}

// The sampler for a texture of `format`: a linear sampler becomes its nearest twin (same
// addressing) where the format cannot be filtered; compare samplers stay.
int samplerTypeFor(int type, uint32_t format) {
  static const int nearestTwin[SAMPLER_COUNT] = {
      SAMPLER_NEAREST_REPEAT,       SAMPLER_NEAREST_REPEAT,       SAMPLER_NEAREST_CLAMP,
      SAMPLER_NEAREST_CLAMP,        SAMPLER_NEAREST_CLAMP,        SAMPLER_NEAREST_REPEAT,
      SAMPLER_NEAREST_BORDER_MIPS,  SAMPLER_NEAREST_BORDER_MIPS,  SAMPLER_DEPTH_COMPARE,
      SAMPLER_NEAREST_BORDER_MIPS,  SAMPLER_NEAREST_BORDER_MIPS};
  if (type < 0 || type >= SAMPLER_COUNT || type == SAMPLER_DEPTH_COMPARE || nearestTwin[type] == type) return type;
  return filtersLinearly(format) ? type : nearestTwin[type];
}


// ---- images -------------------------------------------------------------------------------------

TextureDesc* fallbackArray();

// One image descriptor: the view of `entry` for the location, its layout decided with the
// generation's bookkeeping. False when the texture has no usable view.
struct ImageWriter {
  RenderContext& context;
  WriteBatch& batch;
  Transitions& transitions;
  Generation& generation;

  bool write(VkDescriptorImageInfo& out, VkDescriptorSet set, const BindingLocation& loc, uint32_t element,
             ImageBindingEntry entry, int layer, int samplerType, VkImageLayout sampledLayout) {
    const bool storage = loc.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    TextureGpuRecord* r = txtTableFind(entry.texture);
    if (!r || !r->image) {
      // An unknown texture leaves no hole in the set: the fallback stands in.
      entry = {txtFallbackWhite()->id, 0};
      r = txtTableFind(entry.texture);
      if (!r || !r->image) return false;
    }
    TextureViewKey key;
    key.baseMip = entry.mip < 0 ? 0 : entry.mip;
    key.mipCount = entry.mip < 0 ? (int)r->mips : 1;
    key.layer = layer;
    key.flags = storage ? VIEW_STORAGE : 0;
    VkImageView view = txtGetView(entry.texture, key);
    if (!view) return false;
    const VkSampler sampler = storage ? VK_NULL_HANDLE : samplerOf(samplerTypeFor(samplerType, r->format));

    VkImageLayout layout;
    if (storage) {
      layout = VK_IMAGE_LAYOUT_GENERAL;
      if (!contains(generation.storage, entry.texture)) {
        generation.storage.push_back(entry.texture);
        // Sampled descriptors of this texture written for the same draw move to general too.
        auto& sampled = generation.sampled;
        for (size_t i = 0; i < sampled.size();) {
          if (sampled[i].texture != entry.texture) {
            ++i;
            continue;
          }
          if (VkDescriptorImageInfo* info =
                  batch.image(sampled[i].set, sampled[i].binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                              sampled[i].element, 1))
            *info = {sampled[i].sampler, sampled[i].view, VK_IMAGE_LAYOUT_GENERAL};
          sampled[i] = sampled.back();
          sampled.pop_back();
        }
      }
      transitions.want(r, VK_IMAGE_LAYOUT_GENERAL, kAccessMemoryReadWrite);
      if (!loc.readOnly) context.writtenImages.insert(entry.texture);
    } else if (contains(generation.storage, entry.texture)) {
      layout = VK_IMAGE_LAYOUT_GENERAL;
    } else {
      layout = sampledLayout;
      transitions.want(r, layout, kAccessShaderRead);
      generation.sampled.push_back({entry.texture, set, (uint32_t)loc.binding, element, sampler, view});
    }
    out = {sampler, view, layout};
    return true;
  }
};

}  // namespace

// ---- BindBuffers ----------------------------------------------------------------------------------

void BindBuffers(RenderContext& context, const ResourceSet& set) {
  if (!context.active || !context.pipeline) return;
  renew(context);
  if (set.empty()) return;
  auto& locations = context.pipeline->locations;
  WriteBatch batch;
  for (const auto& [name, binding] : set) {
    auto it = locations.find(name);
    if (it == locations.end()) continue;
    for (const BindingLocation& loc : it->second) {
      VkDescriptorSet ds = setFor(context, loc);
      if (!ds) continue;
      if (binding.kind == 1) {
        GpuBuffer* buffer = binding.buffer();
        GpuBufferInfo* info = buffer ? gpubufferFind(buffer->id) : nullptr;
        if (!info) continue;
        batch.buffer(ds, loc, info->buffer, binding.offset, binding.size ? binding.size : VK_WHOLE_SIZE);
        if (!loc.readOnly && loc.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) context.writtenBuffers.insert(buffer->id);
      } else if (binding.kind == 0) {
        if (!binding.source || !binding.size) continue;
        BufferBinding copy = inlineCopy(binding, loc.type);
        VkBuffer vk = gpubufferVk(copy.buffer());
        if (!vk) continue;
        batch.buffer(ds, loc, vk, copy.offset, copy.size);
      }
    }
    context.boundNames.insert(std::string_view(it->first));
  }
  batch.apply();
}

// ---- BindImages -----------------------------------------------------------------------------------

void BindImages(RenderContext& context, const TextureSet& set) {
  if (!context.active || !context.pipeline) return;
  renew(context);
  if (set.empty()) return;
  auto& locations = context.pipeline->locations;
  WriteBatch batch;
  Transitions transitions;
  ImageWriter writer{context, batch, transitions, generationOf(context)};
  for (const auto& [name, binding] : set) {
    auto it = locations.find(name);
    if (it == locations.end()) continue;
    const int sampler = (binding.flags & IMAGE_BINDING_SAMPLER) ? binding.samplerType : SAMPLER_NEAREST_CLAMP;
    const int layer = (binding.flags & IMAGE_BINDING_LAYER) ? binding.layer : -1;
    for (const BindingLocation& loc : it->second) {
      VkDescriptorSet ds = setFor(context, loc);
      if (!ds) continue;
      const uint32_t count = (uint32_t)loc.count;
      const uint32_t given = (uint32_t)binding.textures.size();
      if (given > count)
        LOG_WARN_AS("BindImages", "<%s> holds %u images; the shader's array takes %u, the rest are ignored",
                    name.c_str(), given, count);
      VkDescriptorImageInfo* infos = batch.image(ds, (uint32_t)loc.binding, (VkDescriptorType)loc.type, 0, count);
      if (!infos) continue;
      // Every element is written: elements beyond the given images repeat the last one (same
      // kind of view), or take the fallback texture when none was given.
      for (uint32_t e = 0; e < count; ++e) {
        ImageBindingEntry entry = given ? binding.textures[std::min(e, given - 1)]
                                        : ImageBindingEntry{txtFallbackWhite()->id, 0};
        if (!writer.write(infos[e], ds, loc, e, entry, layer, sampler, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
          writer.write(infos[e], ds, loc, e, {txtFallbackWhite()->id, 0}, -1, sampler,
                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      }
    }
    context.boundNames.insert(std::string_view(it->first));
  }
  transitions.record(context);
  batch.apply();
}

// ---- material and light arrays ------------------------------------------------------------------

void BindMaterialTextures(RenderContext& context, const std::vector<MaterialTextureEntry>& textures) {
  static const std::string kName = "material_textures";
  if (!context.active || !context.pipeline) return;
  auto it = context.pipeline->locations.find(kName);
  if (it == context.pipeline->locations.end()) return;
  renew(context);
  WriteBatch batch;
  Transitions transitions;
  ImageWriter writer{context, batch, transitions, generationOf(context)};
  const int sampler = SAMPLER_LINEAR_REPEAT_MIPS;
  for (const BindingLocation& loc : it->second) {
    VkDescriptorSet ds = setFor(context, loc);
    if (!ds) continue;
    const uint32_t count = (uint32_t)loc.count;
    if (textures.size() > count)
      LOG_WARN_AS("BindMaterialTextures", "%u material textures; the shader's array takes %u, the rest are ignored",
                  (unsigned)textures.size(), count);
    VkDescriptorImageInfo* infos = batch.image(ds, (uint32_t)loc.binding, (VkDescriptorType)loc.type, 0, count);
    if (!infos) continue;
    for (uint32_t e = 0; e < count; ++e) {
      const MaterialTextureEntry* m = textures.empty() ? nullptr : &textures[std::min<size_t>(e, textures.size() - 1)];
      const TextureDesc* t = m ? m->texture : nullptr;
      TextureGpuRecord* r = t ? txtTableFind(t->id) : nullptr;
      if (!r || !r->image || loc.type != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
        writer.write(infos[e], ds, loc, e, {t ? t->id : txtFallbackWhite()->id, -1}, -1, sampler,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        continue;
      }
      VkImageView view = txtGetView(t->id, TextureViewKey{0, (int)r->mips, -1, m->srgb ? VIEW_SRGB : 0});
      if (!view) view = txtGetView(t->id, TextureViewKey{0, (int)r->mips, -1, 0});
      transitions.want(r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
      infos[e] = {samplerOf(samplerTypeFor(sampler, r->format)), view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    }
  }
  context.boundNames.insert(std::string_view(it->first));
  transitions.record(context);
  batch.apply();
}

namespace {
// A 1x1 depth texture at depth 1, in the read-only layout: what shadow-map elements that no
// light fills hold (a compare sampler needs a depth view).
TextureDesc* fallbackDepth() {
  static TextureDesc* depth = nullptr;
  if (depth) return depth;
  depth = txtCreate("txtFallbackDepth", TEXTURE_2D, 1, 1, IMAGE_TYPE_DEPTH32);
  RenderContext context;
  BeginRender(context);
  ClearDepth(context, depth->id, 1.0f);
  if (TextureGpuRecord* r = txtTableFind(depth->id))
    ImageTransition(context, *r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
  EndRender(context);
  return depth;
}
}  // namespace

void BindLightSamplers(RenderContext& context, const std::vector<LightSamplerEntry>& lights) {
  if (!context.active || !context.pipeline) return;
  renew(context);
  auto& locations = context.pipeline->locations;
  auto projector = locations.find("LightProjectorSamplers");
  auto compare = locations.find("LightShadowmapCmpSamplers");
  auto plain = locations.find("LightShadowmapSamplers");
  const auto end = locations.end();
  if (projector == end && compare == end && plain == end) return;

  WriteBatch batch;
  Transitions transitions;
  auto writeInto = [&](decltype(projector) it, int element, const TextureDesc* t, int samplerType) {
    if (it == end || !t || element < 0) return;
    VkImageView view = txtGetView(t->id, TextureViewKey{0, 1, -1, 0});
    const TextureGpuRecord* r = txtTableFind(t->id);
    if (!view || !r) return;
    const VkSampler sampler = samplerOf(samplerTypeFor(samplerType, r->format));
    for (const BindingLocation& loc : it->second) {
      VkDescriptorSet ds = setFor(context, loc);
      if (!ds || element >= loc.count) continue;
      if (VkDescriptorImageInfo* info =
              batch.image(ds, (uint32_t)loc.binding, (VkDescriptorType)loc.type, (uint32_t)element, 1))
        *info = {sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    }
  };
  // Every element first gets a fallback (arrays are always written whole), then the lights'
  // textures take their elements.
  auto fill = [&](decltype(projector) it, TextureDesc* fallback, int samplerType) {
    if (it == end) return;
    if (TextureGpuRecord* r = txtTableFind(fallback->id))
      transitions.want(r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    int count = 0;
    for (const BindingLocation& loc : it->second) count = std::max(count, loc.count);
    for (int e = 0; e < count; ++e) writeInto(it, e, fallback, samplerType);
  };
  fill(projector, txtFallbackWhite(), SAMPLER_LINEAR_CLAMP);
  fill(compare, fallbackDepth(), SAMPLER_DEPTH_COMPARE);
  fill(plain, fallbackDepth(), SAMPLER_LINEAR_CLAMP);
  for (const LightSamplerEntry& light : lights) {
    if (!light.properties) continue;
    writeInto(projector, light.properties[30], light.projector, SAMPLER_LINEAR_CLAMP);
    for (uint32_t f = 0; f < light.shadowFaces && f < 4; ++f) {
      writeInto(compare, light.properties[32 + f], light.shadowDepth[f], SAMPLER_DEPTH_COMPARE);
      writeInto(plain, light.properties[32 + f], light.shadowDepth[f], SAMPLER_LINEAR_CLAMP);
    }
  }
  transitions.record(context);
  batch.apply();
  for (auto it : {projector, compare, plain})
    if (it != end) context.boundNames.insert(std::string_view(it->first));
}

// ---- the engine-wide textures -------------------------------------------------------------------

namespace {
struct GlobalTexture {
  const char* bindName;
  const char* textureName;
  int samplerType;
};
const GlobalTexture kGlobalTextures[] = {
    {"s_NoiseR", "noiseR", SAMPLER_LINEAR_REPEAT},
    {"s_NoiseRGBA", "noiseRGBA", SAMPLER_LINEAR_REPEAT},
    {"s_LTC1", "LTC1", SAMPLER_LINEAR_CLAMP},
    {"s_LTC2", "LTC2", SAMPLER_LINEAR_CLAMP},
    {"s_BRDF", "BRDF", SAMPLER_LINEAR_CLAMP},
    {"s_BlueNoise", "BlueNoiseArray", SAMPLER_NEAREST_REPEAT},
    {"s_Gradients", "ColorGradientTexture", SAMPLER_LINEAR_CLAMP},
    {"s_Curves", "CurveTexture", SAMPLER_LINEAR_CLAMP},
};

GlobalTextureLookup g_globalLookup = nullptr;
TextureSet& globalSet() {
  static TextureSet set;
  return set;
}

TextureDesc* fallbackArray() {
  static TextureDesc* array = nullptr;
  if (array) return array;
  TextureArrayDesc desc;
  desc.width = desc.height = 2;
  desc.layers = 16;
  desc.type = IMAGE_TYPE_RGBA8;
  desc.name = "txtFallbackArray";
  txtCreateArrayGPU(desc);
  array = new TextureDesc();
  array->id = desc.id;
  array->width = array->height = 2;
  array->layers = 16;
  array->type = IMAGE_TYPE_RGBA8;
  array->name = desc.name;
  // White in every layer, as the 2D fallback.
  if (TextureGpuRecord* r = txtTableFind(desc.id); r && r->image) {
    RenderContext context;
    BeginRender(context);
    ImageTransition(context, *r, VK_IMAGE_LAYOUT_GENERAL, kAccessMemoryReadWrite);
    VkClearColorValue white{{1, 1, 1, 1}};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    vkCmdClearColorImage(context.cmd(), r->image, VK_IMAGE_LAYOUT_GENERAL, &white, 1, &range);
    EndRender(context);
  }
  return array;
}
}  // namespace

void grdSetGlobalTextureLookup(GlobalTextureLookup lookup) {
  g_globalLookup = lookup;
  globalSet().clear();
}

const TextureSet& grdGlobalTextureSet() { return globalSet(); }

void bind_global_resources(RenderContext& context) {
  TextureSet& set = globalSet();
  if (set.empty()) {
    for (const GlobalTexture& g : kGlobalTextures) {
      const bool array = std::strcmp(g.bindName, "s_BlueNoise") == 0;
      TextureDesc* t = g_globalLookup ? g_globalLookup(g.textureName) : nullptr;
      if (!t || !t->id) t = array ? fallbackArray() : txtFallbackWhite();
      ImageBinding b = ImageBinding::fromTextureMip0(t, g.samplerType);
      set[g.bindName] = b;
    }
  }
  BindImages(context, set);
}
