#pragma once
// Every component status reported while it lives (engine/graph/graph_walks.h), for the geometry
// node tests.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/graph/graph_walks.h"

struct StatusLog : ComponentStatusListener {
  struct Entry {
    uint64_t uuid;
    int code;
    std::string message;
  };
  std::vector<Entry> entries;
  StatusLog() { componentStatusAddListener(this); }
  ~StatusLog() { componentStatusRemoveListener(this); }
  StatusLog(const StatusLog&) = delete;
  StatusLog& operator=(const StatusLog&) = delete;
  void OnComponentStatus(uint64_t uuid, int code, const std::string& message) override {
    entries.push_back({uuid, code, message});
  }
  // How many reports of `code` the component with that uuid made.
  int count(uint64_t uuid, int code) const {
    int n = 0;
    for (const Entry& e : entries) n += e.uuid == uuid && e.code == code;
    return n;
  }
};
