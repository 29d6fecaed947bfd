#pragma once
// Where the editor's windows go. This library version has no docking, so the editor tiles its
// windows over the main viewport's work area the first time they are shown, and keeps three
// layout presets in files of the library's settings text:
// - Shift+F9, F10, F11 save the current settings to "imgui.ini" and then to
//   "imgui_preset_0.ini", "imgui_preset_1.ini" or "imgui_preset_2.ini";
// - F9, F10, F11 load that preset at the start of the next frame (the last key of a frame wins).
// Files are in the working directory; one that cannot be written or read is skipped quietly.
#include <string>

// The editor's windows in the first-use tiling. The work area is cut into a top band (55% of
// the height) and a bottom band, and a right column (20% of the width) of full height:
// - top band: the left column (20% of the width, at least 380 pixels and at most 30%) with
//   "Deferred" over "ResourcesPanel", and the renderer in the middle;
// - bottom band, left of the right column: the node editor, the sequencer, and the event log
//   over the GPU queries;
// - right column: the node toolbox, the node configuration and the shader editor, top to bottom;
// - "Help" and "Graph Render Passes", shown on demand, over the lower part of the renderer's
//   picture (clear of its line of controls), side by side.
// No two tiles overlap but those last two over the renderer's picture, so every window has
// its controls in view.
enum class UiPanel {
  Renderer,
  NodeEditor,
  Sequencer,
  Inspector,  // the node configuration
  Toolbox,
  ShaderEditor,
  Deferred,
  ResourcesPanel,
  EventLog,
  GpuQueries,
  Help,
  GraphRenderPasses,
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
// Step one of the frame: loads the pending layout file (before the library's new frame) and
// clears it; nothing when it is empty.
void uiLoadPendingLayout(std::string& pending);
// The preset keys of this frame (after the library's new frame); a load key sets `pending`.
void uiLayoutPresetKeys(std::string& pending);

// A row of controls that wraps: each item goes on the same line as the one before it when it
// fits inside the window (or child region) being drawn, else it starts a new line, so no control
// lies beyond the window's right edge. Call next() with the item's width just before the item.
class UiFlow {
 public:
  // Before an item `width` pixels wide, with `gap` pixels of extra space after the previous item.
  void next(float width, float gap = 0.0f);
  // next() for the button, then the button.
  bool button(const char* label, float gap = 0.0f);
  // A control shown only in some states keeps its room while it is hidden: the row wraps the
  // same and nothing after it moves when it comes or goes. The button when `shown`, else its
  // room; true when the shown button was clicked.
  bool buttonIf(bool shown, const char* label, float gap = 0.0f);
  // The room of an item `width` pixels wide, as high as a button, left empty.
  void room(float width, float gap = 0.0f);
  // A text that changes as the state does, in a room at least `reserved` pixels wide: what
  // follows it stays put while the text grows or shrinks within that room.
  void text(const char* text, float reserved, float gap = 0.0f);

  // Widths of the library's items as they will be drawn (text after "##" is not shown).
  static float buttonWidth(const char* label);
  static float checkboxWidth(const char* label);
  // An input or combo of `itemWidth` followed by its label.
  static float labelledWidth(float itemWidth, const char* label);
  static float textWidth(const char* text);

 private:
  bool first_ = true;
};
