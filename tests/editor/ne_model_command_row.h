#pragma once
// The node editor's command row reads back as one text (its buttons are a few pixels apart), so
// a test finds a button by laying the row out as the library does: every button in its room,
// shown or not.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/imgui_harness.h"

// The row's buttons in order; each keeps its room while hidden.
inline const std::vector<std::string>& nodeEditorCommands() {
  static const std::vector<std::string> labels = {
      "SaveGraphLayout", "First", "Next",  "Prev",   "Add Inputs To Selection", "Organize Child",
      "Clone",           "Copy",  "Paste", "Delete", "Delete With Inputs"};
  return labels;
}

// Where the button `label` of the row the last frame drew is (its left edge plus 4 pixels, on its
// text), whether shown or not; false when the row or the label is not there.
inline bool nodeEditorCommandAt(ImGuiHarness& ui, const std::string& label, float* x, float* y) {
  const HarnessText* row = ui.find("SaveGraphLayout");
  if (!row) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  float at = row->x - style.FramePadding.x;
  for (const std::string& l : nodeEditorCommands()) {
    if (l == label) {
      *x = at + 4;
      *y = row->y + 3;
      return true;
    }
    at += ImGui::CalcTextSize(l.c_str()).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
  }
  return false;
}

// Clicks the button `label` of the row the last frame drew, given whether the canvas had a
// selection and the clipboard held nodes (they decide which buttons are there). False when the
// row or the button is not there. The click acts after two more frames.
inline bool clickNodeEditorCommand(ImGuiHarness& ui, const std::string& label, bool selection, bool clipboard) {
  // The first five are always there; the others with a selection, "Paste" with nodes copied too.
  const auto& labels = nodeEditorCommands();
  const bool always = std::find(labels.begin(), labels.begin() + 5, label) != labels.begin() + 5;
  const bool shown = always || (selection && (label != "Paste" || clipboard));
  float x = 0, y = 0;
  if (!shown || !nodeEditorCommandAt(ui, label, &x, &y)) return false;
  ui.click(x, y);
  return true;
}
