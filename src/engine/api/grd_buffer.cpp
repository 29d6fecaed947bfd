// GPU buffers: binding factories, creation, the registry, update paths, copies, fills and the
// per-frame rings.
//
// Sections: binding factories; the registry, rings and update helpers; creation and destruction;
// updates; rings.
#include "engine/api/grd_buffer.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <unordered_map>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_rendering.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "system/vulkan/VulkanDevice.h"
#include "system/vulkan/gpu_memory.h"
#include "system/vulkan/vk_result.h"

namespace {
std::unordered_map<uint32_t, GpuBufferInfo>& registry() {
  static auto* r = new std::unordered_map<uint32_t, GpuBufferInfo>();
  return *r;
}
uint32_t g_nextBufferId = 1;
uint64_t g_uploadedBytes = 0;

// Vulkan sizes of buffers are padded to a multiple of 4 so whole-buffer fills stay aligned.
uint64_t paddedSize(uint64_t size) { return std::max<uint64_t>(4, (size + 3) & ~3ull); }
uint64_t ringAlign(uint64_t size) { return (size + 255) & ~255ull; }

struct BufferRing {
  const char* label = "";
  uint64_t slotSize = 0;
  GpuBuffer* (*make)(const char*, uint64_t) = nullptr;
  std::vector<std::vector<GpuBuffer*>> blocks;  // per slot: the slot's buffer, then extra blocks
  uint32_t current = 0;
  uint32_t count = 0;
  uint32_t block = 0;
  uint64_t offset = 0;
  // Extra blocks a slot did not use on its last turns in a row go after this many turns (0: they
  // are kept for the run): a burst of uploads does not keep its staging for the rest of the run.
  // A burst that came alone goes at the slot's next turn (see trimIdleBlocks).
  uint32_t trimAfterTurns = 0;
  std::vector<uint32_t> idleTurns;  // per slot: turns in a row that left extra blocks unused
  std::vector<uint32_t> sinceNeed;  // per slot: turns since one last needed extra blocks
  std::vector<uint8_t> alone;       // per slot: that turn came after trimAfterTurns turns without
};
BufferRing g_rings[4];

GpuBuffer* createBuffer(const char* name, uint64_t size, uint32_t usage, bool mapped, bool hostCopy,
                        bool clearHostCopy, bool zeroOnGpu, GpuMemoryUsage memory) {
  auto* handle = new GpuBuffer();
  handle->dirty = 1;
  handle->size = size;
  if (hostCopy) {
    handle->hostCopy = new uint8_t[size ? size : 1];
    if (clearHostCopy) std::memset(handle->hostCopy, 0, size);
  }
  GfxContext& ctx = gfxContext();
  if (!ctx.allocator) return handle;

  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = paddedSize(size);
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  GpuBufferInfo record;
  record.allocation = new GpuAllocation();
  VkResult r = VK_CHECK(ctx.allocator->createBuffer(info, memory, &record.buffer, record.allocation));
  if (r != VK_SUCCESS) {
    LOG_ERROR("Could not create buffer <%s> of %llu bytes", name, (unsigned long long)size);
    delete record.allocation;
    return handle;  // id 0: no GPU buffer
  }
  record.id = g_nextBufferId++;
  record.size = (uint32_t)size;
  record.usage = usage;
  record.mapped = mapped ? record.allocation->mapped : nullptr;
  record.name = name;
  handle->id = record.id;
  registry().emplace(record.id, std::move(record));
  gpubufferSetDebugName(handle->id, name);

  if (zeroOnGpu) {
    RenderContext context;
    BeginRender(context);
    grdCloseRendering(context);
    vkCmdFillBuffer(context.cmd(), gpubufferVk(handle), 0, paddedSize(size), 0);
    BarrierBuffers(context, {BufferBinding::range(handle, 0, (uint32_t)paddedSize(size))});
    EndRender(context);
  }
  return handle;
}

GpuBuffer* makeConstantSlot(const char* name, uint64_t size) {
  return createBuffer(name, size, GPUBUFFER_USAGE_CONSTANT, true, false, false, false,
                      GpuMemoryUsage::HostSequentialWrite);
}
// A slot of the per-frame storage ring: its ranges are written before they are read, so the
// slot is not zeroed (on a driver whose device memory is host memory, a zeroed slot is resident
// whether or not a frame uses it).
GpuBuffer* makeStorageSlot(const char* name, uint64_t size) {
  return createBuffer(name, size, GPUBUFFER_USAGE_DEFAULT, false, false, false, false, GpuMemoryUsage::DeviceLocal);
}
GpuBuffer* makeIndirectSlot(const char* name, uint64_t size) {
  return createBuffer(name, size, GPUBUFFER_USAGE_INDIRECT, true, false, false, false,
                      GpuMemoryUsage::HostSequentialWrite);
}

// Room for `size` bytes in the current slot: moves on to a further block of the slot (made on
// first need, at least as large as the request) when the current one cannot hold them.
BufferBinding ringAllocate(BufferRing& ring, uint64_t size) {
  auto& slotBlocks = ring.blocks[ring.current];
  for (;;) {
    GpuBuffer* block = slotBlocks[ring.block];
    if (ring.offset + size <= block->size) break;
    ++ring.block;
    ring.offset = 0;
    if (ring.block >= slotBlocks.size()) {
      uint64_t blockSize = std::max(ring.slotSize, ringAlign(size));
      std::string name = fmt::format("{0} {1}:{2}", ring.label, ring.current, ring.block);
      LOG_WARN_AS("gpubufferRing", "%s is full for this frame; adding a block of %llu bytes", ring.label,
                  (unsigned long long)blockSize);
      slotBlocks.push_back(ring.make(name.c_str(), blockSize));
    }
  }
  BufferBinding binding = BufferBinding::range(slotBlocks[ring.block], (uint32_t)ring.offset, (uint32_t)size);
  ring.offset += ringAlign(size);
  return binding;
}

void* mappedAt(const BufferBinding& b) {
  GpuBufferInfo* info = gpubufferFind(b.buffer()->id);
  return info && info->mapped ? (uint8_t*)info->mapped + b.offset : nullptr;
}

// Whether {offset, size} lies inside the buffer (its Vulkan size, padded to 4 bytes); a range
// that does not is reported and the caller does nothing.
bool rangeInside(const GpuBuffer* buffer, const GpuBufferInfo& info, uint64_t offset, uint64_t size) {
  const uint64_t limit = paddedSize(buffer->size);
  if (offset <= limit && size <= limit - offset) return true;
  LOG_ERROR_AS("gpubufferUpdateRange", "Update of %llu bytes at %llu is outside buffer <%s> of %llu bytes; ignored",
               (unsigned long long)size, (unsigned long long)offset, info.name.c_str(),
               (unsigned long long)buffer->size);
  return false;
}

void recordBarrier(RenderContext& context, GpuBuffer* buffer, uint64_t offset, uint64_t size) {
  BarrierBuffers(context, {BufferBinding::range(buffer, (uint32_t)offset, (uint32_t)size)});
}
}  // namespace

