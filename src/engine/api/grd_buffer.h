#pragma once
// GPU buffers and the per-frame rings.
//
// A GpuBuffer is a small caller-owned handle (id, size, optional host copy); the Vulkan buffer
// and its memory live in gpubufferRegistry under the id. Destruction is deferred: the id is
// queued on the current frame slot's release list and destroyed when the slot comes round
// again, three frame advances later.
//
// Four rings of kFramesInFlight slots supply per-frame memory (constant, storage, indirect,
// staging). Allocations are aligned to 256 bytes; a slot that is full goes on in a further
// block of the same ring slot (made once, kept for later frames) instead of writing past its
// end.
//
// Update paths of gpubufferUpdateRange: host-mapped copy; inline command (at most 2048 bytes,
// offset and size multiples of 4); and the per-frame staging ring for everything else, in chunks
// of at most 64,000,000 bytes. No path waits for the GPU or submits the context's command buffer:
// the ring's blocks are kept across frames and grow with what the frames upload; the extra blocks
// a slot leaves unused for kGpuBufferStagingIdleTurns turns in a row are released, and those of a
// burst that came alone (after as many turns that needed none) at the slot's next turn.
#include <cstdint>
#include <string>

#include "system/vulkan/vk_fwd.h"

struct RenderContext;
struct GpuAllocation;

struct GpuBuffer {
  uint32_t id = 0;        // 0: no GPU buffer
  uint8_t dirty = 1;      // host copy holds changes not yet on the GPU
  uint64_t size = 0;      // bytes as requested
  uint8_t* hostCopy = nullptr;
  uint32_t writes = 0;  // updates, copies and fills recorded into the GPU copy so far (and the
                        // dispatches of programs that say so, e.g. skinning)
};

// A bound buffer range (kind 1, source is a GpuBuffer) or inline constants (kind 0, source
// points at the caller's bytes). Made through the factories below rather than by its fields.
struct BufferBinding {
  uint8_t kind = 1;
  const void* source = nullptr;
  uint32_t size = 0;
  uint32_t offset = 0;
  GpuBuffer* buffer() const { return kind == 1 ? (GpuBuffer*)source : nullptr; }

  // `size` bytes of the buffer from `offset`; size 0 reaches to the buffer's end.
  static BufferBinding range(GpuBuffer* buffer, uint32_t offset, uint32_t size);
  // The buffer from offset 0, its size cut to the device's storage-buffer range (the full size
  // before the device is up); null gives an empty binding that binds nothing.
  static BufferBinding whole(GpuBuffer* buffer);
  // Inline constants: `size` bytes at `data`, copied into the frame's constant ring when bound
  // (the bytes only need to live until the bind).
  static BufferBinding constants(const void* data, uint32_t size);
};

enum GpuBufferUsageBits : uint32_t {
  GPUBUFFER_USAGE_DEFAULT = 0x33,   // transfer src/dst, uniform, storage
  GPUBUFFER_USAGE_INDEX = 0x62,     // transfer dst, storage, index
  GPUBUFFER_USAGE_STAGING = 0x03,   // transfer src/dst
  GPUBUFFER_USAGE_CONSTANT = 0x10,  // uniform
  GPUBUFFER_USAGE_INDIRECT = 0x122, // indirect, storage, transfer dst
};

GpuBuffer* gpubufferCreate(const char* name, uint64_t size);
GpuBuffer* gpubufferCreateStorage(const char* name, uint64_t size);
GpuBuffer* gpubufferCreateIndex(const char* name, uint64_t size);
GpuBuffer* gpubufferCreateStaging(const char* name, uint64_t size);
// A buffer of indirect records kept across frames (written by programs, read by indirect draws
// and dispatches; host-mapped like the frame's indirect ring). Not cleared: written before read.
GpuBuffer* gpubufferCreateIndirect(const char* name, uint64_t size);
// As gpubufferCreate for a buffer its maker fills whole at once: the host copy is not zeroed and
// the GPU copy not cleared, so every byte of the host copy must be written before the first
// upload and the buffer must not be read on the GPU before it.
GpuBuffer* gpubufferCreateUncleared(const char* name, uint64_t size);
// Queues the id for release and frees the handle; null does nothing.
void gpubufferDestroy(GpuBuffer* buffer);
// Destroys the Vulkan buffer of an id now (the frame advance calls it).
void gpubufferDestroyNow(uint32_t id);

