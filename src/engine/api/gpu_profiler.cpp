// Debug markers and the GPU timing scopes with their per-frame read-back.
#include "engine/api/gpu_profiler.h"

#include <vulkan/vulkan.h>

#include <cstdio>
#include <fmt/format.h>

#include "engine/api/grd_context.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "system/vulkan/vk_result.h"

// ---- markers ----------------------------------------------------------------------------------

void gpuMarkerBeginInContext(RenderContext& context, const char* name) {
  // Begin and end skip on the same two conditions, so a pair either records both labels or
  // neither.
  if (!gfxCommandLabels() || !context.cmd()) return;
  const float white[4] = {1, 1, 1, 1};
  gfxCmdBeginLabel(context.cmd(), name, white);
}

void gpuMarkerEndInContext(RenderContext& context) {
  if (!gfxCommandLabels() || !context.cmd()) return;
  gfxCmdEndLabel(context.cmd());
}

// Records through a short-lived context of its own, opened and closed around the label;
// gpuMarkerEnd closes the label in the same way.
void gpuMarkerBegin(const char* name) {
  if (!gfxCommandLabels()) return;
  RenderContext context;
  BeginRender(context);
  gpuMarkerBeginInContext(context, name);
  EndRender(context);
}

void gpuMarkerEnd() {
  if (!gfxCommandLabels()) return;
  RenderContext context;
  BeginRender(context);
  gpuMarkerEndInContext(context);
  EndRender(context);
}

// ---- profiler -----------------------------------------------------------------------------------

static void resetPool(GpuProfiler& profiler, uint32_t slot) {
  // Resets every query of the slot from the host. It does nothing for an out-of-range slot or a
  // null pool, which is what slots hold when host query reset was missing.
  if (slot < profiler.queryPools.size() && profiler.queryPools[slot])
    vkResetQueryPool(gfxDevice(), profiler.queryPools[slot], 0, kGpuProfilerMaxEntries);
}

// The number of pools is also the read-back lag: a slot's results are read count - 1 frames after
// they are written. Without host query reset, the pools stay null, so timestamps are not written
// or read back, but scopes are still registered.
void GpuProfilerCreatePools(GpuProfiler& profiler, uint32_t count) {
  profiler.queryPools.assign(count, VK_NULL_HANDLE);
  profiler.slotCount = count;
  profiler.currentSlot = 0;
  if (!gfxContext().hostQueryReset) {
    LOG_WARN("Host query reset is not offered; GPU timing is off");
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = kGpuProfilerMaxEntries;
    VK_CHECK(vkCreateQueryPool(gfxDevice(), &info, nullptr, &profiler.queryPools[i]));
    // A query has to be reset before its first use, so each new pool is reset straight away.
    resetPool(profiler, i);
    gfxSetObjectName((uint64_t)profiler.queryPools[i], VK_DEBUG_REPORT_OBJECT_TYPE_QUERY_POOL_EXT,
                     fmt::format("TimestampQueryPool:{0}", i).c_str());
  }
}

static void readResultsAtFrameAdvance(GfxContext& ctx) { GpuProfilerReadResults(ctx.profiler); }
// The static initializer registers the read-back, so it runs at every frame advance without any
// call from elsewhere.
[[maybe_unused]] static const bool kProfilerFrameHook =
    gfxAddFrameAdvanceHook("GPU profiler", kFrameEntered, readResultsAtFrameAdvance);

GpuProfilerScope::GpuProfilerScope(const char* scopeName, bool push) { GpuProfilerBegin(*this, scopeName, push); }

// GpuProfilerEnd sets openingIndex back to -1, so a scope ended by hand is not ended again here.
GpuProfilerScope::~GpuProfilerScope() {
  if (openingIndex >= 0) GpuProfilerEnd(*this);
}

namespace {
// Whether a scope opened now is timed.
bool timesScopeOpenedNow(const GpuProfiler& profiler) {
  // In Frame mode only an empty stack allows timing. A scope opened with push false adds no depth,
  // so later scopes stay eligible; GpuTiming::Off matches neither case.
  return profiler.timing == GpuTiming::Passes || (profiler.timing == GpuTiming::Frame && profiler.scopeStack.empty());
}
}  // namespace

void GpuProfilerBegin(GpuProfilerScope& scope, const char* name, bool push) {
  scope.ownContexts = 1;
  scope.context = nullptr;
  // This check repeats the one in GpuProfilerRegisterScope so that a left-out scope does not open
  // a render context at all.
  if (!timesScopeOpenedNow(gfxContext().profiler)) {
    scope.name.clear();
    scope.openingIndex = -1;
    scope.pushed = 0;
    return;
  }
  RenderContext context;
  BeginRender(context);
  GpuProfilerRegisterScope(gfxContext().profiler, context, scope, name, push);
  EndRender(context);
}

// Never pushes; the closing timestamp is written into `context`, which must outlive the scope.
void GpuProfilerBeginInContext(GpuProfilerScope& scope, RenderContext& context, const char* name) {
  scope.context = &context;
  scope.ownContexts = 0;
  GpuProfilerRegisterScope(gfxContext().profiler, context, scope, name, false);
}

