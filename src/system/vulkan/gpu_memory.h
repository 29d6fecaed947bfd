#pragma once
// GPU memory for buffers and images: a small allocator of our own. Requests up to
// kDedicatedThreshold bytes are sub-allocated from 64 MiB blocks (first fit, freed ranges
// merged with their neighbours); larger ones get a dedicated VkDeviceMemory. Blocks of host-
// visible memory are mapped once for their whole life, so every allocation in them carries its
// host pointer. Buffers and images never share a block (no buffer-image granularity concerns).
// Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

enum class GpuMemoryUsage {
  DeviceLocal,          // GPU only; prefers device-local memory
  HostSequentialWrite,  // mapped, written by the CPU (upload rings, staging)
  HostReadback,         // mapped, read by the CPU after GPU copies; prefers cached memory
};

struct GpuAllocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  void* mapped = nullptr;  // host pointer of the first byte, or null when not host-visible
  uint32_t memoryType = UINT32_MAX;
  int32_t block = -1;  // sub-allocation block index, -1 for a dedicated allocation
};

class GpuMemoryAllocator {
 public:
  static constexpr VkDeviceSize kBlockSize = 64ull << 20;
  static constexpr VkDeviceSize kDedicatedThreshold = 16ull << 20;

  void init(VkPhysicalDevice physical, VkDevice device);
  bool ready() const { return device_ != VK_NULL_HANDLE; }

  // Creates the buffer and binds memory to it; on failure nothing is left behind.
  VkResult createBuffer(const VkBufferCreateInfo& info, GpuMemoryUsage usage, VkBuffer* buffer,
                        GpuAllocation* allocation);
  VkResult createImage(const VkImageCreateInfo& info, VkImage* image, GpuAllocation* allocation);
  void destroyBuffer(VkBuffer buffer, GpuAllocation& allocation);
  void destroyImage(VkImage image, GpuAllocation& allocation);

  // Memory of `requirements` for a linear (buffer) or optimal (image) resource.
  VkResult allocate(const VkMemoryRequirements& requirements, GpuMemoryUsage usage, bool linear,
                    GpuAllocation* out);
  void free(GpuAllocation& allocation);

  // Statistics for tests and tools.
  size_t blockCount() const;
  size_t dedicatedCount() const { return dedicated_; }
  VkDeviceSize bytesInUse() const { return inUse_; }

  // The memory type chosen for a usage among `typeBits`, or UINT32_MAX.
  uint32_t chooseMemoryType(uint32_t typeBits, GpuMemoryUsage usage) const;

  // Gives the whole pages inside [start, start + size) of host-mapped memory back to the system;
  // their contents go (a later write maps fresh zeroed pages).
  static void releasePages(void* start, VkDeviceSize size);

 private:
  struct Range {
    VkDeviceSize offset, size;
  };
  struct Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint32_t memoryType = 0;
    bool linear = true;
    void* mapped = nullptr;
    std::vector<Range> freeRanges;  // sorted by offset, never adjacent
  };
  bool allocateFromBlock(Block& block, const VkMemoryRequirements& req, GpuAllocation* out, int index);
  void releaseRange(Block& block, VkDeviceSize offset, VkDeviceSize size);

  VkDevice device_ = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties props_{};
  std::vector<Block> blocks_;
  size_t dedicated_ = 0;
  VkDeviceSize inUse_ = 0;
};
