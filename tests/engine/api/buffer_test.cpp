// GPU buffers: every update path round-trips its bytes; copies, fills and the rings.
// Sections: update paths and their limits; creation kinds and fills; copies and their barriers;
// the rings; index buffers.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <numeric>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/render_context.h"
#include "support/gpu/gpu_fixture.h"
#include "system/vulkan/gpu_memory.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(seed + i * 7 + (i >> 8));
  return v;
}

class BufferTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    gfxAdvanceFrame();  // a fresh slot: ring offsets at 0
  }
};

// A big upload goes through the staging ring, whose slot grows by a block for it; the same upload
// in later frames reuses the grown blocks, and blocks left idle for kGpuBufferStagingIdleTurns
// turns of their slot go back. No upload waits for the GPU.
TEST_F(BufferTest, BigUploadsGrowTheKeptStagingRingAndIdleBlocksGoBack) {
  GpuMemoryAllocator* allocator = gfxContext().allocator;
  ASSERT_NE(allocator, nullptr);
  GpuBuffer* buffer = gpubufferCreateStorage("big target", 20'000'000);
  const auto bytes = pattern(20'000'000, 3);
  const auto filler = pattern(20'000'000, 4);
  for (int i = 0; i < 8; ++i) gfxAdvanceFrame();
  const uint64_t ringBefore = gpubufferRingState(RING_STAGING).bytes;
  const uint64_t waits = gfxContext().hostWaits;
  // Two uploads a frame: the second does not fit the slot's own block.
  auto frame = [&] {
    gpubufferUpdate(buffer, 0, filler.size(), filler.data());
    gpubufferUpdate(buffer, 0, bytes.size(), bytes.data());
    gfxAdvanceFrame();
  };
  for (int i = 0; i < int(kFramesInFlight); ++i) frame();
  const uint64_t grown = gpubufferRingState(RING_STAGING).bytes;
  EXPECT_GT(grown, ringBefore);
  const VkDeviceSize inUse = allocator->bytesInUse();
  for (int i = 0; i < 3 * int(kFramesInFlight); ++i) frame();
  EXPECT_EQ(gpubufferRingState(RING_STAGING).bytes, grown) << "the grown blocks are reused";
  EXPECT_EQ(allocator->bytesInUse(), inUse);
  EXPECT_EQ(gfxContext().hostWaits, waits) << "an upload waited for the GPU";
  EXPECT_EQ(gpu_read_buffer(buffer, 0, bytes.size()), bytes);
  // Frames without big uploads: the extra blocks go.
  for (uint32_t i = 0; i < (kGpuBufferStagingIdleTurns + 2) * kFramesInFlight; ++i) gfxAdvanceFrame();
  EXPECT_EQ(gpubufferRingState(RING_STAGING).bytes, ringBefore);
  gpubufferDestroy(buffer);
}

// A burst that comes alone (a start's first uploads) grows its slot; at the end of the slot's next
// turn, which needed only the slot's own block, its blocks go at once rather than after
// kGpuBufferStagingIdleTurns idle turns. A slot that needs more again soon after keeps its
// blocks through the turns between.
TEST_F(BufferTest, ABurstThatComesAloneGivesItsStagingBackAtTheSlotsNextTurn) {
  GpuBuffer* buffer = gpubufferCreateStorage("burst target", 20'000'000);
  const auto bytes = pattern(20'000'000, 5);
  // Turns enough without big uploads: no slot has needed an extra block for a while.
  for (uint32_t i = 0; i < (kGpuBufferStagingIdleTurns + 1) * kFramesInFlight; ++i) gfxAdvanceFrame();
  const uint64_t ringBefore = gpubufferRingState(RING_STAGING).bytes;
  const uint32_t slot = gpubufferRingState(RING_STAGING).current;
  const auto burst = [&] {
    for (int i = 0; i < 3; ++i) gpubufferUpdate(buffer, 0, bytes.size(), bytes.data());
  };
  const auto turn = [&] {
    for (uint32_t i = 0; i < kFramesInFlight; ++i) gfxAdvanceFrame();
  };
  burst();
  const uint64_t grown = gpubufferRingState(RING_STAGING).bytes;
  EXPECT_GT(grown, ringBefore);
  turn();
  ASSERT_EQ(gpubufferRingState(RING_STAGING).current, slot);
  EXPECT_EQ(gpubufferRingState(RING_STAGING).bytes, grown) << "the burst's slot has not come round yet";
  turn();
  EXPECT_EQ(gpubufferRingState(RING_STAGING).bytes, ringBefore) << "a burst that came alone";
  // The next burst comes soon after one: its blocks stay through a turn that does not need them.
  burst();
  turn();
  turn();
  EXPECT_EQ(gpubufferRingState(RING_STAGING).bytes, grown) << "a second burst soon after the first";
  EXPECT_EQ(gpu_read_buffer(buffer, 0, bytes.size()), bytes);
  gpubufferDestroy(buffer);
}