void GpuProfilerSetTiming(GpuTiming timing) { gfxContext().profiler.timing = timing; }

void GpuProfilerRegisterScope(GpuProfiler& profiler, RenderContext& context, GpuProfilerScope& scope,
                              const char* name, bool push) {
  // A scope left out stays closed: its end writes nothing, and it pushes no depth.
  if (!timesScopeOpenedNow(profiler)) {
    scope.name.clear();
    scope.openingIndex = -1;
    scope.pushed = 0;
    return;
  }
  // A name is taken when a scope of it closed this frame, or when one of it is still open (its
  // opening timestamp was written): a query must not be written twice in one frame.
  auto taken = [&](const std::string& n) {
    // A name is reserved by its closing entry once the scope closes, and by its "_opening" entry
    // while it is open.
    return profiler.frameNames.count(n) || profiler.frameNames.count(n + "_opening");
  };
  std::string unique = name;
  // Example: "shadow" used twice in one frame becomes "shadow_1", then "shadow_2"; the suffix is
  // always added to the base name.
  for (int d = 1; taken(unique); ++d) unique = fmt::format("{0}_{1}", name, d);
  scope.name = unique;
  scope.openingIndex = GpuProfilerWriteTimestamp(profiler, context, scope.name + "_opening", -1);
  scope.pushed = push;
  if (push) profiler.scopeStack.emplace_back();
}

