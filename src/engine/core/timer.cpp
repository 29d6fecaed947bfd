/*
 * Provides the global TimeSource clock, a name-to-TimerNode hash table, sample recording, and
 * ScopedTimer, which logs how long a scope took. Time comes from timerCounter, which counts
 * nanoseconds from steady_clock unless a counter source is installed, or from frame counts when
 * frame-number mode is on. Pause and resume shift startTime so that paused spans drop out of
 * elapsed time. The table and nodes are calloc'd C structures that timerReset frees.
 */
#include "engine/core/timer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "engine/core/log.h"

namespace System::Timer {

TimeSource timeSource;

namespace {

// Ticks per second of the default steady_clock nanosecond count; an installed counter source is
// divided by the same value.
constexpr int64_t kFrequency = 1000000000;  // counter ticks per second
// A power of two, so hash & (kBuckets - 1) picks the bucket.
constexpr int kBuckets = 8192;
constexpr int kSampleGrowth = 10000;
constexpr int kWarmupSamples = 200;

int64_t (*counterSource)() = nullptr;

struct TableEntry {
  char* name;
  TimerNode* node;
  TableEntry* next;
};
TableEntry** table = nullptr;  // made on first use

void ensure_table() {
  if (!table) table = static_cast<TableEntry**>(std::calloc(kBuckets, sizeof(TableEntry*)));
}

}  // namespace

int64_t timerCounter() {
  if (counterSource) return counterSource();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double timerCounterSeconds() {
  return static_cast<double>(timerCounter()) / static_cast<double>(kFrequency);
}

void timerStart() {
  const double now = timerCounterSeconds();
  TimeSource& ts = timeSource;
  ts.startFrame = ts.frameNumber;
  ts.started = 1;
  ts.pauseTime = now;
  ts.lastTime = now;
  ts.startTime = now;
}

float timerGetTime(float scale) {
  TimeSource& ts = timeSource;
  // Frame mode ignores the clock and pausing: 90 frames after timerStart at 60 fps give 1.5
  // seconds before scaling.
  if (ts.frameNumberMode) {
    return static_cast<float>(static_cast<double>(ts.frameNumber - ts.startFrame) / ts.frameRate) *
           scale;
  }
  double t;
  // While paused, the last value read while running is returned, so the clock appears frozen.
  if (ts.paused) {
    t = ts.lastTime;
  } else {
    t = timerCounterSeconds();
    ts.lastTime = t;
  }
  // Without timerStart, the first call starts the clock and returns 0.
  if (ts.started) return static_cast<float>(t - ts.startTime) * scale;
  ts.startTime = t;
  ts.started = 1;
  return 0.0f;
}

void timerPause() {
  if (timeSource.paused) return;
  timeSource.paused = 1;
  timeSource.pauseTime = timerCounterSeconds();
}

void timerResume() {
  if (!timeSource.paused) return;
  // Example: paused at 10 s and resumed at 13 s moves startTime 3 s later, so elapsed time skips
  // the pause.
  timeSource.startTime += timerCounterSeconds() - timeSource.pauseTime;
  timeSource.paused = 0;
}

void timerIndependentTiming() {
  LOG_INFO_AS("System::Timer::timerIndependentTiming", "Enabled framenumber based timers");
  timeSource.frameNumberMode = 1;
  timeSource.frameRate = 60.0f;
}

void timerAdvanceFrame() {
  if (timeSource.frameNumberMode) ++timeSource.frameNumber;
}

const char* timerGetNodeName() { return "frame"; }

uint32_t timerNameHash(const char* name) {
  uint32_t h = 5381;
  for (const char* p = name; *p; ++p) {
    // Each byte as a signed 8-bit value, so bytes of 0x80 and above are sign-extended.
    h = (h * 33) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  }
  return h;
}

TimerNode* timerFindNode(const char* name) {
  if (!table || !name) return nullptr;
  for (TableEntry* e = table[timerNameHash(name) & (kBuckets - 1)]; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e->node;
  return nullptr;
}

void timerTableInsert(const char* name, TimerNode* node) {
  ensure_table();
  TableEntry*& head = table[timerNameHash(name) & (kBuckets - 1)];
  for (TableEntry* e = head; e; e = e->next) {
    // An existing name is rebound to the new node instead of being added again; a new name is
    // prepended with its own strdup copy.
    if (std::strcmp(e->name, name) == 0) {
      e->node = node;
      return;
    }
  }
  auto* entry = static_cast<TableEntry*>(std::calloc(1, sizeof(TableEntry)));
  entry->name = strdup(name);
  entry->node = node;
  entry->next = head;
  head = entry;
}

TimerNode* timerCreateNode() {
  ensure_table();
  const char* full = timerGetNodeName();
  // The only node name is "frame", so a second call fails and returns null.
  if (timerFindNode("frame")) {
    LOG_ERROR_AS("System::Timer::timerCreateNode", "Timer node already created:%s (%s)", "frame", full);
    return nullptr;
  }
  auto* node = static_cast<TimerNode*>(std::calloc(1, sizeof(TimerNode)));
  if (!node) return nullptr;
  node->name = strdup(full);
  node->start = timerCounterSeconds();
  timerTableInsert(full, node);
  LOG_INFO_AS("System::Timer::timerCreateNode", "Created %s", full);
  return node;
}

void timernodeAddValue(TimerNode* node, float seconds) {
  if (node->count == node->capacity) {
    const int capacity = node->capacity + kSampleGrowth;
    auto* samples = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(capacity)));
    // On allocation failure the sample is dropped and the old buffer is kept.
    if (!samples) {
      LOG_ERROR_AS("System::Timer::timernodeAddValue", "Not enough memory for new entries table: %s",
                   node->name);
      return;
    }
    if (node->count) std::memcpy(samples, node->samples, sizeof(float) * static_cast<size_t>(node->count));
    std::free(node->samples);
    node->samples = samples;
    node->capacity = capacity;
  }
  node->samples[node->count++] = seconds;
  // The first 200 samples are recorded but left out of the average; at the 201st, total holds that
  // sample alone and the divisor is 1.
  if (node->count > kWarmupSamples) {
    node->total += static_cast<double>(seconds);
    node->average = static_cast<float>(node->total / (node->count - kWarmupSamples));
  }
  node->last = seconds;
}

void timerSetCounterSource(int64_t (*counter)()) { counterSource = counter; }

void timerReset() {
  timeSource = TimeSource{};
  if (!table) return;
  for (int i = 0; i < kBuckets; ++i) {
    for (TableEntry* e = table[i]; e;) {
      TableEntry* next = e->next;
      // A node may sit under several names; free it under its own name only.
      if (e->node && e->node->name && std::strcmp(e->node->name, e->name) == 0) {
        std::free(e->node->samples);
        std::free(e->node->name);
        std::free(e->node);
      }
      std::free(e->name);
      std::free(e);
      e = next;
    }
    // Buckets are emptied, but the table array itself is kept, as is any installed counter source.
    table[i] = nullptr;
  }
}

}  // namespace System::Timer

ScopedTimer::ScopedTimer(const std::string& label_) : label(label_), start(System::Timer::timerCounter()) {}

ScopedTimer::~ScopedTimer() {
  const uint64_t now = static_cast<uint64_t>(System::Timer::timerCounter());
  const uint64_t elapsed = now - static_cast<uint64_t>(start);
  // Whole milliseconds: ticks * 1000 / frequency, truncated to 32 bits.
  const uint32_t ms = static_cast<uint32_t>(elapsed / 1000000u);
  // Seconds come from the truncated milliseconds: 1234567890 ticks give 1234 ms and 1.2340 s.
  const float seconds = static_cast<float>(ms) / 1000.0f;
  LOG_INFO_AS("~ScopedTimer", "%s : %dms : %.4fs", label.c_str(), static_cast<int>(ms),
              static_cast<double>(seconds));
}
