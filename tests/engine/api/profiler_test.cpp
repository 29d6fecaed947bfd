// GPU timing: scope names, rows, skipped samples, and a real timed clear.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "support/gpu/gpu_fixture.h"

namespace {

class ProfilerTest : public GpuTest {
 protected:
  // A profiler of its own, past its first slot-count read-backs, whose timestamps go nowhere
  // (no pools): the read-back takes its ticks from the test.
  GpuProfiler profiler;
  RenderContext nowhere;  // no command buffer
  void SetUp() override {
    GpuTest::SetUp();
    profiler.slotCount = 3;
    profiler.readBacks = 3;
  }
  std::string open(const char* name, int* index, bool push = false) {
    GpuProfilerScope s;
    GpuProfilerRegisterScope(profiler, nowhere, s, name, push);
    *index = s.openingIndex;
    std::string n = s.name;
    s.openingIndex = -1;  // closed by hand below
    return n;
  }
  void close(const std::string& name, int index, bool pushed = false) {
    if (pushed) profiler.scopeStack.pop_back();
    GpuProfilerWriteTimestamp(profiler, nowhere, name, index);
  }
  uint32_t query(const std::string& name) { return profiler.entries.at(name).query; }
  // The frame just written is read back with its slot, slotCount read-backs later (the frames
  // in between write nothing); `ticks` stand for that slot's timestamps.
  void readFrame(const std::vector<uint64_t>* ticks) {
    for (uint32_t i = 0; i < profiler.slotCount; ++i) GpuProfilerReadResults(profiler, ticks);
  }
};

TEST_F(ProfilerTest, DurationFromTicks) {
  int a;
  std::string name = open("A", &a);
  close(name, a);
  ASSERT_EQ(profiler.frameEntries.size(), 2u);
  EXPECT_EQ(profiler.frameEntries[0]->name, "A_opening");
  EXPECT_EQ(profiler.frameEntries[1]->name, "A");
  std::vector<uint64_t> ticks(profiler.nextQuery, 0);
  ticks[query("A_opening")] = 1'000'000;
  ticks[query("A")] = 1'003'000;
  readFrame(&ticks);  // period 1 ns: microseconds = ticks / 1000
  ASSERT_EQ(profiler.resultCount, 2);
  EXPECT_STREQ(profiler.results[0].name, "A");
  EXPECT_EQ(profiler.results[0].duration, 3u);
  EXPECT_EQ(profiler.results[0].depth, 0);
  EXPECT_EQ(profiler.results[1].name, nullptr);
  EXPECT_EQ(profiler.results[0].maximum, 3u);
  EXPECT_EQ(profiler.results[0].average, 0u);  // 3 / 16 in whole microseconds
}

// The timing chooses the scopes that write timestamps: all of them, the outermost ones (a frame
// and a scope opened after it), or none. A scope left out writes nothing and pushes no depth, and
// the scopes inside it are left out too.
TEST_F(ProfilerTest, TimingChoosesTheScopesThatWriteTimestamps) {
  struct Case {
    GpuTiming timing;
    std::vector<std::string> written;
  } cases[] = {
      {GpuTiming::Passes,
       {"Frame_opening", "Pass_opening", "Draw_opening", "Draw", "Pass", "Frame", "Plain_opening", "Plain"}},
      {GpuTiming::Frame, {"Frame_opening", "Frame", "Plain_opening", "Plain"}},
      {GpuTiming::Off, {}},
  };
  auto closeScope = [&](GpuProfilerScope& s) {
    if (s.openingIndex < 0) return;
    if (s.pushed) profiler.scopeStack.pop_back();
    GpuProfilerWriteTimestamp(profiler, nowhere, s.name, s.openingIndex);
    s.openingIndex = -1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.timing));
    profiler.~GpuProfiler();
    new (&profiler) GpuProfiler();
    profiler.timing = c.timing;
    GpuProfilerScope frame, pass, draw, plain;
    GpuProfilerRegisterScope(profiler, nowhere, frame, "Frame", true);
    GpuProfilerRegisterScope(profiler, nowhere, pass, "Pass", true);
    GpuProfilerRegisterScope(profiler, nowhere, draw, "Draw", false);
    closeScope(draw);
    closeScope(pass);
    closeScope(frame);
    GpuProfilerRegisterScope(profiler, nowhere, plain, "Plain", true);
    closeScope(plain);
    std::vector<std::string> written;
    for (const TimestampEntry* e : profiler.frameEntries) written.push_back(e->name);
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(profiler.scopeStack.empty());
  }
}

