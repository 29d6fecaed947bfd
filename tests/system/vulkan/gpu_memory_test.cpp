// Our memory layer on a bare lavapipe device with validation.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "support/vulkan_validation.h"
#include "system/vulkan/gpu_memory.h"

namespace {

// Each test gets a freshly created bare Vulkan device and an allocator bound to it; a failed
// device creation stops the test in SetUp with the reported error.
class GpuMemoryTest : public ::testing::Test {
 protected:
  BareVulkan vk;
  GpuMemoryAllocator allocator;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vk.create(&error)) << error;
    // The allocator is initialised only after vk.create succeeds, because it needs the physical
    // and logical device handles that call fills in.
    allocator.init(vk.physical, vk.device);
  }
  void TearDown() override {
    // Every test destroys its own buffers and images before this runs, and checks that the
    // allocator's counts fall back to zero.
    vk.destroy();
  }
  // Storage plus transfer-destination usage is enough for the allocator to place these buffers;
  // the unset fields stay zero.
  VkBufferCreateInfo bufferInfo(VkDeviceSize size) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    return info;
  }
};

TEST_F(GpuMemoryTest, SubAllocatesDedicatesAndGivesBack) {
  struct Made {
    VkBuffer buffer;
    GpuAllocation a;
  };
  std::vector<Made> made;
  // The first four sizes (256 B up to 1 MiB) are expected to share one block, and the 40 MiB one
  // (41943040 bytes) is expected to get its own dedicated memory.
  const VkDeviceSize sizes[] = {256, 1000, 4096, 1 << 20, 40ull << 20};
  for (VkDeviceSize s : sizes) {
    Made m;
    ASSERT_EQ(allocator.createBuffer(bufferInfo(s), GpuMemoryUsage::HostSequentialWrite, &m.buffer, &m.a), VK_SUCCESS);
    ASSERT_NE(m.a.mapped, nullptr);
    // Writing all s bytes checks that the mapping covers the full requested size and not just part
    // of it.
    std::fill((uint8_t*)m.a.mapped, (uint8_t*)m.a.mapped + s, 0x5A);  // the whole range is writable
    made.push_back(m);
  }
  EXPECT_EQ(allocator.blockCount(), 1u);      // the small ones share a block
  EXPECT_EQ(allocator.dedicatedCount(), 1u);  // the 40 MiB one has its own memory
  // Sub-allocations in one block never overlap.
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = i + 1; j < 4; ++j) {
      const GpuAllocation &a = made[i].a, &b = made[j].a;
      // The ranges [offset, offset + size) must be disjoint; for example, 256 bytes at 0 and 1000
      // bytes at 256 pass, because 0 + 256 <= 256.
      EXPECT_TRUE(a.offset + a.size <= b.offset || b.offset + b.size <= a.offset) << i << " " << j;
    }
  // A freed range in the middle is reused.
  const VkDeviceSize reusedOffset = made[1].a.offset;
  allocator.destroyBuffer(made[1].buffer, made[1].a);
  Made again;
  // 512 bytes fit inside the 1000-byte hole left by made[1], so the allocator is expected to place
  // it at exactly that offset.
  ASSERT_EQ(allocator.createBuffer(bufferInfo(512), GpuMemoryUsage::HostSequentialWrite, &again.buffer, &again.a),
            VK_SUCCESS);
  EXPECT_EQ(again.a.offset, reusedOffset);
  allocator.destroyBuffer(again.buffer, again.a);
  // Index 1 is skipped because it was already destroyed above; destroying it again would free its
  // range twice.
  for (size_t i = 0; i < made.size(); ++i)
    if (i != 1) allocator.destroyBuffer(made[i].buffer, made[i].a);
  // Once every resource is gone, empty blocks and dedicated memory must be released and no bytes
  // may remain counted.
  EXPECT_EQ(allocator.blockCount(), 0u);
  EXPECT_EQ(allocator.dedicatedCount(), 0u);
  EXPECT_EQ(allocator.bytesInUse(), 0u);
}

