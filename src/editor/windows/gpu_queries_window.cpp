// The "GPUQueries" window.
#include "editor/windows/gpu_queries_window.h"

bool& uiGpuQueriesFilter() {
  static bool filter = true;
  return filter;
}

void ui_gpu_queries_window() {}
