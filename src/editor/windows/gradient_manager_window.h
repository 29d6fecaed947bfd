#pragma once
// The "Gradient Manager": the gradient resources of the current project, listed by name, each
// with its name field, "Edit", "Delete", "Clone" and its interpolation; the one being edited
// shows the full gradient editor, the others a bar. Edits reach the engine's gradient atlas in
// the frame they are made. Drawn into the current window (a tab of "ResourcesPanel").
// Main thread only.

struct Gradient;

struct GradientManagerState {
  Gradient* editing = nullptr;  // the gradient open in the full editor; null for none
};

// The editor's one state record, made afresh by uiSetup.
GradientManagerState& uiGradientManagerState();

void ui_gradient_manager_window(GradientManagerState& state);
