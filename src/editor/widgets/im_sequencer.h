#pragma once
// The timeline widget: the rows of an ImSequencer::SequenceInterface against a horizontal frame
// axis, with a header of frame ticks and labels, the current-frame cursor, one 20-pixel row per
// item (legend label on the left, one bar per frame range), extra custom-drawn height per row
// and a scrollbar whose ends resize the visible span.
//
// Mouse: drag in the header to move the current frame; click a range to select it; drag a range
// of the selected row (or its start or end handle) to move it; Alt + middle button or the
// scrollbar to pan; Ctrl + wheel to zoom. Frames are integers; "%d [%d:%02d]" labels count
// minutes and seconds at 100 frames per second.
#include <imgui_internal.h>

#include "sequencer/sequencer.h"

struct ImDrawList;

namespace ImSequencer {

// Pixels per frame are kept in this range.
inline constexpr float kMinFramePixelWidth = 0.01f;
inline constexpr float kMaxFramePixelWidth = 50.0f;

// Draws the widget in the current window at the cursor, over the available content size.
// currentFrame, expanded, selectedEntry (row then range) and firstFrame may be null; zoom (pixels
// per frame asked for) is read on the first call and written back every call. Returns true in the
// frame in which a click (press and release without moving a whole frame) selected a range.
bool Sequencer(SequenceInterface* sequence, int* currentFrame, bool* expanded, int* selectedEntry, int* firstFrame,
               float* zoom, int options, int legendWidth);

// What one header tick and its grid line need: the widget's geometry of this frame.
struct FrameLineContext {
  ImDrawList* drawList = nullptr;
  float px = 0, py = 0;  // top-left of the widget
  float width = 0;       // available width
  float legendWidth = 300;
  float framePixelWidth = 1;
  int firstFrame = 0;
  int frameMin = 0, frameMax = 0;
  int modFrameCount = 10;  // labelled every modFrameCount frames
  float contentTop = 0, contentBottom = 0;
};
// The header tick of frame f (and its label on major ticks) over a region of that height.
void DrawFrameLine(const FrameLineContext& ctx, int frame, int regionHeight);
// The grid line of frame f through the rows.
void DrawFrameLineContent(const FrameLineContext& ctx, int frame);
// The x of frame f's tick.
float FrameLineX(const FrameLineContext& ctx, int frame);
// Ticks are labelled every modFrameCount frames, drawn every frameStep: both doubled from 10 and 1
// until a label interval is at least 150 pixels wide.
void FrameLineSpacing(float framePixelWidth, int* modFrameCount, int* frameStep);

// Where the last expanded widget drew its header: a press there moves the current frame to
// int((x - rect.Min.x) / framePixelWidth) + firstFrame (read by tests that click a frame).
struct HeaderGeometry {
  bool drawn = false;
  ImRect rect;
  float framePixelWidth = 1;
  int firstFrame = 0;
  // The x at the middle of frame f's span in the header.
  float FrameX(int frame) const { return rect.Min.x + (float(frame - firstFrame) + 0.5f) * framePixelWidth; }
};
const HeaderGeometry& LastHeader();

// The widget's state kept between calls (one set for the program).
struct WidgetState {
  bool initialised = false;
  float framePixelWidth = 1.0f;
  float framePixelWidthTarget = 1.0f;
  bool movingCurrentFrame = false;
  bool movingScrollBar = false;
  bool sizingLeftEnd = false;
  bool sizingRightEnd = false;
  bool panning = false;
  float panningSource[2] = {0, 0};
  int panningFrame = 0;
  int movingEntry = -1;
  int movingRange = 0;
  int movingPos = -1;
  int movingPart = 0;  // bit 1 the start, bit 2 the end
  bool movedSinceGrab = false;
};
WidgetState& widgetState();
// Back to the first-call state (tests).
void ResetWidgetState();

}  // namespace ImSequencer
