/*
 * Sub-allocates Vulkan device memory for buffers and images, with init required before any other
 * call. allocate picks a memory type through chooseMemoryType, then either carves a first-fit
 * range from a 64 MiB block of the same type and linearity or makes a dedicated allocation. free
 * returns ranges through releaseRange, which keeps each block's free list sorted and merged, and
 * gives a block back once it is wholly free. createBuffer and createImage wrap creation,
 * allocation and binding, and undo all three on failure. The block vector, dedicated count and
 * byte total are shared state that every call updates.
 */
#include "system/vulkan/gpu_memory.h"

#include <sys/mman.h>
#include <unistd.h>

void GpuMemoryAllocator::init(VkPhysicalDevice physical, VkDevice device) {
  device_ = device;
  vkGetPhysicalDeviceMemoryProperties(physical, &props_);
}

// Required flags must all be present; preferred ones decide the first exact match, else the lowest
// allowed type meeting the requirements is returned. For DeviceLocal nothing is required, so any
// allowed type can be the fallback; for HostReadback a visible, coherent but uncached type is the
// fallback.
uint32_t GpuMemoryAllocator::chooseMemoryType(uint32_t typeBits, GpuMemoryUsage usage) const {
  VkMemoryPropertyFlags required = 0, preferred = 0;
  switch (usage) {
    case GpuMemoryUsage::DeviceLocal:
      preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      break;
    case GpuMemoryUsage::HostSequentialWrite:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      break;
    case GpuMemoryUsage::HostReadback:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
      break;
  }
  uint32_t fallback = UINT32_MAX;
  for (uint32_t i = 0; i < props_.memoryTypeCount; ++i) {
    if (!(typeBits & (1u << i))) continue;
    VkMemoryPropertyFlags f = props_.memoryTypes[i].propertyFlags;
    if ((f & required) != required) continue;
    if ((f & preferred) == preferred) return i;
    if (fallback == UINT32_MAX) fallback = i;
  }
  return fallback;
}

size_t GpuMemoryAllocator::blockCount() const {
  size_t n = 0;
  // Slots of freed blocks stay in the vector with a null handle, so only live blocks are counted.
  for (auto& b : blocks_) n += b.memory != VK_NULL_HANDLE;
  return n;
}

// Rounds up to a multiple of `a`; zero alignment leaves `v` unchanged, e.g. alignUp(100, 256) =
// 256.
static VkDeviceSize alignUp(VkDeviceSize v, VkDeviceSize a) { return a ? (v + a - 1) / a * a : v; }

bool GpuMemoryAllocator::allocateFromBlock(Block& block, const VkMemoryRequirements& req,
                                           GpuAllocation* out, int index) {
  // First fit. For a free range {100, 900} with alignment 256 and size 300: start 256, end 556,
  // leaving {100, 156} before and {556, 444} after.
  for (size_t i = 0; i < block.freeRanges.size(); ++i) {
    Range r = block.freeRanges[i];
    VkDeviceSize start = alignUp(r.offset, req.alignment);
    if (start + req.size > r.offset + r.size) continue;
    // Split the free range into what lies before and after the allocation.
    block.freeRanges.erase(block.freeRanges.begin() + (long)i);
    VkDeviceSize endFree = r.offset + r.size, end = start + req.size;
    // The tail is inserted first and the head then goes in at the same index, ahead of it, so the
    // list stays sorted by offset.
    if (end < endFree) block.freeRanges.insert(block.freeRanges.begin() + (long)i, Range{end, endFree - end});
    if (start > r.offset) block.freeRanges.insert(block.freeRanges.begin() + (long)i, Range{r.offset, start - r.offset});
    out->memory = block.memory;
    out->offset = start;
    out->size = req.size;
    out->memoryType = block.memoryType;
    out->mapped = block.mapped ? (char*)block.mapped + start : nullptr;
    out->block = index;
    return true;
  }
  return false;
}

void GpuMemoryAllocator::releaseRange(Block& block, VkDeviceSize offset, VkDeviceSize size) {
  auto& fr = block.freeRanges;
  size_t i = 0;
  while (i < fr.size() && fr[i].offset < offset) ++i;
  fr.insert(fr.begin() + (long)i, Range{offset, size});
  if (i + 1 < fr.size() && fr[i].offset + fr[i].size == fr[i + 1].offset) {
    fr[i].size += fr[i + 1].size;
    fr.erase(fr.begin() + (long)i + 1);
  }
  if (i > 0 && fr[i - 1].offset + fr[i - 1].size == fr[i].offset) {
    fr[i - 1].size += fr[i].size;
    fr.erase(fr.begin() + (long)i);
  }
}

void GpuMemoryAllocator::releasePages(void* start, VkDeviceSize size) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  // Start rounds up and end rounds down, so only pages wholly inside the range are touched. With
  // 4096-byte pages, start 5000 and size 10000 give [8192, 12288): one page.
  const uintptr_t first = ((uintptr_t)start + page - 1) & ~(page - 1);
  const uintptr_t end = ((uintptr_t)start + (uintptr_t)size) & ~(page - 1);
  // Mappings that cannot drop pages (device memory) refuse the advice; nothing else changes.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