// Resident bytes of the whole pages in [p, p + size).
size_t residentBytes(const void* p, size_t size) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  // The start is rounded up and the end rounded down to page boundaries, so only whole pages are
  // counted; with 4096-byte pages, p = 0x1010 and size 0x3000 give first 0x2000 and end 0x4000,
  // which is two pages.
  const uintptr_t first = ((uintptr_t)p + page - 1) & ~(page - 1), end = ((uintptr_t)p + size) & ~(page - 1);
  if (end <= first) return 0;
  std::vector<unsigned char> pages((end - first) / page);
  // The low bit of each mincore byte marks a resident page; a failed call reports 0, the same as
  // nothing resident.
  if (mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0) return 0;
  return (size_t)std::count_if(pages.begin(), pages.end(), [](unsigned char c) { return c & 1; }) * page;
}

// A block kept alive by a small resource gives back the pages of a large freed neighbour; what
// lives on keeps its contents.
TEST_F(GpuMemoryTest, AFreedRangeLeavesTheResidentSetWhileItsBlockLives) {
  const VkDeviceSize big = 8ull << 20, small = 64ull << 10;
  VkBuffer bigBuffer, smallBuffer;
  GpuAllocation bigA, smallA;
  ASSERT_EQ(allocator.createBuffer(bufferInfo(big), GpuMemoryUsage::HostSequentialWrite, &bigBuffer, &bigA),
            VK_SUCCESS);
  ASSERT_EQ(allocator.createBuffer(bufferInfo(small), GpuMemoryUsage::HostSequentialWrite, &smallBuffer, &smallA),
            VK_SUCCESS);
  // Both buffers must share one block, or freeing the big one would say nothing about a block that
  // stays alive.
  ASSERT_EQ(bigA.block, smallA.block);
  std::fill((uint8_t*)bigA.mapped, (uint8_t*)bigA.mapped + big, 0x5A);
  std::fill((uint8_t*)smallA.mapped, (uint8_t*)smallA.mapped + small, 0xA5);
  const void* freed = bigA.mapped;
  // Filling the buffer faults in its pages; 8 KiB of slack covers partial pages lost to rounding
  // at either end.
  EXPECT_GE(residentBytes(freed, big), big - (8u << 10));

  allocator.destroyBuffer(bigBuffer, bigA);
  EXPECT_EQ(allocator.blockCount(), 1u);
  EXPECT_LE(residentBytes(freed, big), 16u << 10);  // at most the pages shared with a neighbour
  const uint8_t* kept = (const uint8_t*)smallA.mapped;
  // The small neighbour must keep its 0xA5 fill after the big range's pages are given back.
  EXPECT_TRUE(std::all_of(kept, kept + small, [](uint8_t b) { return b == 0xA5; }));
  allocator.destroyBuffer(smallBuffer, smallA);
}

TEST_F(GpuMemoryTest, ImagesAndBuffersKeepToTheirOwnBlocks) {
  VkBuffer buffer;
  GpuAllocation ba;
  ASSERT_EQ(allocator.createBuffer(bufferInfo(4096), GpuMemoryUsage::DeviceLocal, &buffer, &ba), VK_SUCCESS);
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {64, 64, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  VkImage image;
  GpuAllocation ia;
  ASSERT_EQ(allocator.createImage(info, &image, &ia), VK_SUCCESS);
  // A device-local buffer and an optimal-tiling image are expected to land in separate blocks, so
  // there are two blocks in all.
  EXPECT_NE(ia.block, ba.block);
  EXPECT_EQ(allocator.blockCount(), 2u);
  allocator.destroyImage(image, ia);
  allocator.destroyBuffer(buffer, ba);
  EXPECT_EQ(allocator.blockCount(), 0u);
}

}  // namespace