TEST_F(BufferTest, UpdatePathsRoundTripTheirBytes) {
  enum Path { Inline, Staging };
  struct Case {
    const char* what;
    uint64_t bufferSize, offset, size;
    uint64_t stagingPrefill;  // bytes taken from the staging slot first
    Path path;
  } cases[] = {
      {"16 bytes inline", 4096, 16, 16, 0, Inline},
      {"2048 bytes inline", 4096, 0, 2048, 0, Inline},
      {"2049 bytes through the ring", 4096, 0, 2049, 0, Staging},
      {"unaligned offset through the ring", 64, 2, 8, 0, Staging},
      {"unaligned size through the ring", 64, 0, 6, 0, Staging},
      {"4,000,000 bytes through the ring", 4'000'000, 0, 4'000'000, 0, Staging},
      {"4,000,001 bytes through the ring", 4'000'001, 0, 4'000'001, 0, Staging},
      {"4,000,001 bytes with the staging slot over half full", 4'000'001, 0, 4'000'001, 12'000'256, Staging},
      {"100,000,000 bytes in two chunks", 100'000'000, 0, 100'000'000, 0, Staging},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gfxAdvanceFrame();
    if (c.stagingPrefill) {
      std::vector<uint8_t> filler(c.stagingPrefill);
      gpubufferAllocStaging(filler.data(), filler.size());
    }
    GpuBuffer* buffer = gpubufferCreateStorage("update target", c.bufferSize);
    const auto bytes = pattern(c.size, (uint8_t)c.size);
    const GpuBufferRingState before = gpubufferRingState(RING_STAGING);
    const uint64_t uploadedBefore = gpubufferUploadedBytes();
    const uint64_t waits = gfxContext().hostWaits;
    LogCapture log;
    gpubufferUpdate(buffer, c.offset, c.size, bytes.data());
    const GpuBufferRingState after = gpubufferRingState(RING_STAGING);
    EXPECT_EQ(after.offset != before.offset || after.block != before.block, c.path == Staging);
    EXPECT_EQ(gpubufferUploadedBytes() - uploadedBefore, c.size);
    EXPECT_EQ(gfxContext().hostWaits, waits);
    EXPECT_EQ(log.count("GPUFlushAndWaitIdle!"), 0) << log.text();
    EXPECT_EQ(currentRenderContext, nullptr);
    EXPECT_EQ(gpu_read_buffer(buffer, c.offset, c.size), bytes);
    // The bytes around the range are untouched (zero from creation).
    if (c.offset > 0) {
      EXPECT_EQ(gpu_read_buffer(buffer, 0, c.offset), std::vector<uint8_t>(c.offset, 0));
    }
    gpubufferDestroy(buffer);
  }
}

TEST_F(BufferTest, UpdateRangeInsideAFrameLandsInItsCommandBuffer) {
  GpuBuffer* buffer = gpubufferCreate("frame target", 1024);
  const auto a = pattern(64, 1), b = pattern(3000, 2);
  {
    RenderContext root;
    BeginRender(root);
    gpubufferUpdateRange(root, buffer, 0, a.size(), a.data());      // inline
    gpubufferUpdateRange(root, buffer, 64, 900, b.data());          // staging ring
    gpubufferUpdateRange(root, nullptr, 0, 4, a.data());            // null: nothing
    EndRender(root);
  }
  auto got = gpu_read_buffer(buffer, 0, 964);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 900, got.begin() + 64));
  gpubufferDestroy(buffer);
}

