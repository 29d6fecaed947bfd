/*
 * Tracks prefetch works in two places: a map keyed by (kind, path) that owns each Entry, and a
 * vector that keeps the order they were started. topUp launches entries in that order while fewer
 * than window_ (the worker count) are open. launch runs prepare on the main thread, then hands the
 * work to the job batch along with a pointer to its Entry; the worker leaves the result and its
 * held log lines there. take closes every earlier entry, waits for its own job, frees its slot and
 * tops up. The constructor and destructor keep g_current as a stack, so nested prefetches should
 * end in reverse order of creation.
 */
#include "engine/scene/loaders/asset_prefetch.h"

#include "engine/api/image.h"
#include "engine/core/jobs.h"
#include "engine/core/log.h"

namespace {
AssetPrefetch* g_current = nullptr;
uint64_t g_taken = 0;
}  // namespace

PrefetchedImage::~PrefetchedImage() { imgFree(image); }

struct AssetPrefetch::Entry {
  size_t index = 0;  // in order_
  PrefetchWork work;
  std::function<void()> prepare;
  bool launched = false;
  bool closed = false;  // taken or dropped
  size_t job = 0;
  std::unique_ptr<PrefetchResult> result;
  std::vector<HeldLogLine> log;
};

AssetPrefetch::AssetPrefetch() : jobs_(std::make_unique<JobBatch>()), window_(jobsWorkerCount()), previous_(g_current) {
  g_current = this;
}

AssetPrefetch::~AssetPrefetch() {
  g_current = previous_;
  // This is done before entries_ is cleared, because running jobs write their result and log
  // through pointers into the entries.
  jobs_.reset();  // drops the works not started, lets the running ones finish, joins the workers
  entries_.clear();
}

bool AssetPrefetch::start(const std::string& kind, const std::string& path, PrefetchWork work,
                          std::function<void()> prepare) {
  auto& slot = entries_[{kind, path}];
  if (slot) return false;
  slot = std::make_unique<Entry>();
  slot->index = order_.size();
  slot->work = std::move(work);
  slot->prepare = std::move(prepare);
  order_.push_back(slot.get());
  topUp();
  return true;
}

void AssetPrefetch::launch(Entry& e) {
  e.launched = true;
  ++open_;
  std::vector<HeldLogLine> prepared;
  if (e.prepare) {
    log_hold_begin();
    e.prepare();
    prepared = log_hold_end();
    e.prepare = nullptr;
  }
  Entry* p = &e;
  e.job = jobs_->add([p, prepared = std::move(prepared), work = std::move(e.work)]() mutable {
    log_hold_begin();
    p->result = work();
    std::vector<HeldLogLine> lines = log_hold_end();
    prepared.insert(prepared.end(), lines.begin(), lines.end());
    p->log = std::move(prepared);
  });
  e.work = nullptr;
}

void AssetPrefetch::topUp() {
  while (nextLaunch_ < order_.size() && open_ < window_) {
    Entry* e = order_[nextLaunch_++];
    if (!e->closed) launch(*e);
  }
}

std::unique_ptr<PrefetchResult> AssetPrefetch::take(Entry& e) {
  // Started before this one and not taken: their loads were passed over.
  for (size_t i = 0; i < e.index; ++i) {
    Entry& before = *order_[i];
    if (before.closed) continue;
    before.closed = true;
    if (before.launched) {
      jobs_->cancel(before.job);
      before.result.reset();
      before.log.clear();
      --open_;
    }
    before.work = nullptr;
    before.prepare = nullptr;
  }
  if (!e.launched) launch(e);
  jobs_->wait(e.job);
  e.closed = true;
  --open_;
  // If e was launched by this take, ahead of nextLaunch_, moving past it keeps topUp from
  // launching it a second time.
  if (nextLaunch_ <= e.index) nextLaunch_ = e.index + 1;
  topUp();
  log_write_held(e.log);
  e.log.clear();
  ++g_taken;
  return std::move(e.result);
}

std::unique_ptr<PrefetchResult> prefetchTake(const std::string& kind, const std::string& path) {
  if (!g_current) return nullptr;
  auto it = g_current->entries_.find({kind, path});
  // A second take of the same file finds its entry closed and gets null.
  if (it == g_current->entries_.end() || it->second->closed) return nullptr;
  return g_current->take(*it->second);
}

AssetPrefetch* prefetchCurrent() { return g_current; }

uint64_t prefetchResultsTaken() { return g_taken; }
