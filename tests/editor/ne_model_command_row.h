#pragma once
// The node editor's command row reads back as one text (its buttons are a few pixels apart), so
// a test finds a button by laying the row out as the library does.
#include <imgui.h>

#include <string>
#include <vector>

#include "support/imgui_harness.h"

// Clicks the button `label` of the row the last frame drew, given whether the canvas had a
// selection and the clipboard held nodes (they decide which buttons are there). False when the
// row or the button is not there. The click acts after two more frames.
inline bool clickNodeEditorCommand(ImGuiHarness& ui, const std::string& label, bool selection, bool clipboard) {
  const HarnessText* row = ui.find("SaveGraphLayout");
  if (!row) return false;
  std::vector<std::string> labels = {"SaveGraphLayout", "First", "Next", "Prev", "Add Inputs To Selection"};
  if (selection) {
    labels.insert(labels.end(), {"Organize Child", "Clone", "Copy"});
    if (clipboard) labels.push_back("Paste");
    labels.insert(labels.end(), {"Delete", "Delete With Inputs"});
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  float x = row->x - style.FramePadding.x;
  for (const std::string& l : labels) {
    if (l == label) {
      ui.click(x + 4, row->y + 3);
      return true;
    }
    x += ImGui::CalcTextSize(l.c_str()).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
  }
  return false;
}
