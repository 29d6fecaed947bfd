// When work kept from frame to frame runs again (engine/renderer/refresh_schedule.h), frame by
// frame: a table of input signatures and the frames the work runs in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/refresh_schedule.h"
#include "engine/renderer/render_quality.h"

namespace {

struct Case {
  const char* what;
  int interval;
  std::vector<uint64_t> inputs;  // the signature of each frame
  std::string runs;              // per frame: 'x' runs, '.' kept
};

TEST(RefreshSchedule, RunsAfterAChangeWithinTheIntervalAndNeverWhileStill) {
  const Case cases[] = {
      {"still after the first frame", 2, {1, 1, 1, 1, 1}, "x...."},
      {"one change, due at once", 2, {1, 1, 1, 2, 2, 2}, "x..x.."},
      {"a change the frame after a run waits one frame", 2, {1, 2, 2, 2}, "x.x."},
      {"moving every frame, interval 2", 2, {1, 2, 3, 4, 5, 6, 7}, "x.x.x.x"},
      {"moving every frame, interval 3", 3, {1, 2, 3, 4, 5, 6, 7}, "x..x..x"},
      {"moving every frame, interval 1", 1, {1, 2, 3, 4}, "xxxx"},
      {"a change undone before it was due needs no run", 3, {1, 2, 1, 1, 1}, "x...."},
      {"the last of several changes is made", 3, {1, 2, 3, 3, 3, 3}, "x..x.."},
      {"every frame (full cost)", 0, {1, 1, 1}, "xxx"},
  };
  for (const Case& c : cases) {
    RefreshSchedule schedule;
    std::string runs;
    for (uint64_t inputs : c.inputs) runs += schedule.Due(inputs, &schedule, c.interval) ? 'x' : '.';
    EXPECT_EQ(runs, c.runs) << c.what;
    // A caller that sums its inputs up only when MayRun says the work can run (and hands over
    // anything else otherwise) sees the same runs.
    RefreshSchedule lazy;
    std::string lazyRuns;
    for (uint64_t inputs : c.inputs) {
      const bool may = lazy.MayRun(&lazy, c.interval);
      const bool ran = lazy.Due(may ? inputs : 0xdeadbeefu, &lazy, c.interval);
      EXPECT_TRUE(may || !ran) << c.what;
      lazyRuns += ran ? 'x' : '.';
    }
    EXPECT_EQ(lazyRuns, c.runs) << c.what << " (inputs summed up only when the work may run)";
  }
}

TEST(RefreshSchedule, ForcedInvalidatedOrAnotherOwnersResultRunsAtOnce) {
  RefreshSchedule schedule;
  int a = 0, b = 0;
  EXPECT_TRUE(schedule.Due(1, &a, 4));
  EXPECT_FALSE(schedule.MayRun(&a, 4)) << "within the interval";
  EXPECT_TRUE(schedule.MayRun(&a, 4, true)) << "forced";
  EXPECT_TRUE(schedule.MayRun(&b, 4)) << "made by another owner";
  EXPECT_FALSE(schedule.Due(2, &a, 4)) << "a change waits for the interval";
  EXPECT_TRUE(schedule.Due(2, &a, 4, true)) << "forced";
  EXPECT_FALSE(schedule.Due(2, &a, 4));
  schedule.Invalidate();
  EXPECT_TRUE(schedule.Due(2, &a, 4)) << "the kept result is gone";
  EXPECT_TRUE(schedule.Due(2, &b, 4)) << "made by another owner";
  EXPECT_TRUE(schedule.Due(2, &a, 4)) << "made by another owner";
}

TEST(RefreshSchedule, TheIntervalFollowsTheFullCostSwitch) {
  EXPECT_EQ(renderRefreshInterval(2), 2);
  EXPECT_EQ(renderRefreshInterval(0), 1);
  EXPECT_EQ(renderRefreshInterval(100), 8);
  renderQuality.fullCost = true;
  EXPECT_EQ(renderRefreshInterval(2), 0);
  renderQuality.fullCost = false;
}

}  // namespace
