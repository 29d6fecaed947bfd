#include "editor/layout.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr float kRightColumn = 0.2f;  // the right column's share of the width
constexpr float kLeftColumn = 0.2f, kLeftColumnMin = 380.0f, kLeftColumnMax = 0.3f;
constexpr float kTopBand = 0.55f;  // the top band's share of the height
// The bottom band's columns (shares of its width): node editor, sequencer, logs.
constexpr float kNodeEditorShare = 0.27f, kSequencerShare = 0.48f;
constexpr float kEventLogShare = 0.4f;  // of the logs column's height; the GPU queries below
// The right column's rows (shares of the height): toolbox, node configuration, shader editor.
constexpr float kToolboxShare = 0.22f, kInspectorShare = 0.4f;
// Where the on-demand windows start over the renderer: below its line of controls.
constexpr float kOverRendererTop = 0.25f, kOverRendererTopMin = 120.0f;
constexpr float kPassesShare = 0.38f;  // "Graph Render Passes" on the left, "Help" on the right

}  // namespace

UiRect uiPanelRect(UiPanel panel, const UiRect& area) {
  const float x0 = area.x, y0 = area.y, w = area.width, h = area.height;
  const float right = std::round(w * kRightColumn);
  const float left = std::round(std::min(std::max(w * kLeftColumn, kLeftColumnMin), w * kLeftColumnMax));
  const float top = std::round(h * kTopBand);
  const float bottom = h - top;
  const float centre = w - left - right;
  const float band = w - right;  // the bottom band's width
  const float nodeEditor = std::round(band * kNodeEditorShare);
  const float sequencer = std::round(band * kSequencerShare);
  const float logs = band - nodeEditor - sequencer;
  const float toolbox = std::round(h * kToolboxShare);
  const float inspector = std::round(h * kInspectorShare);
  const float deferred = std::round(top * 0.5f);
  const float eventLog = std::round(bottom * kEventLogShare);
  const float overTop = std::min(top * 0.5f, std::max(top * kOverRendererTop, kOverRendererTopMin));
  const float passes = std::round(centre * kPassesShare);  // the help's lines are the longer
  switch (panel) {
    case UiPanel::Deferred:
      return {x0, y0, left, deferred};
    case UiPanel::ResourcesPanel:
      return {x0, y0 + deferred, left, top - deferred};
    case UiPanel::Renderer:
      return {x0 + left, y0, centre, top};
    case UiPanel::NodeEditor:
      return {x0, y0 + top, nodeEditor, bottom};
    case UiPanel::Sequencer:
      return {x0 + nodeEditor, y0 + top, sequencer, bottom};
    case UiPanel::EventLog:
      return {x0 + nodeEditor + sequencer, y0 + top, logs, eventLog};
    case UiPanel::GpuQueries:
      return {x0 + nodeEditor + sequencer, y0 + top + eventLog, logs, bottom - eventLog};
    case UiPanel::Toolbox:
      return {x0 + w - right, y0, right, toolbox};
    case UiPanel::Inspector:
      return {x0 + w - right, y0 + toolbox, right, inspector};
    case UiPanel::ShaderEditor:
      return {x0 + w - right, y0 + toolbox + inspector, right, h - toolbox - inspector};
    case UiPanel::GraphRenderPasses:
      return {x0 + left, y0 + overTop, passes, top - overTop};
    case UiPanel::Help:
      return {x0 + left + passes, y0 + overTop, centre - passes, top - overTop};
  }
  return area;
}

UiRect uiWorkArea() {
  // The rectangle being built this frame already leaves out the menu bar drawn before the windows;
  // the public one does so only from the next frame, and a window placed in the first frame would
  // cover the menu for good.
  const auto* viewport = static_cast<const ImGuiViewportP*>(ImGui::GetMainViewport());
  const ImRect work = viewport->GetBuildWorkRect();
  return {work.Min.x, work.Min.y, work.GetWidth(), work.GetHeight()};
}

void uiNextWindowFirstUse(UiPanel panel) {
  const UiRect r = uiPanelRect(panel, uiWorkArea());
  ImGui::SetNextWindowPos(ImVec2(r.x, r.y), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(r.width, r.height), ImGuiCond_FirstUseEver);
}

const char* uiPresetFileName(int slot) {
  static const char* const names[] = {"imgui_preset_0.ini", "imgui_preset_1.ini", "imgui_preset_2.ini"};
  return slot >= 0 && slot < 3 ? names[slot] : names[0];
}

void uiLoadPendingLayout(std::string& pending) {
  if (pending.empty()) return;
  const std::string path = pending;
  pending.clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (!failed) ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
}

namespace {

void writeText(const char* path, const char* text, size_t size) {
  FILE* file = std::fopen(path, "w");
  if (!file) return;
  std::fwrite(text, 1, size, file);
  std::fclose(file);
}

}  // namespace

void uiLayoutPresetKeys(std::string& pending) {
  static const int keys[] = {GLFW_KEY_F9, GLFW_KEY_F10, GLFW_KEY_F11};
  const bool shift = ImGui::GetIO().KeyShift;
  for (int slot = 0; slot < 3; ++slot) {
    if (!ImGui::IsKeyPressed(keys[slot], true)) continue;
    if (shift) {
      size_t size = 0;
      const char* text = ImGui::SaveIniSettingsToMemory(&size);
      writeText("imgui.ini", text, size);
      writeText(uiPresetFileName(slot), text, size);
    } else {
      pending = uiPresetFileName(slot);
    }
  }
}

void UiFlow::next(float width, float gap) {
  if (first_) {
    first_ = false;
    return;
  }
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float between = gap > 0.0f ? spacing + gap + spacing : spacing;
  const float x = ImGui::GetItemRectMax().x + between;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (x + width <= right + 0.5f) ImGui::SameLine(0.0f, between);
}

bool UiFlow::button(const char* label, float gap) {
  next(buttonWidth(label), gap);
  return ImGui::Button(label);
}

bool UiFlow::buttonIf(bool shown, const char* label, float gap) {
  if (shown) return button(label, gap);
  room(buttonWidth(label), gap);
  return false;
}

void UiFlow::room(float width, float gap) {
  next(width, gap);
  // As a framed control would, it lowers the texts that follow on its line to the frames' text.
  ImGui::AlignTextToFramePadding();
  ImGui::Dummy(ImVec2(width, ImGui::GetFrameHeight()));
}

void UiFlow::text(const char* text, float reserved, float gap) {
  const float width = textWidth(text);
  next(std::max(width, reserved), gap);
  ImGui::TextUnformatted(text);
  if (width < reserved) {
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::Dummy(ImVec2(reserved - width, ImGui::GetTextLineHeight()));
  }
}

float UiFlow::buttonWidth(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

float UiFlow::checkboxWidth(const char* label) {
  const float text = ImGui::CalcTextSize(label, nullptr, true).x;
  return ImGui::GetFrameHeight() + (text > 0.0f ? ImGui::GetStyle().ItemInnerSpacing.x + text : 0.0f);
}

float UiFlow::labelledWidth(float itemWidth, const char* label) {
  const float text = ImGui::CalcTextSize(label, nullptr, true).x;
  return itemWidth + (text > 0.0f ? ImGui::GetStyle().ItemInnerSpacing.x + text : 0.0f);
}

float UiFlow::textWidth(const char* text) { return ImGui::CalcTextSize(text).x; }
