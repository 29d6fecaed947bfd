// The "GPUQueries" window: timings and resource counts of the last frame.
#include "editor/windows/gpu_queries_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/layout.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/core/timer.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/raytrace/object_table.h"
#include "engine/shaders/shader_compile.h"

namespace {

bool& halfMillisecondFilter() {  // shown only; it filters nothing
  static bool filter = true;
  return filter;
}

void text(const std::string& line) { ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size()); }

// Prints the last and average time of the node named by timerGetNodeName, each with the rate
// 1/time beside it (a last of 0.016 shows 62.5fps), followed by the total. A missing node gives a
// single line instead.
void frameTimerLine() {
  TimerNode* node = System::Timer::timerFindNode(System::Timer::timerGetNodeName());
  if (!node) {
    text("Timer not found");
    return;
  }
  text(fmt::format("<{}>: {:6.3f}({:6.1f}fps),AVG:{:6.3f}({:6.1f}fps),TOT:{:.3f}", node->name ? node->name : "",
                   node->last, 1.0f / node->last, node->average, 1.0f / node->average, node->total));
}

// Bytes per entry are the image type's bytes per pixel times width times height, summed over
// entries that hold a texture; used entries also add to the first figure. Both sums go through
// integer division by 1,000,000, so 1,999,999 bytes shows as 1MB. The count is the pool's size,
// empty entries included.
void volatileTexturesLine() {
  uint64_t used = 0, all = 0;
  const std::vector<CachedTexture>& pool = cachedTexturePool();
  for (const CachedTexture& entry : pool) {
    if (!entry.texture) continue;
    const uint64_t bytes =
        uint64_t(GFXAPI::imgBytesForImageType(entry.texture->type)) * entry.texture->width * entry.texture->height;
    all += bytes;
    if (entry.used) used += bytes;
  }
  text(fmt::format("Volatile Textures: {0}/{1}MB {2} Textures", used / 1000000, all / 1000000, pool.size()));
}

// Object rows the table shows before it scrolls.
constexpr int kObjectRowsShown = 4;

// One row of four int4 per object: {-, last face, vertex count, -}, {ray traced, voxelized, -, -},
// box minimum, box maximum; the face and vertex values run on over the objects.
void objectTable() {
  const RaytraceObjectTable& table = raytraceObjectTable();
  const int count = table.count();
  if (count == 0) return;
  // A show's many surfaces scroll inside a few rows, so the filters and the timings below stay
  // in view.
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
  // With 10 objects, min(10,4)+2 gives 6 rows, each a line height plus both vertical cell
  // paddings, with 2 more added to the total.
  const float rows = float(std::min(count, kObjectRowsShown) + 2);  // the header and "Total" too
  const float height = rows * (ImGui::GetTextLineHeight() + 2.0f * ImGui::GetStyle().CellPadding.y) + 2.0f;
  // When BeginTable returns false, EndTable must not be called, so the early return skips it.
  if (!ImGui::BeginTable("split", 6, flags, ImVec2(0.0f, height))) return;
  static const std::pair<const char*, float> columns[] = {{"Name", 30}, {"Faces", 13}, {"Vectices", 13},
                                                          {"BBox", 40}, {"RT", 5},     {"VX", 5}};
  for (const auto& [name, weight] : columns) ImGui::TableSetupColumn(name, ImGuiTableColumnFlags_WidthStretch, weight);
  ImGui::TableHeadersRow();
  const auto box = [](const int32_t* r) {
    return fmt::format("[{},{},{}]:[{},{},{}]", r[8], r[9], r[10], r[12], r[13], r[14]);
  };
  // Only the rows in view are laid out; each counts on from the row before it.
  ImGuiListClipper clipper;
  clipper.Begin(count);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      // Each object takes 16 int32 values: r[1] is the last face, r[2] the vertex count, r[4] and
      // r[5] the RT and VX flags, and r[8..10] and r[12..14] the box corners.
      const int32_t* r = table.rows.data() + 16 * i;
      // These running values are read from the previous row through a negative index, which only
      // happens when i>0. The first row counts from a last face of -1 and 0 vertices, so last
      // faces of 99 then 249 show 100 and then 150 faces.
      const int64_t previousLastFace = i > 0 ? r[1 - 16] : -1;
      const int64_t previousVertices = i > 0 ? r[2 - 16] : 0;
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      text(table.names[i]);
      ImGui::TableNextColumn();
      text(fmt::format("{}", int64_t(r[1]) - previousLastFace));
      ImGui::TableNextColumn();
      text(fmt::format("{}", int64_t(r[2]) - previousVertices));
      ImGui::TableNextColumn();
      text(box(r));
      ImGui::TableNextColumn();
      text(r[4] ? "Y" : "N");
      ImGui::TableNextColumn();
      text(r[5] ? "Y" : "N");
    }
  }
  clipper.End();
  // The totals come from the last row, whose running values cover every object, so a last face of
  // 249 gives 250 faces. The RT and VX cells stay empty.
  const int32_t* last = table.rows.data() + 16 * (count - 1);
  const int64_t faces = int64_t(last[1]) + 1;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  text("Total");
  ImGui::TableNextColumn();
  text(fmt::format("{} ({:.3f}M)", faces, double(faces) / 1e6));
  ImGui::TableNextColumn();
  text(fmt::format("{} ({:.3f}M)", last[2], double(last[2]) / 1e6));
  ImGui::TableNextColumn();
  text(box(last));
  ImGui::TableNextColumn();
  ImGui::TableNextColumn();
  ImGui::EndTable();
}

