/*
 * Keeps all registrations in one function-local PollerState and spreads their examination over
 * successive resUpdateAll calls through a saved position. Each poll first examines entries and
 * queues those whose countdown reaches zero. Only then does it run callbacks, so a callback can
 * register or unregister without disturbing the scan. Removals made during callbacks are parked in
 * retired and checked by serial, so a removed entry is neither reported nor freed before the poll
 * ends.
 */
#include "engine/core/poll.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/data.h"
#include "engine/core/log.h"

namespace {

struct PollerState {
  std::vector<std::unique_ptr<ResourceWatch>> watches;
  size_t position = 0;       // next entry to examine, kept between polls
  bool listChanged = false;  // set by resUnregister, cleared at the end of each poll
  bool notifying = false;
  // Entries unregistered while callbacks run; freed when the poll returns, so a callback may
  // still read the entry it was handed after unregistering it.
  std::vector<std::unique_ptr<ResourceWatch>> retired;
  // Starts at 1 and is not reset by resReset, so serials stay unique for the whole run.
  uint64_t nextSerial = 1;
  ResStatusQuery query = nullptr;
};

PollerState& state() {
  static PollerState s;
  return s;
}

bool query_status(const std::string& path, DataFileStatus& out) {
  ResStatusQuery q = state().query;
  return q ? q(path, out) : dataFileStat(path, out);
}

bool contains_serial(uint64_t serial) {
  for (const auto& w : state().watches)
    if (w->serial == serial) return true;
  return false;
}

}  // namespace

bool resRegister(const std::string& path, ResourceWatchCallback callback, void* user) {
  PollerState& s = state();
  for (const auto& w : s.watches)
    if (w->path == path && w->callback == callback && w->user == user) return false;

  auto watch = std::make_unique<ResourceWatch>();
  watch->path = path;
  DataFileStatus status;
  if (path.empty() || !query_status(path, status)) {
    LOG_INFO("Failed to register resource:<%s>", path.c_str());
    return false;
  }
  watch->modified = status.modified;
  watch->size = status.size;
  watch->isDirectory = status.isDirectory ? 1 : 0;
  watch->countdown = 0;
  watch->callback = callback;
  watch->user = user;
  // Taken only after the status query succeeds, so a failed registration uses no serial.
  watch->serial = s.nextSerial++;
  if (watch->isDirectory) {
    watch->directoryHash = hashdirectory(dataFullPath(path));
    LOG_INFO("Initial hash for directory <%s> : 0x%x", path.c_str(),
             static_cast<unsigned>(watch->directoryHash));
  }
  s.watches.push_back(std::move(watch));
  return true;
}

void resUnregister(const std::string& path, ResourceWatchCallback callback, void* user) {
  PollerState& s = state();
  auto it = std::find_if(s.watches.begin(), s.watches.end(), [&](const auto& w) {
    return w->path == path && w->callback == callback && w->user == user;
  });
  if (it == s.watches.end()) return;
  std::unique_ptr<ResourceWatch> removed = std::move(*it);
  s.watches.erase(it);
  s.listChanged = true;
  // Outside a poll the removed entry is destroyed when removed leaves scope.
  if (s.notifying) s.retired.push_back(std::move(removed));
}

void resUpdateAll() {
  PollerState& s = state();
  // Reached when the previous poll stopped exactly at the end, or when entries were removed since
  // then; this call only rewinds and examines nothing.
  if (s.position >= s.watches.size()) {
    s.position = 0;
    return;
  }

  struct Due {
    ResourceWatch* watch;
    uint64_t serial;
  };
  std::vector<Due> due;
  struct Queried {
    bool ok;
    DataFileStatus status;
  };
  // Keys view each watch's own path string, which stays alive through the scan because no entry
  // can be removed until callbacks run. Only a real query lowers the budget, so several
  // registrations of one path cost one.
  std::unordered_map<std::string_view, Queried> queried;  // one real query per path per poll

  int budget = kResPollBudget;
  while (s.position < s.watches.size()) {
    ResourceWatch* w = s.watches[s.position].get();
    auto found = queried.find(w->path);
    if (found == queried.end()) {
      Queried q{};
      q.ok = query_status(w->path, q.status);
      --budget;
      found = queried.emplace(std::string_view(w->path), q).first;
    }
    if (found->second.ok) {
      const DataFileStatus& st = found->second.status;
      const int hash = w->isDirectory ? hashdirectory(dataFullPath(w->path)) : 0;
      // A change restarts the countdown at 2. Example: after a change is seen, two unchanged
      // examinations take it to 1 and then to 0, and the entry is queued on the second. A failed
      // query leaves the entry untouched.
      if (hash != w->directoryHash || st.size != w->size || st.modified != w->modified) {
        w->directoryHash = hash;
        w->size = st.size;
        w->modified = st.modified;
        w->countdown = 2;
      } else if (w->countdown > 0 && --w->countdown == 0) {
        due.push_back({w, w->serial});
      }
    }
    ++s.position;
    // A full pass that ends with budget left rewinds and stops, so no entry is examined twice in
    // one poll.
    if (s.position >= s.watches.size() && budget > 0) {
      s.position = 0;
      break;
    }
    if (budget <= 0) break;
  }

  s.notifying = true;
  // Entries are reached through raw pointers; each ResourceWatch is heap-allocated on its own, so
  // registrations added by callbacks, which may grow the vector, do not move them.
  for (const Due& d : due) {
    if (s.listChanged && !contains_serial(d.serial)) {
      LOG_INFO("Resource already removed from the list. No callback called");
      continue;
    }
    LOG_INFO("Reloading resource %p for path:<%s>", static_cast<void*>(d.watch), d.watch->path.c_str());
    if (d.watch->callback) d.watch->callback(d.watch, d.watch->user);
  }
  s.notifying = false;
  s.retired.clear();
  s.listChanged = false;
}

void resSetStatusQuery(ResStatusQuery query) { state().query = query; }

void resReset() {
  PollerState& s = state();
  s.watches.clear();
  s.retired.clear();
  s.position = 0;
  s.listChanged = false;
}

int resWatchCount() { return static_cast<int>(state().watches.size()); }