// ---- bindings -----------------------------------------------------------------------------------

BufferBinding BufferBinding::range(GpuBuffer* buffer, uint32_t offset, uint32_t size) {
  BufferBinding b;
  b.kind = 1;
  b.source = buffer;
  b.size = size;
  b.offset = offset;
  return b;
}

BufferBinding BufferBinding::whole(GpuBuffer* buffer) {
  if (!buffer) return range(nullptr, 0, 0);
  uint64_t limit = UINT32_MAX;
  if (gfxReady() && gfxContext().device) limit = gfxContext().device->properties.limits.maxStorageBufferRange;
  return range(buffer, 0, uint32_t(std::min<uint64_t>(buffer->size, limit)));
}

BufferBinding BufferBinding::constants(const void* data, uint32_t size) {
  BufferBinding b;
  b.kind = 0;
  b.source = data;
  b.size = size;
  return b;
}

// ---- creation and destruction -----------------------------------------------------------------

GpuBuffer* gpubufferCreate(const char* name, uint64_t size) {
  return createBuffer(name, size, GPUBUFFER_USAGE_DEFAULT, false, true, true, true, GpuMemoryUsage::DeviceLocal);
}
GpuBuffer* gpubufferCreateUncleared(const char* name, uint64_t size) {
  return createBuffer(name, size, GPUBUFFER_USAGE_DEFAULT, false, true, false, false, GpuMemoryUsage::DeviceLocal);
}
GpuBuffer* gpubufferCreateStorage(const char* name, uint64_t size) {
  return createBuffer(name, size, GPUBUFFER_USAGE_DEFAULT, false, false, false, true, GpuMemoryUsage::DeviceLocal);
}
GpuBuffer* gpubufferCreateIndex(const char* name, uint64_t size) {
  return createBuffer(name, size, GPUBUFFER_USAGE_INDEX, false, true, false, false, GpuMemoryUsage::DeviceLocal);
}
GpuBuffer* gpubufferCreateStaging(const char* name, uint64_t size) {
  return createBuffer(name, size, GPUBUFFER_USAGE_STAGING, true, true, false, false, GpuMemoryUsage::HostReadback);
}
GpuBuffer* gpubufferCreateIndirect(const char* name, uint64_t size) {
  return createBuffer(name, size, GPUBUFFER_USAGE_INDIRECT, true, false, false, false,
                      GpuMemoryUsage::HostSequentialWrite);
}

