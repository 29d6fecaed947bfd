// GPU timing: scope names, rows, skipped samples, and a real timed clear.
#include <gtest/gtest.h>

#include <new>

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
  GpuProfilerReadResults(profiler, &ticks);  // period 1 ns: microseconds = ticks / 1000
  ASSERT_EQ(profiler.resultCount, 2);
  EXPECT_STREQ(profiler.results[0].name, "A");
  EXPECT_EQ(profiler.results[0].duration, 3u);
  EXPECT_EQ(profiler.results[0].depth, 0);
  EXPECT_EQ(profiler.results[1].name, nullptr);
  EXPECT_EQ(profiler.results[0].maximum, 3u);
  EXPECT_EQ(profiler.results[0].average, 0u);  // 3 / 16 in whole microseconds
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
    GpuProfilerReadResults(profiler, &ticks);
    const GpuProfilerResult& row = profiler.results[0];
    EXPECT_STREQ(row.name, "Skip");
    EXPECT_EQ(row.duration, 0u);
    EXPECT_EQ(row.maximum, 0u);
    for (uint64_t h : profiler.results[1].history) EXPECT_EQ(h, 0u);
  }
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
  GpuProfilerReadResults(profiler, &ticks);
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