TEST_F(ProfilerTest, UnavailableOrBackwardsSamplesAreSkipped) {
  struct Case {
    const char* what;
    uint64_t open, close;
  } cases[] = {
      {"closing timestamp not available", 5'000'000, UINT64_MAX},
      {"opening timestamp not available", UINT64_MAX, 5'000'000},
      {"closing before opening", 9'000'000, 5'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    profiler.~GpuProfiler();
    new (&profiler) GpuProfiler();
    profiler.slotCount = 3;
    profiler.readBacks = 3;
    int i;
    std::string name = open("Skip", &i);
    close(name, i);
    std::vector<uint64_t> ticks(profiler.nextQuery, 0);
    ticks[query("Skip_opening")] = c.open;
    ticks[query("Skip")] = c.close;
    readFrame(&ticks);
    const GpuProfilerResult& row = profiler.results[0];
    EXPECT_STREQ(row.name, "Skip");
    EXPECT_EQ(row.duration, 0u);
    EXPECT_EQ(row.maximum, 0u);
    for (uint64_t h : profiler.results[1].history) EXPECT_EQ(h, 0u);
  }
}

// Frames that differ in their scopes (a shadow map redrawn every few frames): each read-back
// shows the scopes of the frame its timestamps come from, each with its own time and history,
// and none of another frame's.
TEST_F(ProfilerTest, RowsAreThoseOfTheFrameWhoseTimestampsAreRead) {
  auto scope = [&](const char* name) {
    int i;
    const std::string n = open(name, &i);
    close(n, i);
  };
  auto durationOf = [&](const char* name) -> int64_t {
    const GpuProfilerResult* r = GpuProfilerFindRow(profiler, name);
    return r ? int64_t(r->duration) : -1;
  };
  // Frames 0 to 2: "Shadow" and "Light", then "Light" alone, then nothing.
  scope("Shadow");
  scope("Light");
  GpuProfilerReadResults(profiler, nullptr);
  scope("Light");
  GpuProfilerReadResults(profiler, nullptr);
  std::vector<uint64_t> ticks(profiler.nextQuery, UINT64_MAX);
  ticks[query("Shadow_opening")] = 1'000'000;
  ticks[query("Shadow")] = 9'000'000;  // 8000 us
  ticks[query("Light_opening")] = 9'000'000;
  ticks[query("Light")] = 10'000'000;        // 1000 us
  GpuProfilerReadResults(profiler, &ticks);  // frame 0's slot
  EXPECT_EQ(profiler.resultCount, 4);
  EXPECT_EQ(durationOf("Shadow"), 8000);
  EXPECT_EQ(durationOf("Light"), 1000);
  // Frame 1's slot: its "Light" took 2000 us; "Shadow" was not drawn in it.
  ticks.assign(profiler.nextQuery, UINT64_MAX);
  ticks[query("Light_opening")] = 20'000'000;
  ticks[query("Light")] = 22'000'000;
  GpuProfilerReadResults(profiler, &ticks);
  EXPECT_EQ(profiler.resultCount, 2);
  EXPECT_EQ(durationOf("Shadow"), -1);
  EXPECT_EQ(durationOf("Light"), 2000);
  const GpuProfilerResult* light = GpuProfilerFindRow(profiler, "Light");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->maximum, 2000u);
  EXPECT_EQ(light->average, (1000u + 2000u) / kGpuProfilerHistory);
  // Frame 2's slot: nothing was written, nothing is shown.
  GpuProfilerReadResults(profiler, &ticks);
  EXPECT_EQ(profiler.resultCount, 0);
}

TEST_F(ProfilerTest, SiblingNamesAreMadeUniqueEachFrame) {
  for (int frame = 0; frame < 2; ++frame) {
    int a, b, c;
    std::string first = open("Blur", &a);
    close(first, a);
    std::string second = open("Blur", &b);
    close(second, b);
    // A scope of a name that is still open gets a name of its own too.
    std::string outer = open("Pass", &a);
    std::string inner = open("Pass", &c);
    close(inner, c);
    close(outer, a);
    EXPECT_EQ(first, "Blur");
    EXPECT_EQ(second, "Blur_1");
    EXPECT_EQ(outer, "Pass");
    EXPECT_EQ(inner, "Pass_1");
    GpuProfilerReadResults(profiler, nullptr);
  }
}

