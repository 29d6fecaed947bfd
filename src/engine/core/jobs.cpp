#include "engine/core/jobs.h"

#include <algorithm>
#include <chrono>

namespace {
// A worker with nothing to do for this long leaves; the next job starts another. Idle threads
// would otherwise stay for the batch's life (the whole run for a shared batch).
constexpr std::chrono::milliseconds kIdleExit{200};
}  // namespace

unsigned jobsWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

JobBatch::JobBatch(unsigned workers) : maxWorkers_(std::max(1u, workers)) {}

JobBatch::~JobBatch() {
  std::vector<std::function<void()>> dropped;  // released outside the lock
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < jobs_.size(); ++i)
      if (states_[i] == Queued) {
        states_[i] = Done;
        dropped.push_back(std::move(jobs_[i]));
      }
    queued_ = 0;
    closing_ = true;
    workers.swap(workers_);
  }
  changed_.notify_all();
  for (Worker& w : workers) w.thread.join();
}

// Joins the workers that have left; the caller holds the lock (a leaving worker no longer needs
// it once it has said so).
void JobBatch::reapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->left) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t JobBatch::add(std::function<void()> job) {
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reapLocked();
    index = jobs_.size();
    jobs_.push_back(std::move(job));
    states_.push_back(Queued);
    ++queued_;
    // A worker per queued job beyond the idle ones, up to the limit.
    if (workers_.size() < maxWorkers_ && queued_ > idle_) {
      workers_.emplace_back();
      Worker* w = &workers_.back();
      w->thread = std::thread([this, w] { workerLoop(*w); });
    }
  }
  changed_.notify_one();
  return index;
}

// Runs a queued job with the lock released; the lock is held again on return.
void JobBatch::run(size_t index, std::unique_lock<std::mutex>& lock) {
  states_[index] = Running;
  --queued_;
  std::function<void()> job = std::move(jobs_[index]);
  lock.unlock();
  job();
  job = nullptr;  // what the closure holds goes before the job counts as done
  lock.lock();
  states_[index] = Done;
  changed_.notify_all();
}

void JobBatch::workerLoop(Worker& self) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (next_ < jobs_.size() && states_[next_] != Queued) ++next_;
    if (next_ < jobs_.size()) {
      run(next_, lock);
      continue;
    }
    if (closing_) break;
    ++idle_;
    const bool woken = changed_.wait_for(lock, kIdleExit, [&] { return closing_ || queued_ > 0; });
    --idle_;
    if (!woken) break;
  }
  self.left = true;
}

void JobBatch::wait(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (index >= jobs_.size()) return;
  if (states_[index] == Queued) run(index, lock);
  changed_.wait(lock, [&] { return states_[index] == Done; });
}

void JobBatch::cancel(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (index >= jobs_.size()) return;
  if (states_[index] == Queued) {
    states_[index] = Done;
    --queued_;
    std::function<void()> dropped = std::move(jobs_[index]);
    lock.unlock();
    return;  // the closure goes here, outside the lock
  }
  changed_.wait(lock, [&] { return states_[index] == Done; });
}
