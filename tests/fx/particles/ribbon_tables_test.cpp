// The CPU side of the ribbon renderer and the particle accelerator: buffer sizes and the index
// pattern of the ribbons, when a snapshot starts a new row, and the accelerator's step plan.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx/particles/particleacceleratorfx.h"
#include "fx/particles/particlerendererribbonfx.h"

namespace {

TEST(RibbonTables, SizesFollowParticlesAndSegments) {
  struct Case {
    int particles, segments;
    uint64_t positionBytes, stateBytes;
    uint32_t indices;
  };
  const Case cases[] = {
      {1000, 16, 192000, 8000, 5760},
      {64, 2, 1536, 512, 384},
      {1, 3, 36, 8, 768},
      // No ribbon can be made: nothing at all.
      {1000, 1, 0, 0, 0},
      {1000, 0, 0, 0, 0},
      {1000, -5, 0, 0, 0},
      {0, 16, 0, 0, 0},
      {-3, 16, 0, 0, 0},
      // Past one binding's range: nothing rather than a ring that cannot be read whole.
      {8388608, 16, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.particles << " particles x " << c.segments << " segments");
    const RibbonLayout layout = ribbonLayout(c.particles, c.segments);
    EXPECT_EQ(layout.positionBytes, c.positionBytes);
    EXPECT_EQ(layout.stateBytes, c.stateBytes);
    EXPECT_EQ(layout.indexCount, c.indices);
    EXPECT_EQ(layout.empty(), c.positionBytes == 0);
    EXPECT_EQ(ribbonIndexPattern(c.segments).size(), size_t(c.segments >= 2 ? c.segments * 384 - 384 : 0));
  }
}

// The draw list's header as the host writes it: each list's indirect record with its vertex or
// index count (the straight list's ribbons are one segment), zero instances and entries for the
// list program to count, and the second list's first entry; nothing below 2 segments.
TEST(RibbonTables, DrawListHeaderStartsWithNoInstances) {
  struct Case {
    int segments;
    bool strips;
    int count;
    uint32_t straight, full, first;  // words 0, 8 and 14
  };
  const Case cases[] = {{16, true, 1000, 4, 32, 1000}, {16, false, 1000, 384, 5760, 1000}, {2, true, 64, 4, 4, 64},
                        {2, false, 64, 384, 384, 64},  {16, true, -3, 4, 32, 0},           {1, true, 1000, 0, 0, 0},
                        {0, false, 1000, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.segments << " segments, strips " << c.strips << ", " << c.count);
    const RibbonDrawListHeader header = ribbonDrawListHeader(c.segments, c.strips, c.count);
    for (uint32_t w = 0; w < kRibbonDrawListHeaderWords; ++w) {
      const uint32_t expected = w == 0 ? c.straight : w == kRibbonDrawListFullRecord ? c.full : w == 14 ? c.first : 0u;
      EXPECT_EQ(header.words[w], expected) << "word " << w;
    }
  }
  EXPECT_EQ(ribbonDrawListBytes(1000), 64u + 8000u);
  EXPECT_EQ(ribbonDrawListBytes(0), 64u);
  EXPECT_EQ(ribbonDrawListBytes(-5), 64u);
}

// Ribbons are drawn as one straight segment only when nothing needs their every row: the
// tolerance is a share of the thickness, and -1 under the full-cost switch, with vertex modifiers
// or with material textures.
TEST(RibbonTables, StraightToleranceOnlyWhenNothingNeedsEveryRow) {
  struct Case {
    float thickness;
    bool fullCost, modifiers, textured;
    float tolerance;
  };
  const Case cases[] = {
      {0.08f, false, false, false, 0.08f * kRibbonStraightTolerance},
      {0.0f, false, false, false, 0.0f},
      {0.08f, true, false, false, -1.0f},
      {0.08f, false, true, false, -1.0f},
      {0.08f, false, false, true, -1.0f},
      {-1.0f, false, false, false, -1.0f},
      {std::numeric_limits<float>::quiet_NaN(), false, false, false, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.thickness << " thick, full cost " << c.fullCost << ", modifiers "
                                    << c.modifiers << ", textured " << c.textured);
    EXPECT_FLOAT_EQ(ribbonStraightTolerance(c.thickness, c.fullCost, c.modifiers, c.textured), c.tolerance);
  }
}

TEST(RibbonTables, IndexPatternJoinsEachRibbonsVertexPairs) {
  const int s = 4;
  const std::vector<uint32_t> indices = ribbonIndexPattern(s);
  ASSERT_EQ(indices.size(), size_t(64 * (s - 1) * 6));
  // Ribbon 0, quad 0 and ribbon 1, quad 2.
  EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.begin() + 6), (std::vector<uint32_t>{0, 1, 3, 0, 3, 2}));
  const size_t at = size_t((1 * (s - 1) + 2) * 6);
  const uint32_t b = 2 * s + 4;
  EXPECT_EQ(std::vector<uint32_t>(indices.begin() + long(at), indices.begin() + long(at) + 6),
            (std::vector<uint32_t>{b, b + 1, b + 3, b, b + 3, b + 2}));
  // No index reaches past the 64 ribbons' vertices, nor across into the next ribbon.
  for (size_t q = 0; q < indices.size(); q += 6) {
    const uint32_t ribbon = indices[q] / uint32_t(2 * s);
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(indices[q + k] / uint32_t(2 * s), ribbon);
  }
  EXPECT_LT(indices.back(), uint32_t(64 * 2 * s));
}

