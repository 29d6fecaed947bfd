// The nodes' view of the timeline.
#include "fx/common/timeline_keys.h"

#include "engine/graph/cvar.h"

namespace {
SceneTimeline installed;
}

SceneTimeline sceneTimelineInstall(const SceneTimeline& timeline) {
  const SceneTimeline previous = installed;
  installed = timeline;
  return previous;
}

bool sceneTimelineHasKeyframes(Cvar* cvar) { return cvar && installed.hasKeyframes && installed.hasKeyframes(cvar); }

void sceneTimelineEvaluate(Cvar* cvar, float frame, float (&out)[4]) {
  // Cleared first, so a null cvar gives four zeros and an installed evaluate starts from a zeroed
  // array.
  for (float& v : out) v = 0.0f;
  if (!cvar) return;
  if (installed.evaluate) {
    installed.evaluate(cvar, frame, out);
    return;
  }
  // Without an evaluate hook the frame is ignored and the four stored components are copied as
  // they are.
  for (int i = 0; i < 4; ++i) out[i] = cvar->value[i];
}

int sceneTimelineCursor() { return installed.cursor ? installed.cursor() : 0; }