// A big upload inside work being recorded (a frame, a pass) goes into the same command buffer:
// nothing is submitted, nothing waits, and what was recorded before and after it stays in order.
TEST_F(BufferTest, BigUploadInsideAFrameKeepsItsCommandBufferAndWaitsForNothing) {
  GpuBuffer* small = gpubufferCreate("before the upload", 64);
  GpuBuffer* big = gpubufferCreateStorage("big", 70'000'004);
  const auto before = pattern(64, 21), huge = pattern(70'000'004, 22), after = pattern(32, 23);
  const uint64_t waits = gfxContext().hostWaits;
  {
    RenderContext root;
    BeginRender(root);
    gpubufferUpdateRange(root, small, 0, 64, before.data());
    VkCommandBuffer first = root.commandBuffer;
    const int commandBuffers = gfxContext().commandBuffersThisFrame;
    {
      LogCapture log;
      gpubufferUpdate(big, 0, huge.size(), huge.data());  // a child of the recording context
      gpubufferUpdateRange(root, big, 0, huge.size(), huge.data());
      EXPECT_EQ(log.count("GPUFlushAndWaitIdle!"), 0) << log.text();
    }
    EXPECT_EQ(root.commandBuffer, first);
    EXPECT_EQ(gfxContext().commandBuffersThisFrame, commandBuffers) << "a command buffer was begun in its place";
    EXPECT_EQ(gfxContext().hostWaits, waits);
    EXPECT_TRUE(root.active);
    EXPECT_EQ(currentRenderContext, &root);
    gpubufferUpdateRange(root, big, 0, after.size(), after.data());
    EndRender(root);
  }
  EXPECT_EQ(gpu_read_buffer(small, 0, 64), before);
  auto got = gpu_read_buffer(big, 0, huge.size());
  EXPECT_TRUE(std::equal(after.begin(), after.end(), got.begin()));
  EXPECT_TRUE(std::equal(huge.begin() + 32, huge.end(), got.begin() + 32));
  gpubufferDestroy(small);
  gpubufferDestroy(big);
  gfxAdvanceFrame();
}

TEST_F(BufferTest, HostMappedUpdateWritesAtTheOffset) {
  GpuBuffer* staging = gpubufferCreateStaging("mapped", 512);
  const auto bytes = pattern(100, 9);
  gpubufferUpdate(staging, 300, bytes.size(), bytes.data());
  const uint8_t* mapped = (const uint8_t*)gpubufferFind(staging->id)->mapped;
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped + 300));
  gpubufferDestroy(staging);
}

// Ranges outside a buffer are refused on every update path, the host-mapped one included, and
// an offset near the top of the 64-bit range does not wrap around into the buffer.
TEST_F(BufferTest, UpdatesOutsideTheBufferAreRefused) {
  struct Case {
    const char* what;
    GpuBuffer* (*make)(const char*, uint64_t);
    uint64_t offset, size;
  } cases[] = {
      {"host-mapped, running past the end", gpubufferCreateStaging, 500, 100},
      {"host-mapped, offset beyond the end", gpubufferCreateStaging, 4096, 4},
      {"host-mapped, offset wrapping around", gpubufferCreateStaging, UINT64_MAX - 7, 16},
      {"device-only, running past the end", gpubufferCreateStorage, 500, 100},
      {"device-only, offset wrapping around", gpubufferCreateStorage, UINT64_MAX - 7, 16},
  };
  const auto bytes = pattern(128, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpuBuffer* buffer = c.make("bounded", 512);
    const auto before = gpu_read_buffer(buffer, 0, 512);
    LogCapture log;
    gpubufferUpdate(buffer, c.offset, c.size, bytes.data());
    EXPECT_EQ(log.count("is outside buffer <bounded>"), 1) << log.text();
    EXPECT_EQ(gpu_read_buffer(buffer, 0, 512), before);
    gpubufferDestroy(buffer);
  }
}