// A range that does not lie inside the buffer is reported and nothing is written.
void gpubufferUpdate(GpuBuffer* buffer, uint64_t offset, uint64_t size, const void* data);
void gpubufferUpdateRange(RenderContext& context, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                          const void* data);
bool gpubufferCopy(GpuBuffer* source, GpuBuffer* destination);
// A size beyond either buffer is reported and cut to what both hold.
void gpubufferCopyRange(RenderContext& context, GpuBuffer* source, uint64_t size, GpuBuffer* destination);
void gpubufferCopyRange(RenderContext& context, GpuBuffer* source, uint64_t unusedOffset, uint64_t size,
                        GpuBuffer* destination);
void gpubufferFill(GpuBuffer* buffer);
// Zeroes the whole buffer inside `context` (the context's command buffer), followed by a barrier,
// so that the work recorded after it in the same context sees the zeros. Null does nothing.
void gpubufferFill(RenderContext& context, GpuBuffer* buffer);

BufferBinding gpubufferAllocIndirect(uint64_t size);
// Room for `size` bytes in the current staging-ring slot, holding a copy of `data` (null: the
// caller writes them through gpubufferMapped).
BufferBinding gpubufferAllocStaging(const void* data, uint64_t size);
// Copies `size` bytes into the current constant-ring slot and returns the binding over them.
BufferBinding gpubufferAllocConstant(const void* data, uint64_t size);
// Room for `size` bytes that the host writes and this frame's shaders read as a storage buffer
// (the host-visible indirect ring); the caller fills them through gpubufferMapped before the
// frame's submission.
BufferBinding gpubufferAllocFrameStorage(uint64_t size);
// The host address of a binding's first byte in a host-mapped buffer; null otherwise.
void* gpubufferMapped(const BufferBinding& binding);

void gpubufferInitFrameRings();
// Moves the four rings to their next slot at offset 0 (part of gfxAdvanceFrame).
void gpubufferAdvanceFrameRings();
// Gives the pages of the frame rings back to the system (a CPU driver's mapped memory is process
// memory): for a moment when nothing in them is in flight and a burst (loading, the prewarm) has
// filled them further than the frames will. Their contents are lost; each frame writes its own.
void gpubufferReleaseRingPages();

// ---- registry -------------------------------------------------------------------------------

struct GpuBufferInfo {
  uint32_t id = 0;
  uint32_t size = 0;  // low 32 bits of the requested size
  VkBuffer buffer = nullptr;
  GpuAllocation* allocation = nullptr;  // owned by the registry entry
  uint32_t usage = 0;
  void* mapped = nullptr;  // persistent host mapping, or null
  std::string name;
};
// A device-only index buffer (index, storage, transfer destination; no host copy) with a new id,
// not yet registered: the caller registers it (gpubufferRegister) and names it. id 0 on failure.
GpuBufferInfo gpubufferCreateVkIndex(uint64_t size);
void gpubufferRegister(GpuBufferInfo info);
// The record of a live id, or null.
GpuBufferInfo* gpubufferFind(uint32_t id);
VkBuffer gpubufferVk(const GpuBuffer* buffer);

// ---- rings ----------------------------------------------------------------------------------

enum GpuBufferRingKind { RING_CONSTANT = 0, RING_STORAGE = 1, RING_INDIRECT = 2, RING_STAGING = 3 };
struct GpuBufferRingState {
  uint32_t current;     // slot
  uint32_t count;       // slots
  uint64_t offset;      // bytes used in the current block
  uint32_t block;       // block of the current slot allocations come from (0: the slot's own)
  uint64_t slotSize;
  GpuBuffer* slotBuffer;  // the current slot's first block
  uint64_t bytes;         // every block of every slot
};
GpuBufferRingState gpubufferRingState(GpuBufferRingKind ring);
inline constexpr uint64_t kGpuBufferInlineMax = 2048;
inline constexpr uint64_t kGpuBufferStagingChunk = 64'000'000;
inline constexpr uint32_t kGpuBufferStagingIdleTurns = 20;

// Bytes written from the host into GPU buffers by gpubufferUpdate and gpubufferUpdateRange since
// the start of the run (a counter for tests and benches: a frame's uploads are the difference).
uint64_t gpubufferUploadedBytes();
