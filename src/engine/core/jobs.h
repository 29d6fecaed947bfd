#pragma once
// Work run beside the main thread: a batch of jobs on a few worker threads.
//
// Ownership is plain: whoever adds a job owns its inputs and outputs until wait() for that job
// returns; the batch itself only runs closures. A job not yet started when the owner waits for it
// is run on the waiting thread, so waiting never idles behind a queue. Workers start as jobs come
// and leave when idle for a moment. The destructor drops the jobs no one has started, lets the
// running ones finish and joins the threads, so nothing a job touches may be released before the
// batch (or before the owner has waited for or cancelled that job).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads a batch uses by default: the machine's cores less the main thread, at least 1.
unsigned jobsWorkerCount();

class JobBatch {
 public:
  explicit JobBatch(unsigned workers = jobsWorkerCount());
  ~JobBatch();
  JobBatch(const JobBatch&) = delete;
  JobBatch& operator=(const JobBatch&) = delete;

  // Queues a job (started in the order queued); gives its index.
  size_t add(std::function<void()> job);
  // Returns once the job has run (running it here when no worker has started it).
  void wait(size_t index);
  // A job no one has started is dropped unrun; one running is waited for.
  void cancel(size_t index);

 private:
  enum State : unsigned char { Queued, Running, Done };
  struct Worker {
    std::thread thread;
    bool left = false;  // the loop has ended; join it
  };
  void workerLoop(Worker& self);
  void run(size_t index, std::unique_lock<std::mutex>& lock);
  void reapLocked();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void()>> jobs_;
  std::vector<State> states_;
  size_t next_ = 0;    // first job no one has taken yet (jobs before it may be taken out of order)
  size_t queued_ = 0;  // jobs in state Queued
  size_t idle_ = 0;    // workers waiting for a job
  bool closing_ = false;
  unsigned maxWorkers_;
  std::list<Worker> workers_;
};