// Inner sums the milliseconds of every scope deeper than 2, shown or not. A scope is listed only
// if it has a name and, while the switch is on, lasts over 100.
void timingScopes() {
  const GpuProfiler& profiler = gfxContext().profiler;
  const bool filter = uiGpuQueriesFilter();
  double inner = 0;
  // Kept static so its storage is reused from frame to frame; it is cleared on each call.
  static std::vector<const GpuProfilerResult*> shown;
  shown.clear();
  // The result count is held within 0..kGpuProfilerMaxEntries before any results are read.
  const int count = std::clamp(profiler.resultCount, 0, kGpuProfilerMaxEntries);
  for (int i = 0; i < count; ++i) {
    const GpuProfilerResult& scope = profiler.results[i];
    if (scope.depth > 2) inner += double(scope.duration) / 1000.0;
    if (scope.name && (scope.duration > 100 || !filter)) shown.push_back(&scope);
  }
  // Only the lines in view are laid out.
  ImGuiListClipper clipper;
  clipper.Begin(int(shown.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const GpuProfilerResult& scope = *shown[i];
      const double ms = double(scope.duration) / 1000.0;
      // Colour runs from green to red over 0 to 10 ms, so 2.5 ms gives m=0.25 and the colour
      // (0.25,0.75,0.6). A scope at depth 2 is indented 60 pixels, and a negative depth is treated
      // as 0.
      const float m = std::clamp(float(ms / 10.0), 0.0f, 1.0f);
      const float indent = float(std::max(scope.depth, 0) + 1) * 20.0f;
      ImGui::Indent(indent);
      ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(m, 1.0f - m, 0.6f, 1.0f));
      text(fmt::format("{} : ms:{:.4f} [{:.4f}]", scope.name, ms, double(scope.average) / 1000.0));
      ImGui::PopStyleColor();
      ImGui::Unindent(indent);
    }
  }
  clipper.End();
  text(fmt::format("Total Inner: ms:{:.4f}", inner));
}

}  // namespace

bool& uiGpuQueriesFilter() {
  static bool filter = true;
  return filter;
}

void ui_gpu_queries_window(bool* open) {
  uiNextWindowFirstUse(UiPanel::GpuQueries);
  // The colour is pushed only around Begin, which is all it needs to set this window's background.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.3f));
  const bool shown = ImGui::Begin("GPUQueries", open);
  ImGui::PopStyleColor();
  // End is called whether or not the window shows, as Begin requires.
  if (shown) {
    ImGui::PushID("GPUQueries");
    frameTimerLine();
    volatileTexturesLine();
    const std::string cache = fmt::format("Cache Hits:{0} Misses:{1}", shaderStageCacheHits, shaderStageCacheMisses);
    text(cache);
    text(fmt::format("Command Buffers:{}", gfxContext().commandBufferCount));
    text(cache);
    objectTable();
    // This checkbox writes straight into the switch that timingScopes reads just after, so a
    // toggle takes effect in the same frame.
    ImGui::Checkbox(">0.1ms Filter", &uiGpuQueriesFilter());
    ImGui::SameLine();
    ImGui::Checkbox(">0.5ms Filter", &halfMillisecondFilter());
    timingScopes();
    ImGui::PopID();
  }
  ImGui::End();
}