void gpubufferDestroy(GpuBuffer* buffer) {
  if (!buffer) return;
  GfxContext& ctx = gfxContext();
  if (buffer->id && ctx.releaseRing.count)
    ctx.releaseRing.slots[ctx.releaseRing.current].buffers.push_back(buffer->id);
  delete[] buffer->hostCopy;
  delete buffer;
}

void gpubufferDestroyNow(uint32_t id) {
  auto it = registry().find(id);
  if (it == registry().end()) return;
  GpuBufferInfo& info = it->second;
  if (info.allocation) {
    gfxContext().allocator->destroyBuffer(info.buffer, *info.allocation);
    delete info.allocation;
  } else if (info.buffer) {
    vkDestroyBuffer(gfxDevice(), info.buffer, nullptr);
  }
  registry().erase(it);
}

GpuBufferInfo gpubufferCreateVkIndex(uint64_t size) {
  GpuBufferInfo record;
  GfxContext& ctx = gfxContext();
  if (!ctx.allocator) return record;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = paddedSize(size);
  info.usage = GPUBUFFER_USAGE_INDEX;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  record.allocation = new GpuAllocation();
  if (VK_CHECK(ctx.allocator->createBuffer(info, GpuMemoryUsage::DeviceLocal, &record.buffer, record.allocation)) !=
      VK_SUCCESS) {
    delete record.allocation;
    record.allocation = nullptr;
    return record;
  }
  record.id = g_nextBufferId++;
  record.size = (uint32_t)size;
  record.usage = GPUBUFFER_USAGE_INDEX;
  return record;
}

void gpubufferRegister(GpuBufferInfo info) {
  if (!info.id) return;
  const uint32_t id = info.id;
  registry()[id] = std::move(info);
}

GpuBufferInfo* gpubufferFind(uint32_t id) {
  auto it = registry().find(id);
  return it == registry().end() ? nullptr : &it->second;
}
VkBuffer gpubufferVk(const GpuBuffer* buffer) {
  GpuBufferInfo* info = buffer ? gpubufferFind(buffer->id) : nullptr;
  return info ? info->buffer : VK_NULL_HANDLE;
}

