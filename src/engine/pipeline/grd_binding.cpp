// Binding by name: descriptor writes, image layouts, inline constants, the engine-wide textures.
//
// Sections: image bindings; the write batch; descriptor renewal; images; BindBuffers; BindImages;
// material and light arrays; the engine-wide textures; fallbacks for declared, unbound resources.
#include "engine/pipeline/grd_binding.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/api/format_info.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/pipeline/grd_pipelines.h"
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

// ---- the write batch ----------------------------------------------------------------------------
// Descriptor writes and layout changes of one bind call, applied in one update (and recorded in
// one barrier) at its end. Writes for the same descriptor apply in order, so a later write
// replaces an earlier one. The arrays grow as needed and keep their storage between calls; bind
// calls made while another one runs (the renewal's own binds) get a batch of their own.
struct WriteBatch {
  std::vector<VkWriteDescriptorSet> writes;
  std::vector<uint32_t> firstInfo;  // per write: its first element in buffers or images
  std::vector<VkDescriptorBufferInfo> buffers;
  std::vector<VkDescriptorImageInfo> images;
  struct Transition {
    TextureGpuRecord* record;
    uint32_t layout;
    uint32_t access;
  };
  std::vector<Transition> transitions;
  std::vector<VkImageMemoryBarrier> barriers;

  void reset() {
    writes.clear();
    firstInfo.clear();
    buffers.clear();
    images.clear();
    transitions.clear();
    barriers.clear();
  }
  VkWriteDescriptorSet& add(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, uint32_t element,
                            uint32_t count, uint32_t first) {
    VkWriteDescriptorSet& w = writes.emplace_back(VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET});
    w.dstSet = set;
    w.dstBinding = binding;
    w.dstArrayElement = element;
    w.descriptorCount = count;
    w.descriptorType = type;
    firstInfo.push_back(first);
    return w;
  }
  void buffer(VkDescriptorSet set, const BindingLocation& loc, VkBuffer buffer, VkDeviceSize offset,
              VkDeviceSize range) {
    add(set, (uint32_t)loc.binding, loc.type, 0, 1, (uint32_t)buffers.size());
    buffers.push_back({buffer, offset, range});
  }
  // Room for `count` image descriptors of one location, starting at `element`: the index of the
  // first in `images` (an index, not a pointer: later writes may move the array).
  uint32_t image(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, uint32_t element, uint32_t count) {
    const uint32_t first = (uint32_t)images.size();
    add(set, binding, type, element, count, first);
    images.resize(images.size() + count);
    return first;
  }

  // A layout (or, after an unsynchronised write such as a clear, a barrier) the texture needs
  // for the draw: one target per texture; a texture wanted in two layouts gets the general one.
  void want(TextureGpuRecord* r, uint32_t layout, uint32_t access) {
    for (Transition& t : transitions)
      if (t.record == r) {
        if (t.layout != layout) {
          t.layout = VK_IMAGE_LAYOUT_GENERAL;
          t.access = kAccessMemoryReadWrite;
        }
        return;
      }
    transitions.push_back({r, layout, access});
  }

  void apply(RenderContext& context) {
    for (const Transition& t : transitions) {
      TextureGpuRecord& r = *t.record;
      // A clear in the general layout followed by a storage write (or a read) in it needs a
      // barrier although the layout stays.
      if (r.layout == t.layout && !txtWriteUnsynced(r)) continue;
      barriers.push_back(txtImageBarrier(r, t.layout, r.access, t.access, VK_QUEUE_FAMILY_IGNORED));
    }
    if (!barriers.empty())
      if (VkCommandBuffer cmd = context.cmd()) {
        // Vulkan forbids barriers inside a rendering instance: close it (the next draw reopens).
        grdCloseRendering(context);
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                             nullptr, 0, nullptr, (uint32_t)barriers.size(), barriers.data());
      }
    if (writes.empty()) return;
    for (size_t i = 0; i < writes.size(); ++i) {
      VkWriteDescriptorSet& w = writes[i];
      if (w.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER || w.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
        w.pBufferInfo = &buffers[firstInfo[i]];
      else
        w.pImageInfo = &images[firstInfo[i]];
    }
    vkUpdateDescriptorSets(gfxDevice(), (uint32_t)writes.size(), writes.data(), 0, nullptr);
  }
};