TEST_F(BufferTest, CreationKindsAndZeroContents) {
  struct Case {
    GpuBuffer* (*make)(const char*, uint64_t);
    uint32_t usage;
    bool mapped, hostCopy, zero;
  } cases[] = {
      {gpubufferCreate, 0x33, false, true, true},
      {gpubufferCreateStorage, 0x33, false, false, true},
      {gpubufferCreateIndex, 0x62, false, true, false},
      {gpubufferCreateStaging, 0x03, true, true, false},
  };
  for (const Case& c : cases) {
    GpuBuffer* b = c.make("kind", 333);  // not a multiple of 4
    ASSERT_NE(b->id, 0u);
    EXPECT_EQ(b->size, 333u);
    EXPECT_EQ(b->dirty, 1);
    GpuBufferInfo* info = gpubufferFind(b->id);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->usage, c.usage);
    EXPECT_EQ(info->size, 333u);
    EXPECT_EQ(info->name, "kind");
    EXPECT_EQ(info->mapped != nullptr, c.mapped);
    EXPECT_EQ(b->hostCopy != nullptr, c.hostCopy);
    if (c.zero) {
      EXPECT_EQ(gpu_read_buffer(b, 0, 333), std::vector<uint8_t>(333, 0));
      if (b->hostCopy) {
        EXPECT_EQ(std::vector<uint8_t>(b->hostCopy, b->hostCopy + 333), std::vector<uint8_t>(333, 0));
      }
    }
    gpubufferDestroy(b);
  }
  gpubufferDestroy(nullptr);
}

TEST_F(BufferTest, FillZeroesEveryByteOfAnUnalignedBuffer) {
  GpuBuffer* b = gpubufferCreateStorage("fill", 10);
  const auto ones = std::vector<uint8_t>(10, 0xAB);
  gpubufferUpdate(b, 0, 10, ones.data());
  ASSERT_EQ(gpu_read_buffer(b, 0, 10), ones);
  // The fill's barrier orders it before the next command of the same command buffer: here a
  // copy that records no barrier of its own (synchronization validation reports a missing one).
  GpuBuffer* copy = gpubufferCreateStaging("fill copy", 12);
  {
    RenderContext frame;
    BeginRender(frame);
    gpubufferFill(b);
    const VkBufferCopy region{0, 0, 12};
    vkCmdCopyBuffer(frame.cmd(), gpubufferVk(b), gpubufferVk(copy), 1, &region);
    BarrierBuffers(frame, {});
    EndRender(frame);
  }
  gpu_finish();
  const uint8_t* copied = (const uint8_t*)gpubufferFind(copy->id)->mapped;
  EXPECT_EQ(std::vector<uint8_t>(copied, copied + 10), std::vector<uint8_t>(10, 0));
  gpubufferDestroy(copy);
  // An update right after the fill survives.
  const uint8_t two[4] = {2, 2, 2, 2};
  gpubufferUpdate(b, 4, 4, two);
  EXPECT_EQ(gpu_read_buffer(b, 0, 10), (std::vector<uint8_t>{0, 0, 0, 0, 2, 2, 2, 2, 0, 0}));
  gpubufferFill(nullptr);
  gpubufferDestroy(b);
}

TEST_F(BufferTest, CopyRules) {
  const auto src = pattern(64, 5);
  struct Case {
    const char* what;
    uint64_t srcSize, dstSize;
    bool srcDirty;
    bool gpuCopied;
    uint8_t dstDirtyAfter;
  } cases[] = {
      {"clean into clean copies on the GPU", 64, 64, false, true, 0},
      {"larger into smaller copies the smaller size", 64, 16, false, true, 0},
      {"dirty source copies only host copies", 64, 64, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpuBuffer* a = gpubufferCreate("copy src", c.srcSize);
    GpuBuffer* b = gpubufferCreate("copy dst", c.dstSize);
    std::copy(src.begin(), src.begin() + c.srcSize, a->hostCopy);
    gpubufferUpdate(a, 0, c.srcSize, a->hostCopy);
    a->dirty = c.srcDirty;
    b->dirty = 0;
    EXPECT_TRUE(gpubufferCopy(a, b));
    const uint64_t n = std::min(c.srcSize, c.dstSize);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + n, b->hostCopy));
    auto gpu = gpu_read_buffer(b, 0, n);
    EXPECT_EQ(std::equal(src.begin(), src.begin() + n, gpu.begin()), c.gpuCopied);
    EXPECT_EQ(b->dirty, c.dstDirtyAfter);
    gpubufferDestroy(a);
    gpubufferDestroy(b);
  }
}

