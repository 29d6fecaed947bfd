#pragma once
// GPU time per profiler scope over a benchmark's frames: Add after each frame, then the average
// of a scope and the table of all scopes (in first-seen order, indented by depth, each beside the
// plain reference pass measured in the same run, with the slowest frame's time of the scope).
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_context.h"

struct PassTimes {
  struct Row {
    double sum = 0;   // microseconds
    double most = 0;  // the slowest frame's, microseconds
    int count = 0;
    int depth = 0;
    int order = 0;
  };
  std::map<std::string, Row> rows;
  int order = 0;

  // The profiler's results of the frame just read back.
  void Add() {
    const GpuProfiler& profiler = gfxContext().profiler;
    for (int i = 0; i < profiler.resultCount; ++i) {
      const GpuProfilerResult& r = profiler.results[i];
      if (!r.name) continue;
      Row& row = rows[r.name];
      if (row.count == 0) row.order = order++;
      row.sum += double(r.duration);
      row.most = std::max(row.most, double(r.duration));
      row.count += 1;
      row.depth = r.depth;
    }
  }

  // Milliseconds a frame of the scope, 0 when it never ran.
  double Average(const char* name) const {
    auto it = rows.find(name);
    return it == rows.end() || it->second.count == 0 ? 0.0 : it->second.sum / it->second.count / 1000.0;
  }

  // The slowest frame's milliseconds of the scope, 0 when it never ran.
  double Most(const char* name) const {
    auto it = rows.find(name);
    return it == rows.end() ? 0.0 : it->second.most / 1000.0;
  }

  // One line a scope: its milliseconds and how many times the reference's they are, then the
  // slowest frame's the same way.
  void Print(double reference) const {
    std::vector<std::pair<std::string, Row>> ordered(rows.begin(), rows.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    for (const auto& [name, row] : ordered) {
      const double ms = row.sum / row.count / 1000.0;
      const double most = row.most / 1000.0;
      std::printf("  %*s%-*s %9.3f ms %7.2f x   worst %9.3f ms %7.2f x\n", 2 * row.depth, "", 44 - 2 * row.depth,
                  name.c_str(), ms, reference > 0 ? ms / reference : 0.0, most, reference > 0 ? most / reference : 0.0);
    }
    std::fflush(stdout);
  }
};