// One batch per bind call in progress, reused from call to call.
class BatchScope {
 public:
  BatchScope() {
    if (depth_ == pool().size()) pool().push_back(std::make_unique<WriteBatch>());
    batch_ = pool()[depth_++].get();
    batch_->reset();
  }
  ~BatchScope() { --depth_; }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
  WriteBatch& operator*() { return *batch_; }
  WriteBatch* operator->() { return batch_; }

 private:
  static std::vector<std::unique_ptr<WriteBatch>>& pool() {
    static std::vector<std::unique_ptr<WriteBatch>> batches;
    return batches;
  }
  static inline size_t depth_ = 0;
  WriteBatch* batch_;
};

bool contains(const std::vector<uint32_t>& v, uint32_t id) { return std::find(v.begin(), v.end(), id) != v.end(); }

// ---- descriptor renewal -------------------------------------------------------------------------

void bindFallbacks(RenderContext& context);

// Fresh sets hold only what is bound from now on (and the engine-wide textures and fallbacks), so
// the names bound into the previous sets no longer count, nor do their layouts.
void renew(RenderContext& context) {
  if (!context.renewSets) return;
  context.boundNames.clear();
  vk_allocate_descriptor_sets(context);
  context.generationStorage.clear();
  context.generationSampled.clear();
  bind_global_resources(context);
  if (!context.pipeline->fallbackLocations.empty()) bindFallbacks(context);
}

VkDescriptorSet setFor(const RenderContext& context, const BindingLocation& loc) {
  return (size_t)loc.set < context.descriptorSets.size() ? context.descriptorSets[loc.set] : VK_NULL_HANDLE;
}

// Inline constants for a storage-buffer location go to a host-visible ring whose buffers are
// storage buffers (the constant ring's are uniform buffers only).
BufferBinding inlineCopy(const BufferBinding& binding, VkDescriptorType descriptorType) {
  if (descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) return gpubufferAllocConstant(binding.source, binding.size);
  BufferBinding b = gpubufferAllocIndirect(binding.size);
  GpuBufferInfo* info = b.buffer() ? gpubufferFind(b.buffer()->id) : nullptr;
  if (info && info->mapped) std::memcpy((uint8_t*)info->mapped + b.offset, binding.source, binding.size);
  return b;
}

// The sampler for a texture of `format`: where the device cannot filter the format linearly,
// the sampler's nearest twin (same addressing and mip range); compare samplers stay.
VkSampler samplerFor(int type, uint32_t format) {
  static VkSampler builtin[SAMPLER_COUNT] = {};
  if (type < 0 || type >= SAMPLER_COUNT) return smpGetVk(smpGetBuiltin(type));  // reported there
  VkSampler& sampler = builtin[type];
  if (!sampler) sampler = smpGetVk(smpGetBuiltin(type));
  const bool nearest = type == SAMPLER_NEAREST_REPEAT || type == SAMPLER_NEAREST_CLAMP ||
                       type == SAMPLER_NEAREST_BORDER_MIPS;
  if (nearest || type == SAMPLER_DEPTH_COMPARE || fmtFiltersLinearly(format)) return sampler;
  return smpGetNearestVk(type);
}

// ---- images -------------------------------------------------------------------------------------

TextureDesc* fallbackArray();

// One image descriptor: the view of `entry` for the location, its layout decided with the
// context's bookkeeping of the current sets. False when the texture has no usable view.
struct ImageWriter {
  RenderContext& context;
  WriteBatch& batch;