TEST(RibbonTables, SixtyFramesASecondStartARowEverySecondFrame) {
  RibbonClock clock;
  const float sampling = 1.0f / 30.0f;
  std::vector<int> rowFrames;
  std::vector<float> fractions;
  for (int frame = 1; frame <= 60; ++frame) {
    if (clock.Advance(1.0f / 60.0f, sampling, false)) rowFrames.push_back(frame);
    fractions.push_back(clock.RowFraction(sampling));
  }
  ASSERT_EQ(rowFrames.size(), 30u);
  for (size_t i = 0; i < rowFrames.size(); ++i) EXPECT_EQ(rowFrames[i], int(2 * i + 2));
  EXPECT_EQ(clock.counter, 30);
  for (size_t i = 0; i < fractions.size(); ++i) EXPECT_NEAR(fractions[i], i % 2 == 0 ? 0.5f : 0.0f, 1e-3f) << i;
  // A long frame counts as one sampling time; a forced call always starts a row.
  RibbonClock slow;
  EXPECT_TRUE(slow.Advance(1.0f, sampling, false));
  EXPECT_NEAR(slow.timer, 0.0f, 1e-6f);
  EXPECT_TRUE(slow.Advance(0.0f, sampling, true));
  EXPECT_EQ(slow.counter, 2);
  EXPECT_EQ(slow.RowFraction(0.0f), 0.0f);
}

TEST(AcceleratorPlan, EighteenSnapshotsOfFourStepsFromTheFramesTime) {
  const std::vector<AcceleratorStep> plan = acceleratorPlan(Timestep{10.0f, 1.0f / 60.0f, 0}, 0.1f, 4, 2, 16);
  ASSERT_EQ(plan.size(), 72u);
  int snapshots = 0, resets = 0;
  for (size_t k = 0; k < plan.size(); ++k) {
    EXPECT_NEAR(plan[k].time, 10.0f + 0.1f * float(k), 1e-4f) << k;
    EXPECT_EQ(plan[k].reset, k == 0) << k;
    EXPECT_EQ(plan[k].snapshot, k % 4 == 3) << k;
    snapshots += plan[k].snapshot;
    resets += plan[k].reset;
  }
  EXPECT_EQ(snapshots, 18);
  EXPECT_EQ(resets, 1);
  EXPECT_NEAR(plan.front().time, 10.0f, 1e-5f);
  EXPECT_NEAR(plan[3].time, 10.3f, 1e-4f);
  EXPECT_NEAR(plan.back().time, 17.1f, 1e-4f);
}

TEST(AcceleratorPlan, StepsAndSnapshotsAreClamped) {
  struct Case {
    int steps, additional, segments;
    size_t expectedSteps, expectedSnapshots;
  };
  const Case cases[] = {
      {1, 0, 16, 16, 16},  // the plain accelerated ribbon
      {0, 0, 16, 16, 16},  // 0 steps per snapshot run one
      {100, 0, 2, 32, 2},  // at most 16 steps per snapshot
      {-1, 0, 2, 32, 2},   // a negative count compares as a large unsigned one
      {2, -3, 0, 2, 1},    // at least one snapshot; no negative additions
      {1, 3, -4, 4, 4},
      // A count past the limit takes the limit, and a huge one can't overflow the sum.
      {1, 5000, 16, 16 + 256, 16 + 256},
      {16, 2000000000, 16, 16 * (16 + 256), 16 + 256},
      {1, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 4096, 4096},
      {2, 0, 100000, 2 * 4096, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.steps << " steps, " << c.additional << " additional, " << c.segments
                                    << " segments");
    const std::vector<AcceleratorStep> plan =
        acceleratorPlan(Timestep{0, 0.02f, 0}, 0.1f, c.steps, c.additional, c.segments);
    size_t snapshots = 0;
    for (const AcceleratorStep& s : plan) snapshots += s.snapshot;
    EXPECT_EQ(plan.size(), c.expectedSteps);
    EXPECT_EQ(snapshots, c.expectedSnapshots);
  }
  // A paused frame plans nothing.
  EXPECT_TRUE(acceleratorPlan(Timestep{10, 0, 0}, 0.1f, 4, 2, 16).empty());
}

}  // namespace