// Inside one command buffer the next reader of a filled or copied buffer puts no barrier of its
// own first: the fill and the copy must leave one behind (synchronization validation checks).
TEST_F(BufferTest, FillAndCopyLeaveABarrierForTheNextReader) {
  GpuBuffer* a = gpubufferCreate("hazard a", 256);
  GpuBuffer* b = gpubufferCreate("hazard b", 256);
  GpuBuffer* c = gpubufferCreateStorage("hazard c", 256);
  std::vector<uint8_t> bytes = pattern(256, 8);
  gpubufferUpdate(a, 0, 256, bytes.data());
  a->dirty = b->dirty = 0;
  {
    RenderContext root;
    BeginRender(root);
    gpubufferCopy(a, b);               // GPU copy a -> b, nested into the root
    gpubufferCopyRange(root, b, 256, c);  // reads b right after
    gpubufferFill(a);                  // zero a
    gpubufferCopyRange(root, a, 128, c);  // reads a right after
    EndRender(root);
  }
  auto got = gpu_read_buffer(c, 0, 256);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 128), std::vector<uint8_t>(128, 0));
  EXPECT_TRUE(std::equal(bytes.begin() + 128, bytes.end(), got.begin() + 128));
  gpubufferDestroy(a);
  gpubufferDestroy(b);
  gpubufferDestroy(c);
}

TEST_F(BufferTest, CopyRangeInAContext) {
  GpuBuffer* a = gpubufferCreateStorage("range src", 256);
  GpuBuffer* b = gpubufferCreateStorage("range dst", 256);
  const auto bytes = pattern(256, 3);
  gpubufferUpdate(a, 0, 256, bytes.data());
  {
    RenderContext root;
    BeginRender(root);
    gpubufferCopyRange(root, a, 100, b);
    // A write after the copy is ordered by the copy's barrier.
    const uint8_t z[4] = {0, 0, 0, 0};
    gpubufferUpdateRange(root, b, 0, 4, z);
    EndRender(root);
  }
  auto got = gpu_read_buffer(b, 0, 256);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), std::vector<uint8_t>(4, 0));
  EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.begin() + 100, got.begin() + 4));
  EXPECT_EQ(got[100], 0);
  gpubufferDestroy(a);
  gpubufferDestroy(b);
}

// A copy longer than either buffer copies what both hold (and says so).
TEST_F(BufferTest, CopyRangeIsCutToTheSmallerBuffer) {
  GpuBuffer* a = gpubufferCreateStorage("long src", 256);
  GpuBuffer* b = gpubufferCreateStorage("short dst", 64);
  const auto bytes = pattern(256, 4);
  gpubufferUpdate(a, 0, 256, bytes.data());
  LogCapture log;
  {
    RenderContext root;
    BeginRender(root);
    gpubufferCopyRange(root, a, 256, b);
    EndRender(root);
  }
  EXPECT_EQ(log.count("64 are copied"), 1) << log.text();
  EXPECT_EQ(gpu_read_buffer(b, 0, 64), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 64));
  gpubufferDestroy(a);
  gpubufferDestroy(b);
}

TEST_F(BufferTest, RingOffsetsAdvanceBy256ByteSteps) {
  const auto slot = gpubufferRingState(RING_INDIRECT);
  EXPECT_EQ(slot.offset, 0u);
  uint32_t offsets[3];
  const uint64_t sizes[3] = {1, 256, 257};
  for (int i = 0; i < 3; ++i) {
    BufferBinding b = gpubufferAllocIndirect(sizes[i]);
    EXPECT_EQ(b.kind, 1);
    EXPECT_EQ(b.size, sizes[i]);
    EXPECT_EQ(b.buffer(), slot.slotBuffer);
    offsets[i] = b.offset;
  }
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_EQ(offsets[1], 256u);
  EXPECT_EQ(offsets[2], 512u);
  EXPECT_EQ(gpubufferRingState(RING_INDIRECT).offset, 1024u);

  // Constant data lands in the mapped slot at its offset; the advance restarts the next slot.
  const float block[25] = {1, 2, 3, 4};
  BufferBinding c0 = gpubufferAllocConstant(block, 16);
  BufferBinding c1 = gpubufferAllocConstant(block, sizeof(block));
  EXPECT_EQ(c1.offset, c0.offset + 256);
  EXPECT_EQ(std::memcmp((uint8_t*)gpubufferFind(c0.buffer()->id)->mapped + c0.offset, block, 16), 0);
  const uint32_t constSlot = gpubufferRingState(RING_CONSTANT).current;
  gfxAdvanceFrame();
  for (auto ring : {RING_CONSTANT, RING_STORAGE, RING_INDIRECT, RING_STAGING}) {
    EXPECT_EQ(gpubufferRingState(ring).offset, 0u);
    EXPECT_EQ(gpubufferRingState(ring).current, (constSlot + 1) % kFramesInFlight);
  }
}