  bool write(uint32_t info, VkDescriptorSet set, const BindingLocation& loc, uint32_t element,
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
    auto cached = r->views.find(key);
    VkImageView view = cached != r->views.end() ? cached->second : txtGetView(entry.texture, key);
    if (!view) return false;
    const VkSampler sampler = storage ? VK_NULL_HANDLE : samplerFor(samplerType, r->format);

    VkImageLayout layout;
    if (storage) {
      layout = VK_IMAGE_LAYOUT_GENERAL;
      if (!contains(context.generationStorage, entry.texture)) {
        context.generationStorage.push_back(entry.texture);
        // Sampled descriptors of this texture written for the same draw move to general too.
        auto& sampled = context.generationSampled;
        for (size_t i = 0; i < sampled.size();) {
          if (sampled[i].texture != entry.texture) {
            ++i;
            continue;
          }
          const uint32_t rewrite = batch.image(sampled[i].set, sampled[i].binding,
                                               VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sampled[i].element, 1);
          batch.images[rewrite] = {sampled[i].sampler, sampled[i].view, VK_IMAGE_LAYOUT_GENERAL};
          sampled[i] = sampled.back();
          sampled.pop_back();
        }
      }
      batch.want(r, VK_IMAGE_LAYOUT_GENERAL, kAccessMemoryReadWrite);
      if (!loc.readOnly) context.writtenImages.insert(entry.texture);
    } else if (contains(context.generationStorage, entry.texture)) {
      layout = VK_IMAGE_LAYOUT_GENERAL;
    } else {
      layout = sampledLayout;
      // The depth of the draw's own depth-stencil attachment, read while the stencil is tested:
      // sampled in the read-only-depth layout the attachment renders in.
      if (context.kind == RENDER_CONTEXT_GRAPHICS && layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
        const TextureDesc* attached = grdDepthAttachmentOf(context);
        if (attached && attached->id == entry.texture &&
            grdDepthAttachmentLayout(context) == (uint32_t)VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL)
          layout = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL;
      }
      batch.want(r, layout, kAccessShaderRead);
      context.generationSampled.push_back({entry.texture, set, (uint32_t)loc.binding, element, sampler, view});
    }
    batch.images[info] = {sampler, view, layout};
    return true;
  }

  // Every element of every location of one name: elements beyond the given images repeat the
  // last one (same kind of view), or take the fallback texture when none was given.
  void bindName(const std::string& name, const std::vector<BindingLocation>& locations, const ImageBinding& binding) {
    const int sampler = (binding.flags & IMAGE_BINDING_SAMPLER) ? binding.samplerType : SAMPLER_NEAREST_CLAMP;
    const int layer = (binding.flags & IMAGE_BINDING_LAYER) ? binding.layer : -1;
    for (const BindingLocation& loc : locations) {
      VkDescriptorSet ds = setFor(context, loc);
      if (!ds) continue;
      const uint32_t count = (uint32_t)loc.count;
      const uint32_t given = (uint32_t)binding.textures.size();
      if (given > count)
        LOG_WARN_AS("BindImages", "<%s> holds %u images; the shader's array takes %u, the rest are ignored",
                    name.c_str(), given, count);
      const uint32_t first = batch.image(ds, (uint32_t)loc.binding, loc.type, 0, count);
      for (uint32_t e = 0; e < count; ++e) {
        ImageBindingEntry entry = given ? binding.textures[std::min(e, given - 1)]
                                        : ImageBindingEntry{txtFallbackWhite()->id, 0};
        if (!write(first + e, ds, loc, e, entry, layer, sampler, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
          write(first + e, ds, loc, e, {txtFallbackWhite()->id, 0}, -1, sampler,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      }
    }
  }
};

}  // namespace

// ---- BindBuffers ----------------------------------------------------------------------------------

void BindBuffers(RenderContext& context, const ResourceSet& set) {
  if (!context.active || !context.pipeline) return;
  renew(context);
  if (set.empty()) return;
  auto& locations = context.pipeline->locations;
  BatchScope batch;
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
        batch->buffer(ds, loc, info->buffer, binding.offset, binding.size ? binding.size : VK_WHOLE_SIZE);
        if (!loc.readOnly && loc.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) context.writtenBuffers.insert(buffer->id);
      } else if (binding.kind == 0) {
        if (!binding.source || !binding.size) continue;
        BufferBinding copy = inlineCopy(binding, loc.type);
        VkBuffer vk = gpubufferVk(copy.buffer());
        if (!vk) continue;
        batch->buffer(ds, loc, vk, copy.offset, copy.size);
      }
    }
    context.boundNames.insert(std::string_view(it->first));
  }
  batch->apply(context);
}

// ---- BindImages -----------------------------------------------------------------------------------

