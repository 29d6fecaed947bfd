#pragma once
// The "Gradient Manager": the gradient resources of the current project, listed by name, each
// with its name field, "Edit", "Delete", "Clone" and its interpolation; the one being edited
// shows the full gradient editor, the others a bar. Edits reach the engine's gradient atlas in
// the frame they are made. Drawn into the current window (a tab of "ResourcesPanel").
// Main thread only.

#include <string>
#include <vector>

struct Gradient;

struct GradientManagerState {
  Gradient* editing = nullptr;  // the gradient open in the full editor; null for none
  // The last refused rename: its message shows under the name field of that gradient (compared,
  // never followed) until that field is taken again or a click lands anywhere else.
  const Gradient* refusedRename = nullptr;
  std::string refusal;
};

// The editor's one state record, made afresh by uiSetup.
GradientManagerState& uiGradientManagerState();

void ui_gradient_manager_window(GradientManagerState& state);

// ---- what the last frame showed (read only; for tests that aim the mouse) ---------------------

// One listed gradient's row, in screen coordinates of the user interface (min x, min y, max x,
// max y).
struct GradientManagerRow {
  std::string name;
  float nameField[4] = {};
  float editButton[4] = {};
  float interpolation[4] = {};  // the combo
  bool editing = false;         // the full editor shows below the row
};
const std::vector<GradientManagerRow>& gradientManagerLastRows();