// ---- updates ------------------------------------------------------------------------------------

void gpubufferUpdate(GpuBuffer* buffer, uint64_t offset, uint64_t size, const void* data) {
  if (!buffer) return;
  GpuBufferInfo* info = gpubufferFind(buffer->id);
  if (!info || !rangeInside(buffer, *info, offset, size)) return;
  if (info->mapped) {
    std::memcpy((uint8_t*)info->mapped + offset, data, size);
    buffer->writes += 1;
    g_uploadedBytes += size;
    return;
  }
  RenderContext context;
  BeginRender(context);
  gpubufferUpdateRange(context, buffer, offset, size, data);
  EndRender(context);
}

void gpubufferUpdateRange(RenderContext& context, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                          const void* data) {
  if (!buffer || size == 0) return;
  buffer->writes += 1;
  GpuBufferInfo* info = gpubufferFind(buffer->id);
  if (!info || !rangeInside(buffer, *info, offset, size)) return;
  if (!context.cmd()) {
    LOG_ERROR("Update of buffer <%s> needs a begun context; ignored", info->name.c_str());
    return;
  }
  const VkBuffer vkBuffer = info->buffer;

  g_uploadedBytes += size;
  if (info->mapped) {
    std::memcpy((uint8_t*)info->mapped + offset, data, size);
  } else if (size <= kGpuBufferInlineMax && offset % 4 == 0 && size % 4 == 0) {
    recordBarrier(context, buffer, offset, size);
    vkCmdUpdateBuffer(context.cmd(), vkBuffer, offset, size, data);
  } else {
    // Through the staging ring, in the context's own command buffer: the ring's slot is reused
    // only once the frame that wrote it has finished, so nothing here waits for the GPU, and a
    // pass that is recording goes on in the same command buffer. Large uploads go in chunks so
    // that no ring block has to hold more than one chunk.
    recordBarrier(context, buffer, offset, size);
    for (uint64_t done = 0; done < size; done += kGpuBufferStagingChunk) {
      const uint64_t chunk = std::min<uint64_t>(kGpuBufferStagingChunk, size - done);
      BufferBinding src = gpubufferAllocStaging((const uint8_t*)data + done, chunk);
      const VkBuffer stagingBuffer = gpubufferVk(src.buffer());
      if (!stagingBuffer) {
        LOG_ERROR_AS("gpubufferUpdateRange", "No staging memory for the upload to <%s>; ignored", info->name.c_str());
        return;
      }
      VkBufferCopy region{src.offset, offset + done, chunk};
      vkCmdCopyBuffer(context.cmd(), stagingBuffer, vkBuffer, 1, &region);
    }
  }
  recordBarrier(context, buffer, offset, size);
}

bool gpubufferCopy(GpuBuffer* source, GpuBuffer* destination) {
  if (!source || !destination) return false;
  const uint64_t n = std::min(source->size, destination->size);
  if (source->hostCopy && destination->hostCopy) std::memcpy(destination->hostCopy, source->hostCopy, n);
  destination->writes += 1;
  if (source->id && destination->id && !source->dirty && !destination->dirty && n > 0) {
    RenderContext context;
    BeginRender(context);
    VkBufferCopy region{0, 0, n};
    grdCloseRendering(context);
    vkCmdCopyBuffer(context.cmd(), gpubufferVk(source), gpubufferVk(destination), 1, &region);
    recordBarrier(context, destination, 0, n);
    EndRender(context);
  }
  destination->dirty = destination->dirty | source->dirty;
  return true;
}