VkResult GpuMemoryAllocator::allocate(const VkMemoryRequirements& req, GpuMemoryUsage usage,
                                      bool linear, GpuAllocation* out) {
  *out = GpuAllocation{};
  uint32_t type = chooseMemoryType(req.memoryTypeBits, usage);
  if (type == UINT32_MAX) return VK_ERROR_FEATURE_NOT_PRESENT;
  const bool hostVisible = props_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;

  if (req.size <= kDedicatedThreshold) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
      Block& b = blocks_[i];
      // Blocks are only shared by the same memory type and the same linearity, so buffers and
      // optimally tiled images never sit side by side.
      if (b.memory && b.memoryType == type && b.linear == linear && allocateFromBlock(b, req, out, (int)i)) {
        inUse_ += out->size;
        return VK_SUCCESS;
      }
    }
    Block block;
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = kBlockSize;
    ai.memoryTypeIndex = type;
    if (VkResult r = vkAllocateMemory(device_, &ai, nullptr, &block.memory); r != VK_SUCCESS) return r;
    if (hostVisible) vkMapMemory(device_, block.memory, 0, VK_WHOLE_SIZE, 0, &block.mapped);
    block.memoryType = type;
    block.linear = linear;
    block.freeRanges.push_back({0, kBlockSize});
    int index = -1;
    // Reuses the last emptied slot rather than shifting the vector, because allocations record
    // their block by index.
    for (size_t i = 0; i < blocks_.size(); ++i)
      if (!blocks_[i].memory) index = (int)i;
    if (index < 0) {
      blocks_.push_back(std::move(block));
      index = (int)blocks_.size() - 1;
    } else {
      blocks_[(size_t)index] = std::move(block);
    }
    allocateFromBlock(blocks_[(size_t)index], req, out, index);
    inUse_ += out->size;
    return VK_SUCCESS;
  }

  // Above the threshold the resource gets its own memory at offset 0, marked by block -1.
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = type;
  if (VkResult r = vkAllocateMemory(device_, &ai, nullptr, &out->memory); r != VK_SUCCESS) return r;
  if (hostVisible) vkMapMemory(device_, out->memory, 0, VK_WHOLE_SIZE, 0, &out->mapped);
  out->offset = 0;
  out->size = req.size;
  out->memoryType = type;
  out->block = -1;
  ++dedicated_;
  inUse_ += out->size;
  return VK_SUCCESS;
}

void GpuMemoryAllocator::free(GpuAllocation& a) {
  // An empty or already freed allocation is ignored, which lets the create functions call free on
  // their failure paths.
  if (!a.memory) return;
  inUse_ -= a.size;
  if (a.block < 0) {
    vkFreeMemory(device_, a.memory, nullptr);  // unmaps implicitly
    --dedicated_;
  } else {
    Block& b = blocks_[(size_t)a.block];
    releaseRange(b, a.offset, a.size);
    // The whole pages of a freed range are given back to the system: a block that lives on for a
    // small resource does not keep a large freed one resident (host-mapped memory of a CPU
    // driver is ordinary process memory).
    if (b.mapped) releasePages(static_cast<char*>(b.mapped) + a.offset, a.size);
    // An empty block is given back, so memory use follows the live resources.
    if (b.freeRanges.size() == 1 && b.freeRanges[0].size == kBlockSize) {
      vkFreeMemory(device_, b.memory, nullptr);
      // The slot is reset rather than erased, keeping the indices held by other allocations valid.
      b = Block{};
    }
  }
  // Reset so a second free of the same allocation does nothing.
  a = GpuAllocation{};
}

VkResult GpuMemoryAllocator::createBuffer(const VkBufferCreateInfo& info, GpuMemoryUsage usage,
                                          VkBuffer* buffer, GpuAllocation* allocation) {
  *buffer = VK_NULL_HANDLE;
  if (VkResult r = vkCreateBuffer(device_, &info, nullptr, buffer); r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device_, *buffer, &req);
  // Buffers always count as linear resources.
  VkResult r = allocate(req, usage, true, allocation);
  if (r == VK_SUCCESS) r = vkBindBufferMemory(device_, *buffer, allocation->memory, allocation->offset);
  if (r != VK_SUCCESS) {
    free(*allocation);
    vkDestroyBuffer(device_, *buffer, nullptr);
    *buffer = VK_NULL_HANDLE;
  }
  return r;
}

VkResult GpuMemoryAllocator::createImage(const VkImageCreateInfo& info, VkImage* image,
                                         GpuAllocation* allocation) {
  *image = VK_NULL_HANDLE;
  if (VkResult r = vkCreateImage(device_, &info, nullptr, image); r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device_, *image, &req);
  // Images always take device-local memory; only linear tiling lets them share blocks with
  // buffers.
  VkResult r = allocate(req, GpuMemoryUsage::DeviceLocal, info.tiling == VK_IMAGE_TILING_LINEAR, allocation);
  if (r == VK_SUCCESS) r = vkBindImageMemory(device_, *image, allocation->memory, allocation->offset);
  if (r != VK_SUCCESS) {
    free(*allocation);
    vkDestroyImage(device_, *image, nullptr);
    *image = VK_NULL_HANDLE;
  }
  return r;
}

void GpuMemoryAllocator::destroyBuffer(VkBuffer buffer, GpuAllocation& allocation) {
  if (buffer) vkDestroyBuffer(device_, buffer, nullptr);
  free(allocation);
}

void GpuMemoryAllocator::destroyImage(VkImage image, GpuAllocation& allocation) {
  if (image) vkDestroyImage(device_, image, nullptr);
  free(allocation);
}
