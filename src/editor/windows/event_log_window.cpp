// The "Event log" window: the whole log, or the lines its filter passes. Texts are shown
// unformatted: a shader message holding '%' is shown as it is.
#include "editor/windows/event_log_window.h"

#include <imgui.h>

#include <cstring>
#include <utility>
#include <vector>

#include "editor/layout.h"
#include "engine/core/event_log.h"

namespace {

ImGuiTextFilter& eventLogFilter() {
  static ImGuiTextFilter filter;
  return filter;
}

void showText(const char* begin, const char* end) { ImGui::TextUnformatted(begin, end); }

}  // namespace

void uiEventLogSetFilter(const char* text) {
  ImGuiTextFilter& filter = eventLogFilter();
  std::strncpy(filter.InputBuf, text ? text : "", sizeof filter.InputBuf - 1);
  filter.InputBuf[sizeof filter.InputBuf - 1] = '\0';
  filter.Build();
}

void ui_event_log_window(bool* open) {
  EventLog& log = event_log();
  ImGuiTextFilter& filter = eventLogFilter();
  uiNextWindowFirstUse(UiPanel::EventLog);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.2f));
  const bool shown = ImGui::Begin("Event log", open);
  ImGui::PopStyleColor();
  if (!shown) {
    ImGui::End();
    return;
  }
  if (ImGui::Button("Clear")) ui_event_log_clear(log);
  ImGui::SameLine();
  const bool copy = ImGui::Button("Copy");
  ImGui::SameLine();
  filter.Draw("Filter", ImGui::GetContentRegionAvail().x - 100.0f);
  ImGui::Separator();
  ImGui::BeginChild("scrolling", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  if (copy) ImGui::LogToClipboard();
  const char* text = log.text.c_str();
  const char* end = text + log.text.size();
  if (!filter.IsActive()) {
    if (!log.text.empty()) showText(text, end);
  } else {
    // lineOffsets holds where every line starts; a line runs up to its line feed. Only the
    // passing lines in view are laid out.
    static std::vector<std::pair<const char*, const char*>> passing;
    passing.clear();
    const size_t lines = log.lineOffsets.size();
    for (size_t i = 0; i < lines; ++i) {
      const char* begin = text + log.lineOffsets[i];
      const char* stop = i + 1 < lines ? text + log.lineOffsets[i + 1] - 1 : end;
      if (begin < stop && filter.PassFilter(begin, stop)) passing.push_back({begin, stop});
    }
    ImGuiListClipper clipper;
    clipper.Begin(int(passing.size()));
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) showText(passing[i].first, passing[i].second);
    clipper.End();
  }
  if (copy) ImGui::LogFinish();
  if (log.scrollToBottom) ImGui::SetScrollHereY(1.0f);
  log.scrollToBottom = false;
  ImGui::EndChild();
  ImGui::End();
}