void gpubufferCopyRange(RenderContext& context, GpuBuffer* source, uint64_t size, GpuBuffer* destination) {
  if (!source || !destination || size == 0 || !gpubufferVk(source) || !gpubufferVk(destination)) return;
  const uint64_t fits = std::min(paddedSize(source->size), paddedSize(destination->size));
  if (size > fits) {
    LOG_ERROR_AS("gpubufferCopyRange", "Copy of %llu bytes between buffers of %llu and %llu bytes; %llu are copied",
                 (unsigned long long)size, (unsigned long long)source->size, (unsigned long long)destination->size,
                 (unsigned long long)fits);
    size = fits;
  }
  destination->writes += 1;
  {
    RenderContext child;
    child.initWithParent(context);
    BeginRender(child);
    VkBufferCopy region{0, 0, size};
    grdCloseRendering(child);
    vkCmdCopyBuffer(child.cmd(), gpubufferVk(source), gpubufferVk(destination), 1, &region);
    EndRender(child);
  }
  recordBarrier(context, destination, 0, size);
}

void gpubufferCopyRange(RenderContext& context, GpuBuffer* source, uint64_t, uint64_t size, GpuBuffer* destination) {
  gpubufferCopyRange(context, source, size, destination);
}

void gpubufferFill(GpuBuffer* buffer) {
  if (!buffer || !buffer->id) return;
  buffer->writes += 1;
  RenderContext context;
  BeginRender(context);
  grdCloseRendering(context);
  vkCmdFillBuffer(context.cmd(), gpubufferVk(buffer), 0, paddedSize(buffer->size), 0);
  recordBarrier(context, buffer, 0, paddedSize(buffer->size));
  EndRender(context);
}

void gpubufferFill(RenderContext& context, GpuBuffer* buffer) {
  if (!buffer || !buffer->id || !gpubufferVk(buffer)) return;
  buffer->writes += 1;
  {
    RenderContext child;
    child.initWithParent(context);
    BeginRender(child);
    grdCloseRendering(child);
    vkCmdFillBuffer(child.cmd(), gpubufferVk(buffer), 0, paddedSize(buffer->size), 0);
    EndRender(child);
  }
  recordBarrier(context, buffer, 0, paddedSize(buffer->size));
}

// ---- rings --------------------------------------------------------------------------------------

BufferBinding gpubufferAllocIndirect(uint64_t size) { return ringAllocate(g_rings[RING_INDIRECT], size); }

BufferBinding gpubufferAllocStaging(const void* data, uint64_t size) {
  BufferBinding b = ringAllocate(g_rings[RING_STAGING], size);
  void* p = data ? mappedAt(b) : nullptr;
  if (p) std::memcpy(p, data, size);
  return b;
}

BufferBinding gpubufferAllocConstant(const void* data, uint64_t size) {
  BufferBinding b = ringAllocate(g_rings[RING_CONSTANT], size);
  if (void* p = mappedAt(b)) std::memcpy(p, data, size);
  return b;
}

BufferBinding gpubufferAllocFrameStorage(uint64_t size) { return ringAllocate(g_rings[RING_INDIRECT], size); }

void* gpubufferMapped(const BufferBinding& binding) {
  if (binding.kind != 1 || !binding.buffer()) return nullptr;
  return mappedAt(binding);
}

void gpubufferInitFrameRings() {
  struct Spec {
    const char* label;
    uint64_t size;
    GpuBuffer* (*make)(const char*, uint64_t);
  } specs[4] = {
      {"ConstBuffer", 8'000'000, makeConstantSlot},
      {"StorageGPUVisibleBuffer", 8'000'000, makeStorageSlot},
      {"IndirectGPUVisibleBuffer", 1'000'000, makeIndirectSlot},
      {"StagingGPUVisibleBuffer", 24'000'000, gpubufferCreateStaging},
  };
  for (int r = 0; r < 4; ++r) {
    BufferRing& ring = g_rings[r];
    ring.label = specs[r].label;
    ring.slotSize = specs[r].size;
    ring.make = specs[r].make;
    ring.count = kFramesInFlight;
    ring.current = 0;
    ring.offset = 0;
    ring.block = 0;
    ring.blocks.assign(kFramesInFlight, {});
    ring.trimAfterTurns = r == RING_STAGING ? kGpuBufferStagingIdleTurns : 0;
    ring.idleTurns.assign(kFramesInFlight, 0);
    ring.sinceNeed.assign(kFramesInFlight, ring.trimAfterTurns);
    ring.alone.assign(kFramesInFlight, 0);
    for (uint32_t s = 0; s < kFramesInFlight; ++s)
      ring.blocks[s].push_back(ring.make(fmt::format("{0} {1}", ring.label, s).c_str(), ring.slotSize));
  }
}

