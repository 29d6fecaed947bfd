#include "editor/layout.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "editor/editor.h"

namespace {

constexpr float kSideColumn = 0.2f;     // the left and right columns' share of the width
constexpr float kRendererShare = 0.6f;  // the renderer's share of the centre's height
constexpr float kFloatingWidth = 500.0f, kFloatingHeight = 400.0f;

}  // namespace

UiRect uiPanelRect(UiPanel panel, const UiRect& area) {
  const float side = area.width * kSideColumn;
  const float centreX = area.x + side;
  const float centreWidth = area.width - 2.0f * side;
  const float rendererHeight = area.height * kRendererShare;
  const float below = area.height - rendererHeight;
  switch (panel) {
    case UiPanel::Renderer:
      return {centreX, area.y, centreWidth, rendererHeight};
    case UiPanel::NodeEditor:
      return {centreX, area.y + rendererHeight, centreWidth * 0.5f, below};
    case UiPanel::Sequencer:
      return {centreX + centreWidth * 0.5f, area.y + rendererHeight, centreWidth * 0.5f, below};
    case UiPanel::Inspector:
      return {area.x + area.width - side, area.y, side, area.height};
    case UiPanel::Deferred:
      return {area.x, area.y, side, area.height * 0.5f};
    case UiPanel::ResourcesPanel:
      return {area.x, area.y + area.height * 0.5f, side, area.height * 0.5f};
    case UiPanel::EventLog:
    case UiPanel::GpuQueries: {
      // Side by side over the renderer, each at most 500 x 400.
      const float width = std::min(kFloatingWidth, centreWidth * 0.5f);
      const float height = std::min(kFloatingHeight, rendererHeight);
      const float x = panel == UiPanel::GpuQueries ? centreX : centreX + centreWidth - width;
      return {x, area.y, width, height};
    }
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

void uiLoadPendingLayout() {
  if (uiPendingLayoutFile.empty()) return;
  const std::string path = uiPendingLayoutFile;
  uiPendingLayoutFile.clear();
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

void uiLayoutPresetKeys() {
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
      uiPendingLayoutFile = uiPresetFileName(slot);
    }
  }
}
