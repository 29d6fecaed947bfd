#pragma once
// Where the editor's windows go. This library version has no docking, so the editor tiles its
// windows over the main viewport's work area the first time they are shown, and keeps three
// layout presets in files of the library's settings text:
// - Shift+F9, F10, F11 save the current settings to "imgui.ini" and then to
//   "imgui_preset_0.ini", "imgui_preset_1.ini" or "imgui_preset_2.ini";
// - F9, F10, F11 load that preset at the start of the next frame (the last key of a frame wins).
// Files are in the working directory; one that cannot be written or read is skipped quietly.

// The editor's main windows in the first-use tiling.
enum class UiPanel {
  Renderer,        // centre
  NodeEditor,      // below the renderer, left
  Sequencer,       // below the renderer, right
  Inspector,       // right column
  Deferred,        // left column, top
  ResourcesPanel,  // left column, bottom
  EventLog,        // floating over the renderer, upper right, 500 x 400 where it fits
  GpuQueries,      // floating over the renderer, upper left, 500 x 400 where it fits
};

struct UiRect {
  float x = 0, y = 0, width = 0, height = 0;
};

// The panel's first-use rectangle in a work area.
UiRect uiPanelRect(UiPanel panel, const UiRect& workArea);
// The main viewport's work area as built so far this frame (below a menu bar already drawn).
UiRect uiWorkArea();
// Places the next window at its panel's rectangle of the main viewport's work area, the first
// time the window is ever shown (a window with stored settings keeps them).
void uiNextWindowFirstUse(UiPanel panel);

// The preset file of a slot (0 to 2).
const char* uiPresetFileName(int slot);
// Step one of the frame: loads uiPendingLayoutFile (before the library's new frame) and clears it.
void uiLoadPendingLayout();
// The preset keys of this frame (after the library's new frame).
void uiLayoutPresetKeys();