// Entries are keyed by name and live for the profiler's lifetime, so a name keeps its query index
// across frames. Indices are never returned: from the 4097th distinct name on, an entry gets
// UINT32_MAX and is listed without a timestamp. The function returns the entry's own position for
// an opening (parent -1) and the parent's position for a closing.
int GpuProfilerWriteTimestamp(GpuProfiler& profiler, RenderContext& context, const std::string& name, int parent) {
  auto it = profiler.entries.find(name);
  if (it == profiler.entries.end()) {
    TimestampEntry e;
    e.name = name;
    e.query = profiler.nextQuery < kGpuProfilerMaxEntries ? profiler.nextQuery++ : UINT32_MAX;
    it = profiler.entries.emplace(name, std::move(e)).first;
  }
  TimestampEntry& entry = it->second;
  // The opening is written before the push and the closing after the pop (see GpuProfilerEnd), so
  // both ends of a scope share one depth.
  entry.depth = (int)profiler.scopeStack.size();
  entry.parent = parent;
  VkQueryPool pool = profiler.currentSlot < profiler.queryPools.size() ? profiler.queryPools[profiler.currentSlot]
                                                                        : VK_NULL_HANDLE;
  if (pool && entry.query != UINT32_MAX && context.cmd())
    vkCmdWriteTimestamp(context.cmd(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, entry.query);
  // Pointers into the map stay valid because unordered_map nodes do not move when it rehashes.
  profiler.frameEntries.push_back(&entry);
  profiler.frameNames.insert(name);
  return parent == -1 ? (int)profiler.frameEntries.size() - 1 : parent;
}

void GpuProfilerEnd(GpuProfilerScope& scope) {
  if (scope.openingIndex < 0) return;
  GpuProfiler& profiler = gfxContext().profiler;
  if (scope.pushed && !profiler.scopeStack.empty()) profiler.scopeStack.pop_back();
  // A scope opened through GpuProfilerBegin, or one with no context, writes its closing timestamp
  // through a fresh context of its own.
  if (scope.ownContexts || !scope.context) {
    RenderContext context;
    BeginRender(context);
    GpuProfilerWriteTimestamp(profiler, context, scope.name, scope.openingIndex);
    EndRender(context);
  } else {
    GpuProfilerWriteTimestamp(profiler, *scope.context, scope.name, scope.openingIndex);
  }
  scope.name.clear();
  scope.openingIndex = -1;
}

void GpuProfilerReadResults(GpuProfiler& profiler, const std::vector<uint64_t>* ticks) {
  // timestampPeriod is in nanoseconds per tick. Example: a period of 1.0 gives 0.001 µs per tick,
  // so 1,000,000 ticks become 1000 µs.
  const double usPerTick = (double)((float)gfxContext().timestampPeriod * 0.001f);
  const uint32_t queries = std::min<uint32_t>(profiler.nextQuery, kGpuProfilerMaxEntries);

  // The frame just written stays with its slot until that slot is read; the slot read is the
  // oldest one (the one written now with a single slot).
  const uint32_t slots = std::max<uint32_t>(profiler.slotCount, 1);
  if (profiler.slotFrames.size() < slots) profiler.slotFrames.resize(slots);
  // Depth and parent are copied because a later frame that writes the same entry overwrites the
  // entry's own fields.
  std::vector<FrameTimestamp>& written = profiler.slotFrames[profiler.currentSlot % slots];
  written.clear();
  for (TimestampEntry* e : profiler.frameEntries) written.push_back({e, e->depth, e->parent});
  // Example with 3 slots and currentSlot 0: slot 1 is read, which holds the frame written two
  // advances earlier. With one slot, the frame just written is read.
  const uint32_t readSlot = (profiler.currentSlot + 1) % slots;
  const std::vector<FrameTimestamp>& read = profiler.slotFrames[readSlot];

  profiler.resultCount = 0;
  // No rows are produced until slotCount read-backs have passed, so a slot is never read before it
  // has been written.
  if (profiler.readBacks >= profiler.slotCount && !read.empty()) {
    // Each value comes with its availability: a timestamp that was never written (or not yet)
    // is marked unavailable and its sample skipped.
    std::vector<uint64_t> values(queries, 0);
    std::vector<uint8_t> available(queries, 0);
    if (ticks) {
      for (uint32_t q = 0; q < queries && q < ticks->size(); ++q)
        if ((*ticks)[q] != UINT64_MAX) {
          values[q] = (*ticks)[q];
          available[q] = 1;
        }
    } else if (queries > 0 && readSlot < profiler.queryPools.size() && profiler.queryPools[readSlot]) {
      // Each result is a value and availability pair with a 16-byte stride. No wait flag is
      // passed, so the call does not block and unfinished queries come back unavailable.
      std::vector<uint64_t> pairs((size_t)queries * 2, 0);
      vkGetQueryPoolResults(gfxDevice(), profiler.queryPools[readSlot], 0, queries, pairs.size() * sizeof(uint64_t),
                            pairs.data(), 2 * sizeof(uint64_t),
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
      for (uint32_t q = 0; q < queries; ++q) {
        values[q] = pairs[2 * q];
        available[q] = pairs[2 * q + 1] != 0;
      }
    }

    const size_t count = std::min<size_t>(read.size(), kGpuProfilerMaxEntries);
    for (size_t i = 0; i < count; ++i) {
      TimestampEntry* e = read[i].entry;
      const bool ok = e->query != UINT32_MAX && e->query < queries && available[e->query];
      e->available = ok;
      e->time = ok ? (uint64_t)((double)values[e->query] * usPerTick) : 0;
      GpuProfilerResult& row = profiler.results[i];
      row = GpuProfilerResult{};
      // Opening rows start with no name; a closing row later moves into its opening's position and
      // brings its name, so a scope that never closed stays blank.
      row.name = read[i].parent != -1 ? e->name.c_str() : nullptr;
      row.depth = read[i].depth;
    }
    for (size_t i = 1; i < count; ++i) {
      TimestampEntry* e = read[i].entry;
      // A closing entry is measured from its opening. An opening entry is measured from the entry
      // written just before it.
      const size_t p = read[i].parent != -1 ? (size_t)read[i].parent : i - 1;
      GpuProfilerResult& row = profiler.results[i];
      TimestampEntry* start = p < count ? read[p].entry : nullptr;
      // No sample is taken when either timestamp is unavailable or the clock went backwards;
      // duration stays 0, but the existing history is still shown.
      if (start && e->available && start->available && e->time >= start->time) {
        const uint64_t d = e->time - start->time;
        row.duration = d;
        e->history[e->historyPosition] = d;
        e->historyPosition = (e->historyPosition + 1) % kGpuProfilerHistory;
      }
      // The scope's own samples, whichever row it takes this frame.
      uint64_t sum = 0, mx = 0;
      for (int h = 0; h < kGpuProfilerHistory; ++h) {
        row.history[h] = e->history[h];
        sum += e->history[h];
        mx = std::max(mx, e->history[h]);
      }
      row.historyPosition = e->historyPosition;
      // Integer division over all 16 slots, unfilled ones included: four samples of 100 µs give an
      // average of 25.
      row.average = sum / kGpuProfilerHistory;
      row.maximum = mx;
      // The finished row takes the opening's position so the scope appears where it started; its
      // closing position is left blank.
      if (read[i].parent != -1 && p < count) {
        GpuProfilerResult& open = profiler.results[p];
        open = row;
        row = GpuProfilerResult{};
      }
    }
    profiler.resultCount = (int)count;
  }

  ++profiler.readBacks;
  if (profiler.slotCount) profiler.currentSlot = (profiler.currentSlot + 1) % profiler.slotCount;
  // The slot that the next frame writes into is reset here. It is skipped when test ticks stand in
  // for the pools.
  if (!ticks) resetPool(profiler, profiler.currentSlot);
  profiler.frameEntries.clear();
  // Clearing frameNames lets the next frame reuse names without suffixes.
  profiler.frameNames.clear();
}

// Linear scan that skips blank rows; the returned pointer shows the row's contents until the next
// read-back rewrites the rows.
const GpuProfilerResult* GpuProfilerFindRow(const GpuProfiler& profiler, const char* name) {
  for (int i = 0; i < profiler.resultCount; ++i)
    if (profiler.results[i].name && std::string_view(profiler.results[i].name) == name) return &profiler.results[i];
  return nullptr;
}