void BindImages(RenderContext& context, const TextureSet& set) {
  if (!context.active || !context.pipeline) return;
  renew(context);
  if (set.empty()) return;
  auto& locations = context.pipeline->locations;
  BatchScope batch;
  ImageWriter writer{context, *batch};
  for (const auto& [name, binding] : set) {
    auto it = locations.find(name);
    if (it == locations.end()) continue;
    writer.bindName(name, it->second, binding);
    context.boundNames.insert(std::string_view(it->first));
  }
  batch->apply(context);
}

// ---- material and light arrays ------------------------------------------------------------------

void BindMaterialTextures(RenderContext& context, const std::vector<MaterialTextureEntry>& textures) {
  static const std::string kName = "material_textures";
  if (!context.active || !context.pipeline) return;
  auto it = context.pipeline->locations.find(kName);
  if (it == context.pipeline->locations.end()) return;
  renew(context);
  BatchScope batch;
  ImageWriter writer{context, *batch};
  const int sampler = SAMPLER_LINEAR_REPEAT_MIPS;
  for (const BindingLocation& loc : it->second) {
    VkDescriptorSet ds = setFor(context, loc);
    if (!ds) continue;
    const uint32_t count = (uint32_t)loc.count;
    if (textures.size() > count)
      LOG_WARN_AS("BindMaterialTextures", "%u material textures; the shader's array takes %u, the rest are ignored",
                  (unsigned)textures.size(), count);
    const uint32_t first = batch->image(ds, (uint32_t)loc.binding, loc.type, 0, count);
    for (uint32_t e = 0; e < count; ++e) {
      const MaterialTextureEntry* m = textures.empty() ? nullptr : &textures[std::min<size_t>(e, textures.size() - 1)];
      const TextureDesc* t = m ? m->texture : nullptr;
      TextureGpuRecord* r = t ? txtTableFind(t->id) : nullptr;
      if (!r || !r->image || loc.type != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
        writer.write(first + e, ds, loc, e, {t ? t->id : txtFallbackWhite()->id, -1}, -1, sampler,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        continue;
      }
      VkImageView view = txtGetView(t->id, TextureViewKey{0, (int)r->mips, -1, m->srgb ? VIEW_SRGB : 0});
      if (!view) view = txtGetView(t->id, TextureViewKey{0, (int)r->mips, -1, 0});
      batch->want(r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
      batch->images[first + e] = {samplerFor(sampler, r->format), view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    }
  }
  context.boundNames.insert(std::string_view(it->first));
  batch->apply(context);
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

  BatchScope batch;
  auto writeInto = [&](decltype(projector) it, int element, const TextureDesc* t, int samplerType) {
    if (it == end || !t || element < 0) return;
    VkImageView view = txtGetView(t->id, TextureViewKey{0, 1, -1, 0});
    TextureGpuRecord* r = txtTableFind(t->id);
    if (!view || !r) return;
    // The descriptor names the sampled layout: a shadow map still in its depth layout moves there.
    batch->want(r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    const VkSampler sampler = samplerFor(samplerType, r->format);
    for (const BindingLocation& loc : it->second) {
      VkDescriptorSet ds = setFor(context, loc);
      if (!ds || element >= loc.count) continue;
      const uint32_t info = batch->image(ds, (uint32_t)loc.binding, loc.type, (uint32_t)element, 1);
      batch->images[info] = {sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    }
  };
  // Every element first gets a fallback (arrays are always written whole), then the lights'
  // textures take their elements.
  auto fill = [&](decltype(projector) it, TextureDesc* fallback, int samplerType) {
    if (it == end) return;
    if (TextureGpuRecord* r = txtTableFind(fallback->id))
      batch->want(r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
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
  batch->apply(context);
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
  PipelineRecord& record = *context.pipeline;
  if (!record.globalTexturesKnown) {
    record.globalTexturesKnown = 1;
    for (size_t i = 0; i < std::size(kGlobalTextures); ++i)
      if (record.locations.count(kGlobalTextures[i].bindName)) record.globalTextures.push_back((uint8_t)i);
  }
  // Most programs reference none of them: nothing to write then.
  if (record.globalTextures.empty()) return;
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
  BatchScope batch;
  ImageWriter writer{context, *batch};
  for (uint8_t i : record.globalTextures) {
    const char* name = kGlobalTextures[i].bindName;
    auto it = record.locations.find(name);
    auto binding = set.find(name);
    if (it == record.locations.end() || binding == set.end()) continue;
    writer.bindName(it->first, it->second, binding->second);
    context.boundNames.insert(std::string_view(it->first));
  }
  batch->apply(context);
}

// ---- fallbacks for declared, unbound resources ----------------------------------------------------

namespace {
// White textures of the view types a declaration may need (the 2D one is txtFallbackWhite, the
// 2D array the engine-wide fallback array), a 2x2 rgba8 texture kept in the general layout for
// storage images, and a zero-filled buffer for uniform and storage blocks.
TextureDesc* fallbackTexture(const char* name, int kind) {
  TextureDesc* t = new TextureDesc();
  txtDescInit(*t, kind);
  t->width = t->height = 2;
  t->depth = kind == TEXTURE_3D ? 2 : 1;
  t->type = IMAGE_TYPE_RGBA8;
  t->name = name;
  txtCreateGPU(*t);
  txtSetDebugName(t->id, name);
  const float white[4] = {1, 1, 1, 1};
  txtClearColor(t->id, white);
  return t;
}

constexpr uint32_t kFallbackBufferBytes = 16384;  // the smallest maximum uniform range Vulkan allows

GpuBuffer* fallbackBuffer() {
  static GpuBuffer* buffer = nullptr;
  if (!buffer) {
    buffer = gpubufferCreate("bindFallbackBuffer", kFallbackBufferBytes);
    std::vector<uint8_t> zeros(kFallbackBufferBytes, 0);
    gpubufferUpdate(buffer, 0, kFallbackBufferBytes, zeros.data());
  }
  return buffer;
}

ImageBinding sampledFallback(BindingFallback kind) {
  static TextureDesc* cube = nullptr;
  static TextureDesc* volume = nullptr;
  switch (kind) {
    case BINDING_FALLBACK_2D_ARRAY: return ImageBinding::fromTexture(fallbackArray(), SAMPLER_NEAREST_CLAMP);
    case BINDING_FALLBACK_CUBE:
      if (!cube) cube = fallbackTexture("txtFallbackCube", TEXTURE_CUBE);
      return ImageBinding::fromTexture(cube, SAMPLER_NEAREST_CLAMP);
    case BINDING_FALLBACK_3D:
      if (!volume) volume = fallbackTexture("txtFallbackVolume", TEXTURE_3D);
      return ImageBinding::fromTexture(volume, SAMPLER_NEAREST_CLAMP);
    case BINDING_FALLBACK_DEPTH_COMPARE: return ImageBinding::fromTexture(fallbackDepth(), SAMPLER_DEPTH_COMPARE);
    case BINDING_FALLBACK_2D: break;
  }
  return ImageBinding::fromTexture(txtFallbackWhite(), SAMPLER_NEAREST_CLAMP);
}

ImageBinding storageFallback() {
  static TextureDesc* storage = nullptr;
  if (!storage) storage = fallbackTexture("txtFallbackStorage", TEXTURE_2D);
  return ImageBinding::fromTextureMip(storage, 0);
}

void bindFallbacks(RenderContext& context) {
  BatchScope batch;
  ImageWriter writer{context, *batch};
  for (const BindingLocation& loc : context.pipeline->fallbackLocations) {
    VkDescriptorSet ds = setFor(context, loc);
    if (!ds) continue;
    if (loc.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER || loc.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
      if (VkBuffer vk = gpubufferVk(fallbackBuffer())) batch->buffer(ds, loc, vk, 0, kFallbackBufferBytes);
      continue;
    }
    // Written read-only: nothing the fallbacks receive is ever kept or waited for.
    BindingLocation readOnly = loc;
    readOnly.readOnly = 1;
    const std::vector<BindingLocation> one{readOnly};
    writer.bindName(loc.name, one,
                    loc.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? storageFallback() : sampledFallback(loc.fallback));
  }
  batch->apply(context);
}
}  // namespace
