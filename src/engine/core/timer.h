#pragma once
// Timing: ScopedTimer (logs how long a scope took), the show's time source System::Timer
// (seconds from a monotonic counter, or from a frame count when recording) and TimerNode, the
// per-frame duration statistics the editor's timing window shows.
//
// The counter is std::chrono::steady_clock in nanoseconds (frequency 1e9). Main thread only,
// except ScopedTimer, which only logs.

#include <cstdint>
#include <string>

// Logs "%s : %dms : %.4fs" (label, whole milliseconds, the same in seconds) under the name
// "~ScopedTimer" when it goes out of scope.
struct ScopedTimer {
  explicit ScopedTimer(const std::string& label);
  ~ScopedTimer();
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

  std::string label;
  int64_t start;  // counter value at construction
};

// Per-frame duration statistics; allocated zeroed by System::Timer::timerCreateNode, never freed.
struct TimerNode {
  float* samples;  // one duration in seconds per frame
  int count;
  int capacity;    // grows by 10000
  char* name;      // the node's full name (a copy)
  double start;    // counter seconds at which the current frame began
  float average;   // mean of the samples after the first 200
  double total;    // sum of the samples after the first 200
  float last;      // the latest sample
};

namespace System::Timer {

// The time source's state. Other parts pause, resume and seek by changing it (see timerPause,
// timerResume; seeking calls timerStart and then lowers startTime).
struct TimeSource {
  int started = 0;
  double startTime = 0.0;  // counter seconds of the start; moved by pausing and seeking
  double lastTime = 0.0;   // counter seconds of the last reading taken while running
  double pauseTime = 0.0;  // counter seconds at which the time source was paused
  int paused = 0;
  int frameNumberMode = 0;  // time from frame numbers ("-record")
  int frameNumber = 0;      // advanced after every rendered frame in frame-number mode
  int startFrame = 0;       // frame number at the last start
  float frameRate = 25.0f;
};
extern TimeSource timeSource;

// Counter value (nanoseconds) and counter seconds.
int64_t timerCounter();
double timerCounterSeconds();

// (Re)starts the time source at the current counter time and frame number.
void timerStart();
// Show time in seconds times `scale`. Frozen while paused. The first reading before any start
// starts the time source and answers 0.
float timerGetTime(float scale);
// Pausing freezes the time; resuming moves the start so the time continues where it stopped.
void timerPause();
void timerResume();
// Logs "Enabled framenumber based timers" and switches to frame-number time at 60 frames per
// second.
void timerIndependentTiming();
// Advances the frame number by one in frame-number mode.
void timerAdvanceFrame();

// The full name of the frame timing node: "frame".
const char* timerGetNodeName();
// The node named `name` (byte for byte), or null.
TimerNode* timerFindNode(const char* name);
// Creates the frame timing node; null (after logging the error
// "Timer node already created:%s (%s)") when it exists already.
TimerNode* timerCreateNode();
// Adds one sample; the average and total count the samples after the first 200.
void timernodeAddValue(TimerNode* node, float seconds);

// The node table: 8192 buckets chosen by this hash of the name's bytes (low 13 bits).
uint32_t timerNameHash(const char* name);
// Enters `node` under `name`: an entry of the same name is re-pointed, else a new entry goes to
// the head of the bucket's chain.
void timerTableInsert(const char* name, TimerNode* node);

// Test hooks: replace the counter (null restores steady_clock); restore the time source's
// defaults and empty the node table.
void timerSetCounterSource(int64_t (*counter)());
void timerReset();

}  // namespace System::Timer
