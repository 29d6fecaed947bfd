#pragma once
// Decoding ahead: the work of loading a file that needs no GPU and no shared state (reading,
// parsing, decoding) started on workers while the loads that use it still run one by one on the
// main thread, in their own order.
//
// A loader asks for its file's result with prefetchTake; when the work was started it waits for
// it, writes the log lines the work wrote (held on the worker, so the log reads as if the work
// had run in order, at this point), and gets the result. When nothing was started, the loader
// does the work itself, as it always did: results and messages are the same either way.
//
// Works run in the order started, at most as many at a time (running or done and not taken) as
// there are workers, so decoded files do not pile up ahead of the loads. Loads take in the order
// the works were started; taking one drops the results started before it that were not taken
// (their loads were skipped), so they free their memory at once.
//
// Main thread only (the work itself runs on the workers). Each work owns its inputs (copied into
// its closure) and its result until taken.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class JobBatch;
struct CpuImage;

struct PrefetchResult {
  virtual ~PrefetchResult() = default;
};
// A decoded image (null when it could not be decoded); freed with the result unless released.
struct PrefetchedImage : PrefetchResult {
  CpuImage* image = nullptr;
  explicit PrefetchedImage(CpuImage* decoded) : image(decoded) {}
  ~PrefetchedImage() override;
  CpuImage* release() {
    CpuImage* out = image;
    image = nullptr;
    return out;
  }
};

using PrefetchWork = std::function<std::unique_ptr<PrefetchResult>()>;

// While one lives it is the current prefetch that prefetchTake reads. Destroying it waits for
// every work; results no one took are dropped with their log lines (their loads never ran).
class AssetPrefetch {
 public:
  AssetPrefetch();
  ~AssetPrefetch();
  AssetPrefetch(const AssetPrefetch&) = delete;
  AssetPrefetch& operator=(const AssetPrefetch&) = delete;

  // Starts the work for (kind, path) unless it was started already; gives whether it started.
  // `prepare`, when given, runs on the main thread just before the work is handed to a worker
  // (what must not run on a worker, such as starting a process); its log lines are held too and
  // come before the work's.
  bool start(const std::string& kind, const std::string& path, PrefetchWork work,
             std::function<void()> prepare = nullptr);

  struct Entry;

 private:
  friend std::unique_ptr<PrefetchResult> prefetchTake(const std::string& kind, const std::string& path);
  void launch(Entry& e);
  void topUp();
  std::unique_ptr<PrefetchResult> take(Entry& e);

  std::unique_ptr<JobBatch> jobs_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Entry>> entries_;
  std::vector<Entry*> order_;  // in the order started
  size_t nextLaunch_ = 0;      // first entry of order_ not launched yet
  size_t open_ = 0;            // launched, neither taken nor dropped
  size_t window_ = 1;
  AssetPrefetch* previous_ = nullptr;
};

// The result of the work started for (kind, path) in the current prefetch, waited for, its log
// lines written; null when none was started or it was taken already.
std::unique_ptr<PrefetchResult> prefetchTake(const std::string& kind, const std::string& path);

template <class T>
std::unique_ptr<T> prefetchTakeAs(const std::string& kind, const std::string& path) {
  std::unique_ptr<PrefetchResult> r = prefetchTake(kind, path);
  if (auto* typed = dynamic_cast<T*>(r.get())) {
    r.release();
    return std::unique_ptr<T>(typed);
  }
  return nullptr;
}

// Results taken from prefetches in this run (what was decoded ahead and used).
uint64_t prefetchResultsTaken();

// The current prefetch, or null (loaders start their work ahead only while there is one).
AssetPrefetch* prefetchCurrent();
