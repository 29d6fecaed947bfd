// The job batch and the held log: every job runs once (on a worker, or on the thread that waits
// for it when no worker has started it); a cancelled or abandoned job that has not started never
// runs; messages logged while holding are kept and written later, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/jobs.h"
#include "engine/core/log.h"
#include "support/log_capture.h"

// Many jobs, waited for in another order than queued: each ran exactly once and its result is
// there when wait returns, whether a worker or the waiting thread ran it.
TEST(JobBatch, EveryJobRunsOnceAndIsDoneWhenWaitedFor) {
  for (unsigned workers : {1u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    std::vector<int> results(200, 0);
    std::vector<std::atomic<int>> runs(200);
    JobBatch batch(workers);
    std::vector<size_t> ids;
    for (size_t i = 0; i < results.size(); ++i)
      ids.push_back(batch.add([&, i] {
        results[i] = int(i) * 3;
        ++runs[i];
      }));
    for (size_t k = results.size(); k-- > 0;) {
      batch.wait(ids[k]);
      EXPECT_EQ(results[k], int(k) * 3);
    }
    for (auto& n : runs) EXPECT_EQ(n.load(), 1);
  }
}

// With the only worker held busy, later jobs have not started: waiting runs one here, cancelling
// drops another unrun, and destroying the batch drops the rest unrun.
TEST(JobBatch, JobsNotStartedRunOnTheWaiterOrNotAtAll) {
  std::mutex m;
  std::condition_variable cv;
  bool started = false, release = false;
  std::thread::id ranOn, waiter = std::this_thread::get_id();
  std::atomic<int> cancelledRuns{0}, abandonedRuns{0};
  {
    JobBatch batch(1);
    const size_t blocker = batch.add([&] {
      std::unique_lock<std::mutex> lock(m);
      started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return started; });
    }
    const size_t here = batch.add([&] { ranOn = std::this_thread::get_id(); });
    const size_t cancelled = batch.add([&] { ++cancelledRuns; });
    batch.add([&] { ++abandonedRuns; });
    batch.wait(here);
    EXPECT_EQ(ranOn, waiter);
    batch.cancel(cancelled);
    {
      std::lock_guard<std::mutex> lock(m);
      release = true;
    }
    cv.notify_all();
    batch.wait(blocker);
    batch.wait(cancelled);  // already done: returns at once
  }
  EXPECT_EQ(cancelledRuns.load(), 0);
  EXPECT_LE(abandonedRuns.load(), 1);  // the freed worker may have taken it before the batch went
}

// Held messages are not written until asked, then in order with their line ends; holds nest.
TEST(LogHold, MessagesAreKeptAndWrittenInOrder) {
  LogCapture log;
  log_hold_begin();
  LOG_INFO("first %d", 1);
  log_hold_begin();
  LOG_WARN("inner");
  std::vector<HeldLogLine> inner = log_hold_end();
  LOG_INFO("second");
  std::vector<HeldLogLine> outer = log_hold_end();
  EXPECT_EQ(log.text(), "");
  ASSERT_EQ(inner.size(), 1u);
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_TRUE(outer[0].ended);
  log_write_held(outer);
  log_write_held(inner);
  const std::string text = log.text();
  const size_t first = text.find("\"first 1\""), second = text.find("\"second\""), in = text.find("\"inner\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(in, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, in);
  EXPECT_TRUE(log.has(LOG_COLOR_WARNING));
  EXPECT_TRUE(log_hold_end().empty());  // no hold left: nothing to give
}
