#pragma once
// GPU debug markers and GPU timing.
//
// Markers label command-buffer regions for graphics debuggers; they are recorded only when the
// debug-marker extension was enabled. The profiler times named scopes with two timestamp
// queries each; gfxAdvanceFrame reads back the oldest frame slot without waiting and keeps a
// table of rows (name, duration, 16-frame average and maximum, depth) for the timing window.
// The rows are those of the frame whose timestamps are read (slotCount - 1 frames before the
// one just recorded): each slot keeps the scopes its frame wrote until it is read, so frames
// that differ in their scopes (maps redrawn every few frames, a partition made every eighth)
// report each scope with its own time. A scope's average and maximum are its own over its last
// 16 samples. Samples whose timestamps are not available are skipped instead of being turned
// into durations (the row shows 0). Main thread only.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "system/vulkan/vk_fwd.h"

typedef struct VkQueryPool_T* VkQueryPool;
struct RenderContext;

inline constexpr int kGpuProfilerMaxEntries = 4096;

// What the scopes time. A timestamp makes the CPU driver finish all the work queued before it,
// which slows a frame of many scopes down by a third there: a program that reads no timings
// (the player) turns them off, and a measurement of the frame alone times only the outermost
// scopes (the frame, and scopes opened outside it). Scopes left out write nothing and make no
// rows; every scope inside one left out is left out too.
enum class GpuTiming : uint8_t {
  Off,     // no scope is timed
  Frame,   // only scopes opened while no other is open
  Passes,  // every scope (the default: the editor's timing window, tests)
};
inline constexpr int kGpuProfilerHistory = 16;

struct GpuProfilerScope {
  RenderContext* context = nullptr;  // the context written into (BeginInContext scopes)
  uint8_t ownContexts = 0;           // 1: timestamps go through plain contexts of their own
  std::string name;                  // unique within the frame
  int openingIndex = -1;             // position of the opening entry in the frame's entries
  uint8_t pushed = 0;

  GpuProfilerScope() = default;
  // Opens the scope (GpuProfilerBegin).
  explicit GpuProfilerScope(const char* scopeName, bool push = true);
  ~GpuProfilerScope();  // GpuProfilerEnd when open
  GpuProfilerScope(const GpuProfilerScope&) = delete;
  GpuProfilerScope& operator=(const GpuProfilerScope&) = delete;
};

struct TimestampEntry {
  int depth = 0;
  int parent = -1;         // -1 opening; else position of its opening entry
  uint64_t time = 0;       // microseconds, set by the read-back
  std::string name;        // "<scope>_opening" or "<scope>"
  uint32_t query = UINT32_MAX;  // UINT32_MAX: no query left for this name
  bool available = false;  // the read-back found the timestamp written
  // A closing entry's last samples (microseconds), oldest overwritten first.
  uint64_t history[kGpuProfilerHistory] = {};
  int historyPosition = 0;
};

// An entry as a frame wrote it: its depth and parent in that frame.
struct FrameTimestamp {
  TimestampEntry* entry = nullptr;
  int depth = 0;
  int parent = -1;
};

struct GpuProfilerResult {
  const char* name = nullptr;  // null: the row shows nothing
  uint64_t duration = 0;
  uint64_t average = 0;
  uint64_t maximum = 0;
  uint64_t history[kGpuProfilerHistory] = {};
  int historyPosition = 0;
  int depth = 0;
};

struct GpuProfiler {
  GpuProfilerResult results[kGpuProfilerMaxEntries];
  int resultCount = 0;
  std::vector<std::string> scopeStack;
  std::unordered_map<std::string, TimestampEntry> entries;  // node-based: rows point at names
  std::vector<TimestampEntry*> frameEntries;
  // Each slot's frame as it was written, until the slot is read back.
  std::vector<std::vector<FrameTimestamp>> slotFrames;
  std::unordered_set<std::string> frameNames;
  std::vector<VkQueryPool> queryPools;
  uint32_t currentSlot = 0;
  uint32_t slotCount = 0;
  uint32_t readBacks = 0;
  uint32_t nextQuery = 0;
  GpuTiming timing = GpuTiming::Passes;
};

// Markers: recorded only when the debug-marker entry points are loaded. Begin and end pair up.
void gpuMarkerBeginInContext(RenderContext& context, const char* name);
void gpuMarkerEndInContext(RenderContext& context);
void gpuMarkerBegin(const char* name);
void gpuMarkerEnd();

void GpuProfilerCreatePools(GpuProfiler& profiler, uint32_t count);
// The timing of the device's profiler (gfxContext().profiler), for scopes opened from now on.
void GpuProfilerSetTiming(GpuTiming timing);
void GpuProfilerBegin(GpuProfilerScope& scope, const char* name, bool push);
void GpuProfilerBeginInContext(GpuProfilerScope& scope, RenderContext& context, const char* name);
void GpuProfilerEnd(GpuProfilerScope& scope);
void GpuProfilerRegisterScope(GpuProfiler& profiler, RenderContext& context, GpuProfilerScope& scope,
                              const char* name, bool push);
int GpuProfilerWriteTimestamp(GpuProfiler& profiler, RenderContext& context, const std::string& name,
                              int parent);
// The per-frame read-back; `ticks` (tests) stands in for the query results when not null:
// one value per query index, UINT64_MAX meaning "not available".
void GpuProfilerReadResults(GpuProfiler& profiler, const std::vector<uint64_t>* ticks = nullptr);
// Rows of the last read-back that show a scope (name not null), for the timing window and tests.
const GpuProfilerResult* GpuProfilerFindRow(const GpuProfiler& profiler, const char* name);
