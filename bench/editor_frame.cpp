// The editor's frame on the CPU, without window or GPU (the library's draw data is built but not
// drawn):
//   BM_BareFrame: the library's NewFrame and Render with nothing in between, the floor;
//   BM_EditorFrame/<filter>: uiFrame and Render with the menu bar, the "Event log" holding 2,000
//     lines (filter 0: shown whole; 1: through the filter "line 1"), "GPUQueries" with 200
//     timing scopes and a 100-object ray tracer table, and the timeline's cursor update.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "editor/editor.h"
#include "editor/windows/event_log_window.h"
#include "engine/api/grd_context.h"
#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/renderer/raytrace/object_table.h"

#include "imgui_bench.h"

namespace {

void makeContext() {
  static bool made = false;
  if (made) return;
  made = true;
  benchImGuiContext();

  for (int i = 0; i < 2000; ++i) ui_event_log_add_line(event_log(), "line %d: shader <shaders/x.fsh> built", i);
  GpuProfiler& profiler = gfxContext().profiler;
  static std::string names[200];
  for (int i = 0; i < 200; ++i) {
    names[i] = "Scope " + std::to_string(i);
    GpuProfilerResult& r = profiler.results[i];
    r.name = names[i].c_str();
    r.duration = 50 + 10 * i;
    r.average = r.duration;
    r.depth = i % 5;
  }
  profiler.resultCount = 200;
  RaytraceObjectTable& table = raytraceObjectTable();
  for (int i = 0; i < 100; ++i) {
    table.names.push_back("Object " + std::to_string(i));
    const int32_t rows[16] = {0, 100 * (i + 1) - 1, 50 * (i + 1), 0, i & 1, 1, 0, 0, -i, -i, -i, 0, i, i, i, 0};
    table.rows.insert(table.rows.end(), rows, rows + 16);
  }
}

void BM_BareFrame(benchmark::State& state) { benchBareImGuiFrames(state); }
BENCHMARK(BM_BareFrame);

void BM_EditorFrame(benchmark::State& state) {
  makeContext();
  uiEventLogSetFilter(state.range(0) ? "line 1" : "");
  for (int warm = 0; warm < 3; ++warm) {  // new windows are hidden on their first frame
    uiFrame();
    ImGui::Render();
  }
  int vertices = 0;
  for (auto _ : state) {
    uiFrame();
    ImGui::Render();
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["vertices"] = vertices;
  uiEventLogSetFilter("");
}
BENCHMARK(BM_EditorFrame)->Arg(0)->Arg(1);

}  // namespace
