#pragma once
// File-change polling: code that wants to hear about edits registers a path (a file or a
// directory, relative to the asset base) with a callback. Each poll examines at most 32 distinct
// paths, continuing where the previous poll stopped, and reports a path once its content has
// changed and then stayed unchanged for two further examinations. Main thread only.

#include <cstdint>
#include <string>

struct ResourceWatch;
using ResourceWatchCallback = void (*)(ResourceWatch* watch, void* user);

// One registration.
struct ResourceWatch {
  ResourceWatchCallback callback = nullptr;
  void* user = nullptr;
  std::string path;         // relative to the asset base
  int64_t modified = 0;     // modification time seen at the last change
  int size = 0;             // size seen at the last change
  int countdown = 0;        // 0 when settled; 2 after a change, counting down on unchanged polls
  int isDirectory = 0;
  int directoryHash = 0;    // hashdirectory of a directory
  uint64_t serial = 0;      // unique per registration, never reused
};

// Distinct paths examined per poll.
inline constexpr int kResPollBudget = 32;

// False when (path, callback, user) is registered already, or when the path is empty or does
// not exist (logged as "Failed to register resource:<%s>").
bool resRegister(const std::string& path, ResourceWatchCallback callback, void* user);
// Removes the first registration of (path, callback, user); nothing when there is none. Safe
// from inside a callback: an entry removed during a poll is not reported by it and stays
// readable until the poll returns.
void resUnregister(const std::string& path, ResourceWatchCallback callback, void* user);
// One poll: examine, then call back every entry that became due, in order.
void resUpdateAll();

// Test hooks.
struct DataFileStatus;
using ResStatusQuery = bool (*)(const std::string& path, DataFileStatus& out);
// Replaces the status query (dataFileStat) used by the poller; null restores it.
void resSetStatusQuery(ResStatusQuery query);
// Drops every registration and resets the poll position.
void resReset();
int resWatchCount();