TEST_F(ProfilerTest, DepthFollowsPushedScopes) {
  int outer, inner, flat, innerFlat;
  std::string o = open("Outer", &outer, true);
  std::string i = open("Inner", &inner);
  close(i, inner);
  close(o, outer, true);
  std::string f = open("Flat", &flat);
  std::string fi = open("InFlat", &innerFlat);
  close(fi, innerFlat);
  close(f, flat);
  std::vector<uint64_t> ticks(profiler.nextQuery, 1000);
  readFrame(&ticks);
  auto depthOf = [&](const char* n) {
    const GpuProfilerResult* r = GpuProfilerFindRow(profiler, n);
    return r ? r->depth : -1;
  };
  EXPECT_EQ(depthOf("Outer"), 0);
  EXPECT_EQ(depthOf("Inner"), 1);
  EXPECT_EQ(depthOf("Flat"), 0);
  EXPECT_EQ(depthOf("InFlat"), 0);
}

TEST_F(ProfilerTest, FirstFramesReadNothing) {
  GpuProfiler fresh;
  fresh.slotCount = 3;
  for (int frame = 0; frame < 3; ++frame) {
    GpuProfilerScope s;
    GpuProfilerRegisterScope(fresh, nowhere, s, "Early", false);
    GpuProfilerWriteTimestamp(fresh, nowhere, s.name, s.openingIndex);
    s.openingIndex = -1;
    std::vector<uint64_t> ticks(fresh.nextQuery, 5000);
    ticks[0] = 1000;
    GpuProfilerReadResults(fresh, &ticks);
    EXPECT_EQ(fresh.results[0].duration, 0u) << frame;
  }
}

TEST_F(ProfilerTest, TimedClearReportsADurationAfterFourFrames) {
  TextureDesc* tex = txtCreate("timed", TEXTURE_2D, 1024, 1024, IMAGE_TYPE_RGBA32F);
  const float c[4] = {0.5f, 0.5f, 0.5f, 1};
  const GpuProfilerResult* row = nullptr;
  for (int frame = 0; frame < 4; ++frame) {
    {
      GpuProfilerScope scope("TimedClear");
      txtClearColor(tex->id, c);
    }
    gfxAdvanceFrame();
    row = GpuProfilerFindRow(gfxContext().profiler, "TimedClear");
    if (frame < 3 && row) {
      EXPECT_EQ(row->duration, 0u) << frame;
    }
  }
  ASSERT_NE(row, nullptr);
  EXPECT_GT(row->duration, 0u);
  EXPECT_EQ(row->depth, 0);
  txtRelease(tex);
}

TEST_F(ProfilerTest, ScopesInAFrameContext) {
  TextureDesc* tex = txtCreate("in context", TEXTURE_2D, 256, 256, IMAGE_TYPE_RGBA8);
  const float c[4] = {1, 0, 0, 1};
  for (int frame = 0; frame < 4; ++frame) {
    RenderContext root;
    BeginRender(root);
    GpuProfilerScope outer("Frame", true);
    {
      GpuProfilerScope inner;
      GpuProfilerBeginInContext(inner, root, "Clear");
      ClearColor(root, tex->id, c);
    }
    GpuProfilerEnd(outer);
    EndRender(root);
    gfxAdvanceFrame();
  }
  const GpuProfilerResult* frame = GpuProfilerFindRow(gfxContext().profiler, "Frame");
  const GpuProfilerResult* clear = GpuProfilerFindRow(gfxContext().profiler, "Clear");
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(frame->depth, 0);
  EXPECT_EQ(clear->depth, 1);
  EXPECT_GE(frame->duration, clear->duration);
  // Markers record nothing without the extension, and say nothing either.
  RenderContext c2;
  BeginRender(c2);
  gpuMarkerBeginInContext(c2, "Project:x");
  gpuMarkerEndInContext(c2);
  EndRender(c2);
  gpuMarkerBegin("TextureUpdate");
  gpuMarkerEnd();
  txtRelease(tex);
}

}  // namespace
