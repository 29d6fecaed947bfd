/*
 * Tests the engine timer against a counter the test moves by hand. The Timing fixture installs
 * fake_counter, resets the shared time source and sends the log to a temporary file, and its
 * destructor undoes all three, so every fixture test starts from the same state. The tests then
 * move fakeNow and check what timerGetTime, ScopedTimer, frame-number mode, timer nodes and the
 * name table report, often by reading the log file back. TimingClock alone runs on the real
 * counter and a sleep, so it sits outside the fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "support/test_paths.h"

namespace {

using namespace System::Timer;

// Global so that fake_counter, a plain function with no captures, can read it and be passed as the
// counter source.
int64_t fakeNow = 0;  // nanoseconds
int64_t fake_counter() { return fakeNow; }
constexpr int64_t kSecond = 1000000000;

// A fresh time source on a counter the test moves, with the log captured in a file.
struct Timing : testing::Test {
  testpaths::TempDir logDir;
  std::string logPath = (logDir.path / "app_log.txt").string();
  Timing() {
    timerReset();
    // Starts at 1000 s rather than 0, so a value copied from the counter (a node's start of 1000.0
    // below) can be told apart from zero.
    fakeNow = 1000 * kSecond;
    timerSetCounterSource(fake_counter);
    consoleLogging = false;
    log_reset(logPath.c_str());
  }
  // The real counter is restored before the reset, so tests outside the fixture, such as
  // TimingClock, never read fakeNow.
  ~Timing() override {
    timerSetCounterSource(nullptr);
    timerReset();
    log_reset();
  }
  std::string log() { return testpaths::read_file(logPath); }
  // Truncates to whole nanoseconds: 0.25 s adds 250000000.
  static void advance(double seconds) { fakeNow += static_cast<int64_t>(seconds * 1e9); }
};

}  // namespace

TEST_F(Timing, ScopedTimerLogsWholeMilliseconds) {
  struct Case {
    const char* label;
    int64_t elapsedNs;
    const char* text;
  };
  // Milliseconds are truncated and the seconds field follows them: 1999900 ns gives 1 ms and
  // 0.0010 s, not 0.0020 s, and 1234567890 ns gives 1234 ms and 1.2340 s.
  const Case cases[] = {
      {"CvarTreeLoad", 12 * 1000000, "CvarTreeLoad : 12ms : 0.0120s"},
      {"x", 1999900, "x : 1ms : 0.0010s"},
      {"zero", 0, "zero : 0ms : 0.0000s"},
      {"LoadScene:a.gltf", 1234567890, "LoadScene:a.gltf : 1234ms : 1.2340s"},
      {"%s%n", 5 * 1000000, "%s%n : 5ms : 0.0050s"},  // the label is never read as a format
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Empties the log file so it holds only the line this case writes.
    log_reset(logPath.c_str());
    {
      ScopedTimer t(c.label);
      // Time moves while the timer is alive; its destructor at the closing brace writes the line.
      fakeNow += c.elapsedNs;
    }
    const std::string text = log();
    EXPECT_EQ(text.rfind("[~ScopedTimer : ", 0), 0u) << text;
    // Whatever lies between the prefix and the first ']' is not checked, only the quoted message
    // after it.
    EXPECT_EQ(text.substr(text.find(']')), std::string("]\"") + c.text + "\"\n");
  }
}

TEST_F(Timing, TimeSourceStartPauseResume) {
  // Reading before any start answers 0 and starts the time source.
  EXPECT_EQ(timerGetTime(1.0f), 0.0f);
  // The first read set the started flag, and that read's counter value became time zero.
  EXPECT_EQ(timeSource.started, 1);
  advance(0.5);
  EXPECT_FLOAT_EQ(timerGetTime(1.0f), 0.5f);

  // Restarting drops the 0.5 s counted so far.
  timerStart();
  advance(1.0);
  // The argument scales the elapsed time: 1 s since timerStart times 2.0 reads as 2.0.
  EXPECT_FLOAT_EQ(timerGetTime(2.0f), 2.0f);
  EXPECT_FLOAT_EQ(timerGetTime(1.0f), 1.0f);

  // Paused: the time stands still; resumed: it continues without a jump.
  timerPause();
  advance(5.0);
  EXPECT_FLOAT_EQ(timerGetTime(1.0f), 1.0f);
  timerResume();
  EXPECT_FLOAT_EQ(timerGetTime(1.0f), 1.0f);
  advance(0.25);
  EXPECT_FLOAT_EQ(timerGetTime(1.0f), 1.25f);

  // Seeking as the timeline does: restart, then lower the start time.
  timerStart();
  // startTime is in seconds, so lowering it by 7.5 moves the reading forward by 7.5.
  timeSource.startTime -= 7.5;
  EXPECT_FLOAT_EQ(timerGetTime(1.0f), 7.5f);
}

TEST_F(Timing, FrameNumberMode) {
  timerIndependentTiming();
  EXPECT_NE(log().find("[System::Timer::timerIndependentTiming : "), std::string::npos);
  EXPECT_NE(log().find("]\"Enabled framenumber based timers\"\n"), std::string::npos);
  // In this mode time is frames divided by frameRate: 30 frames / 60 × 2.0 gives 1.0 below, and 1
  // frame / 60 × 60.0 gives 1.0.
  EXPECT_EQ(timeSource.frameRate, 60.0f);
  timerStart();
  for (int i = 0; i < 30; ++i) timerAdvanceFrame();
  advance(123.0);  // the counter does not matter
  EXPECT_EQ(timerGetTime(2.0f), 1.0f);
  timerStart();
  EXPECT_EQ(timerGetTime(1.0f), 0.0f);
  timerAdvanceFrame();
  EXPECT_FLOAT_EQ(timerGetTime(60.0f), 1.0f);
}

TEST(TimingClock, RealCounterIsMonotonicWallTime) {
  timerReset();
  timerStart();
  const float before = timerGetTime(1.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const float after = timerGetTime(1.0f);
  // The bound sits below the 20 ms slept.
  EXPECT_GE(after - before, 0.015f);  // wall time, not process CPU time
  timerReset();
}

TEST_F(Timing, FrameNodeCreateAndFind) {
  EXPECT_EQ(timerFindNode("frame"), nullptr);
  TimerNode* node = timerCreateNode();
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->name, "frame");
  EXPECT_EQ(node->start, 1000.0);
  // The node is stored under the name timerGetNodeName returns.
  EXPECT_EQ(timerFindNode(timerGetNodeName()), node);
  // Lookup matches the whole name: a prefix or an extra trailing space finds nothing.
  EXPECT_EQ(timerFindNode("fram"), nullptr);
  EXPECT_EQ(timerFindNode("frame "), nullptr);
  EXPECT_NE(log().find("]\"Created frame\"\n"), std::string::npos);

  // A second create answers null and logs an error naming the existing node.
  EXPECT_EQ(timerCreateNode(), nullptr);
  const std::string text = log();
  EXPECT_NE(text.find("\x1b[31m[System::Timer::timerCreateNode : "), std::string::npos) << text;
  EXPECT_NE(text.find("]\"Timer node already created:frame (frame)\"\n"), std::string::npos) << text;
}

TEST_F(Timing, FrameNodeStatistics) {
  TimerNode* node = timerCreateNode();
  ASSERT_NE(node, nullptr);
  // The first 200 samples are kept in samples and last but are left out of average and total.
  for (int i = 0; i < 200; ++i) timernodeAddValue(node, 0.5f);
  EXPECT_EQ(node->average, 0.0f);
  EXPECT_EQ(node->total, 0.0);
  EXPECT_EQ(node->last, 0.5f);
  // The 201st sample alone makes average and total.
  timernodeAddValue(node, 0.016f);
  EXPECT_EQ(node->average, 0.016f);
  EXPECT_EQ(node->total, static_cast<double>(0.016f));
  timernodeAddValue(node, 0.020f);
  // The mean of 0.016 and 0.020.
  EXPECT_FLOAT_EQ(node->average, 0.018f);
  EXPECT_EQ(node->last, 0.020f);
  EXPECT_EQ(node->capacity, 10000);

  while (node->count < 10000) timernodeAddValue(node, 0.001f);
  EXPECT_EQ(node->capacity, 10000);
  // The array doubles from 10000 to 20000 and keeps earlier samples at their indices; index 200
  // holds the 201st sample.
  timernodeAddValue(node, 0.25f);  // the 10001st sample grows the array
  EXPECT_EQ(node->capacity, 20000);
  EXPECT_EQ(node->count, 10001);
  EXPECT_EQ(node->samples[0], 0.5f);
  EXPECT_EQ(node->samples[200], 0.016f);
  EXPECT_EQ(node->samples[10000], 0.25f);
}

TEST_F(Timing, NodeTableHashAndCollisions) {
  struct Case {
    const char* name;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 5381u},
      {"a", (5381u * 33u) ^ 97u},
      {"\xff", (5381u * 33u) ^ 0xFFFFFFFFu},  // bytes of 0x80 and above are sign-extended
      {"\x80z", (((5381u * 33u) ^ 0xFFFFFF80u) * 33u) ^ 122u},
  };
  for (const Case& c : cases) EXPECT_EQ(timerNameHash(c.name), c.hash) << c.name;

  // Two names of the same bucket are both found.
  std::string first = "n0", second;
  // Searches names n1, n2, … for one whose low 13 bits of hash equal those of n0, the bits this
  // test treats as the bucket.
  for (int i = 1; second.empty() && i < 100000; ++i) {
    const std::string candidate = "n" + std::to_string(i);
    if ((timerNameHash(candidate.c_str()) & 0x1FFF) == (timerNameHash(first.c_str()) & 0x1FFF))
      second = candidate;
  }
  ASSERT_FALSE(second.empty());
  static TimerNode a{}, b{}, c{};  // outlive the table entries
  timerTableInsert(first.c_str(), &a);
  timerTableInsert(second.c_str(), &b);
  EXPECT_EQ(timerFindNode(first.c_str()), &a);
  EXPECT_EQ(timerFindNode(second.c_str()), &b);
  // The same name again re-points its entry.
  timerTableInsert(first.c_str(), &c);
  EXPECT_EQ(timerFindNode(first.c_str()), &c);
  EXPECT_EQ(timerFindNode(second.c_str()), &b);
}
