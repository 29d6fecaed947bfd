#pragma once
// The "Sequencer" window: two lines of controls (timeline settings, ranges, cursor, loop,
// music) over the timeline widget, with one row per project and per keyed component. Expanded
// component rows show one line per keyed variable: a legend with its switches, and its keys,
// which are selected with the mouse (click, Ctrl toggles, Shift keeps), dragged and deleted.
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

struct Sequence;
struct Cvar;

// The window's open flag (its close button); starts true.
extern bool sequencerWindowOpen;

namespace Sequencer {

// Draws the window (when open and not collapsed) and then updates the cursor from the music or
// the timer; the cursor update runs in every case.
void DrawWindow(Sequence& seq, const char* title, bool* open);

// The nearest key of the variable's track beyond `frame` in `direction` (+1 later, -1 earlier),
// if it is nearer than `best`; keys at negative frames are ignored. Returns the new best.
int FindNearestKeyframe(Cvar* cvar, int frame, int direction, int best);

// Where the keys of a row were drawn in the last frame (the row's custom rectangle).
struct DrawnKeyRow {
  int row = -1;
  ImRect rc;
};
const std::vector<DrawnKeyRow>& LastDrawnKeyRows();
// The x of a frame inside a row's custom rectangle of a timeline of frameCount frames.
float KeyframeX(const ImRect& rc, int frame, int frameCount);

// The row drawing the window installs into the timeline (also drawn by tests without the window).
void InstallRowDrawer(Sequence& seq);

}  // namespace Sequencer
