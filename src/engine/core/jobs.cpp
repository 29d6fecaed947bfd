#include "engine/core/jobs.h"

#include <algorithm>

unsigned jobsWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

JobBatch::JobBatch(unsigned workers) : maxWorkers_(std::max(1u, workers)) {}

JobBatch::~JobBatch() {
  waitAll();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t JobBatch::add(std::function<void()> job) {
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = jobs_.size();
    jobs_.push_back(std::move(job));
    states_.push_back(Queued);
    // A worker per queued job until the limit: a short batch starts no idle threads.
    if (threads_.size() < maxWorkers_ && threads_.size() < jobs_.size() - next_)
      threads_.emplace_back([this] { workerLoop(); });
  }
  changed_.notify_one();
  return index;
}

// Runs a queued job with the lock released; the lock is held again on return.
void JobBatch::run(size_t index, std::unique_lock<std::mutex>& lock) {
  states_[index] = Running;
  std::function<void()> job = std::move(jobs_[index]);
  lock.unlock();
  job();
  job = nullptr;  // what the closure holds goes before the job counts as done
  lock.lock();
  states_[index] = Done;
  changed_.notify_all();
}

void JobBatch::workerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (next_ < jobs_.size() && states_[next_] != Queued) ++next_;
    if (next_ < jobs_.size()) {
      run(next_, lock);
      continue;
    }
    if (closing_) return;
    changed_.wait(lock);
  }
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
    std::function<void()> dropped = std::move(jobs_[index]);
    lock.unlock();
    return;  // the closure goes here, outside the lock
  }
  changed_.wait(lock, [&] { return states_[index] == Done; });
}

void JobBatch::waitAll() {
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = jobs_.size();
  }
  for (size_t i = 0; i < count; ++i) wait(i);
}