void gpubufferReleaseRingPages() {
  for (BufferRing& ring : g_rings)
    for (std::vector<GpuBuffer*>& slot : ring.blocks)
      for (GpuBuffer* buffer : slot) {
        GpuBufferInfo* info = buffer ? gpubufferFind(buffer->id) : nullptr;
        if (info && info->mapped) GpuMemoryAllocator::releasePages(info->mapped, buffer->size);
      }
}

namespace {
// The slot being left keeps the blocks it used. Extra blocks it left unused go to the release ring
// (destroyed once the frames that may still read them have finished) after the ring's number of
// idle turns in a row, or at once when the turn that needed them came alone, after as many turns
// that needed none: a burst (a start's first uploads, a reload) does not hold its staging while
// the slot goes round on frames that need only its own block, and a slot that keeps needing more
// now and then keeps it.
void trimIdleBlocks(BufferRing& ring) {
  if (!ring.trimAfterTurns || ring.idleTurns.size() != ring.count) return;
  std::vector<GpuBuffer*>& slot = ring.blocks[ring.current];
  const size_t used = size_t(ring.block) + 1;
  uint32_t& idle = ring.idleTurns[ring.current];
  uint32_t& since = ring.sinceNeed[ring.current];
  if (used > 1) {
    ring.alone[ring.current] = since >= ring.trimAfterTurns;
    since = 0;
  } else if (since < ring.trimAfterTurns) {
    ++since;
  }
  if (slot.size() <= used) {
    idle = 0;
    return;
  }
  if (!(used == 1 && ring.alone[ring.current]) && ++idle < ring.trimAfterTurns) return;
  idle = 0;
  for (size_t i = used; i < slot.size(); ++i) gpubufferDestroy(slot[i]);
  slot.resize(used);
}

}  // namespace

void gpubufferAdvanceFrameRings() {
  for (BufferRing& ring : g_rings) {
    if (!ring.count) continue;
    trimIdleBlocks(ring);
    ring.current = (ring.current + 1) % ring.count;
    ring.offset = 0;
    ring.block = 0;
  }
}

// At each frame advance: the buffers released into the slot now entered are destroyed, and the
// rings move on.
static void advanceBuffersWithTheFrame(GfxContext& ctx) {
  ReleaseSlot& release = ctx.releaseRing.slots[ctx.releaseRing.current];
  for (uint32_t id : release.buffers) gpubufferDestroyNow(id);
  release.buffers.clear();
  gpubufferAdvanceFrameRings();
}
[[maybe_unused]] static const bool kBufferFrameHook =
    gfxAddFrameAdvanceHook("buffers", kFrameEntered, advanceBuffersWithTheFrame);

uint64_t gpubufferUploadedBytes() { return g_uploadedBytes; }

GpuBufferRingState gpubufferRingState(GpuBufferRingKind kind) {
  const BufferRing& ring = g_rings[kind];
  GpuBufferRingState s{ring.current, ring.count, ring.offset, ring.block, ring.slotSize, nullptr, 0};
  if (ring.count) {
    s.slotBuffer = ring.blocks[ring.current][0];
    for (const std::vector<GpuBuffer*>& slot : ring.blocks)
      for (const GpuBuffer* block : slot) s.bytes += block ? block->size : 0;
  }
  return s;
}
