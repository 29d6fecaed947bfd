#pragma once
// The cvar inspector: a component's cvar tree drawn as an editable tree of widgets, one row per
// variable. A row keys its variable on the timeline ("K"), exposes it as an input pin, points a
// resource variable at a project resource, or sends a text variable to the shader editor
// ("-> Editor"). The inspector owns no data: it edits the records in place and tells the owning
// component what changed. Main thread only, inside the editor's frame.
#include <cstdint>

struct Cvar;
struct CvarTreeNode;
struct ImVec4;

// Draws the branch as a tinted, framed tree node, its child branches first, then its visible
// variables; each changed variable is handed to its owner's VariableChanged. Returns the last
// variable (in drawing order) whose value changed this frame, or null. Writes the branch's open
// flag. Draws nothing for an empty branch, a hidden one, or a childless one whose variables are
// all hidden.
Cvar* ui_handle_cvar_tree_node(CvarTreeNode* node);

// Draws one variable's row (expose toggle and "K" when `node` has an owner, then the value
// widget of its type); true when its value changed this frame.
bool ui_handle_cvar_tree_node_cvar(CvarTreeNode* node, Cvar* cvar);

// Where the last frame drew a variable's row, in the user interface's screen coordinates (min x,
// min y, max x, max y), for tests that aim the mouse at it: its "K" button (keyable rows only)
// and its value widget. `drawn` is false when the last frame did not draw the row.
struct CvarRowRects {
  bool drawn = false;
  bool keyable = false;
  float key[4] = {};
  float value[4] = {};
};
CvarRowRects ui_cvar_row_rects(const Cvar* cvar);

// The theme colour with the branch colour's hue: unchanged for a grey branch colour (r = g = b),
// else the branch's hue at the theme's saturation, value and alpha.
ImVec4 ui_tint_color_by_hue(const ImVec4& theme, const ImVec4& node);

// What a value turns into for the widgets that show it as an integer: truncated toward zero,
// clamped to the int range, NaN as 0.
int cvarInspectorToInt(float value);
