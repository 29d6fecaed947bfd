#pragma once
// The timeline as the nodes read it (keyed variables of scene and instancing nodes): whether a
// variable is keyed, its value at a frame and the timeline cursor. The sequencer lives beside the
// node layers, so the program hands its functions in at start-up (tests hand in fakes). Until then
// nothing is keyed, a variable's value at any frame is its current value and the cursor is at 0.
// Main thread only.

struct Cvar;

struct SceneTimeline {
  bool (*hasKeyframes)(Cvar* cvar) = nullptr;
  void (*evaluate)(Cvar* cvar, float frame, float (&out)[4]) = nullptr;
  int (*cursor)() = nullptr;
};

// Replaces the functions (an empty record restores the defaults above); returns the previous
// ones (for a test to put back).
SceneTimeline sceneTimelineInstall(const SceneTimeline& timeline);

bool sceneTimelineHasKeyframes(Cvar* cvar);
// The variable's value at a frame position; its current value without a timeline.
void sceneTimelineEvaluate(Cvar* cvar, float frame, float (&out)[4]);
// The timeline cursor (frames at 100 per second).
int sceneTimelineCursor();