TEST_F(BufferTest, AFullRingSlotGoesOnInAnotherBlock) {
  LogCapture log;
  const auto state = gpubufferRingState(RING_INDIRECT);
  ASSERT_EQ(state.slotSize, 1'000'000u);
  std::vector<uint8_t> bytes = pattern(300'000, 4);
  // Three allocations fit (offsets 0, 300,032, 600,064); the fourth would pass the end.
  std::vector<BufferBinding> got;
  for (int i = 0; i < 4; ++i) got.push_back(gpubufferAllocIndirect(bytes.size()));
  EXPECT_EQ(got[2].buffer(), state.slotBuffer);
  EXPECT_NE(got[3].buffer(), state.slotBuffer);
  EXPECT_EQ(got[3].offset, 0u);
  EXPECT_EQ(gpubufferRingState(RING_INDIRECT).block, 1u);
  EXPECT_EQ(log.count("is full for this frame"), 1);
  // A request larger than a whole slot gets a block of its own size.
  BufferBinding huge = gpubufferAllocStaging(std::vector<uint8_t>(30'000'000, 7).data(), 30'000'000);
  ASSERT_NE(huge.buffer(), nullptr);
  EXPECT_GE(huge.buffer()->size, 30'000'000u);
  EXPECT_EQ(((uint8_t*)gpubufferFind(huge.buffer()->id)->mapped)[29'999'999], 7);
  // (The staging slot may hold a large enough block from earlier uploads: no warning then.)
  const int warned = log.count("is full for this frame");
  // The extra blocks are kept: the slot's next turn reuses them without a new warning.
  for (int i = 0; i < 3; ++i) gfxAdvanceFrame();
  for (int i = 0; i < 4; ++i) gpubufferAllocIndirect(bytes.size());
  EXPECT_EQ(log.count("is full for this frame"), warned);
}

// After a burst (loading, the prewarm) the rings' pages go back to the system, and the rings go
// on serving the frames.
TEST_F(BufferTest, RingPagesGoBackAndTheRingsGoOn) {
  std::vector<uint8_t> bytes = pattern(3 * 4096, 9);
  BufferBinding before = gpubufferAllocStaging(bytes.data(), bytes.size());
  uint8_t* at = (uint8_t*)gpubufferMapped(before);
  ASSERT_NE(at, nullptr);
  const long page = sysconf(_SC_PAGESIZE);
  uint8_t* first = (uint8_t*)(((uintptr_t)at + page - 1) & ~uintptr_t(page - 1));  // a whole page inside
  auto resident = [&] {
    unsigned char vec = 0;
    return mincore(first, size_t(page), &vec) == 0 && (vec & 1);
  };
  ASSERT_TRUE(resident());
  gpubufferReleaseRingPages();
  EXPECT_FALSE(resident());
  gfxAdvanceFrame();
  const float block[4] = {1, 2, 3, 4};
  BufferBinding c = gpubufferAllocConstant(block, sizeof block);
  EXPECT_EQ(std::memcmp(gpubufferMapped(c), block, sizeof block), 0);
  BufferBinding after = gpubufferAllocStaging(bytes.data(), bytes.size());
  EXPECT_EQ(std::memcmp(gpubufferMapped(after), bytes.data(), bytes.size()), 0);
}

TEST_F(BufferTest, IndexBuffersMadeByTheCaller) {
  GpuBufferInfo info = gpubufferCreateVkIndex(48);
  ASSERT_NE(info.id, 0u);
  EXPECT_EQ(gpubufferFind(info.id), nullptr);  // not registered yet
  EXPECT_EQ(info.usage, 0x62u);
  EXPECT_EQ(info.mapped, nullptr);
  const uint32_t id = info.id;
  gpubufferRegister(std::move(info));
  gpubufferSetDebugName(id, "indices");
  GpuBuffer handle;
  handle.id = id;
  handle.size = 48;
  std::vector<uint8_t> idx = pattern(48, 11);
  gpubufferUpdate(&handle, 0, 48, idx.data());  // index usage has no transfer source: no read-back
  gpu_finish();
  gpubufferDestroyNow(id);
  EXPECT_EQ(gpubufferFind(id), nullptr);
}

}  // namespace
