#pragma once
// The renderer-wide quality switch. Passes that may trade exactness for speed (tracing or
// blurring at a reduced resolution, fewer samples) read their node's ratio or sample count
// through these helpers; with `renderQuality.fullCost` set every one of them runs at full size
// and with all its samples, which is the picture the reduced defaults are compared with.
// Main thread only.
#include <algorithm>

struct RenderQuality {
  bool fullCost = false;  // every ratio 1, every sample count at its full value
  // Every frame drawn as the first of a shot: no pass takes anything from a frame before (no
  // history, no kept partition, voxel volume or shadow map), while what the show simulates goes
  // on as it does. A frame drawn with its histories is compared with the same frame drawn so.
  bool fresh = false;
};

inline RenderQuality renderQuality;

// The drawn picture's width over the width it is presented at: the player's render scale
// (picture_scale.h), 1 wherever the picture is presented as drawn. An effect whose reach is
// counted in pixels of a reduced grid multiplies it by this, so that it reaches as far across the
// presented picture whatever the scale. The frame driver sets it at each frame's start.
inline float renderPictureScale = 1.0f;

// The resolution ratio a pass uses: 1 under the full-cost switch, else `ratio` kept within
// [`smallest`, 1].
inline float renderResolutionRatio(float ratio, float smallest = 0.25f) {
  if (renderQuality.fullCost) return 1.0f;
  if (!(ratio == ratio)) return 1.0f;  // NaN: full size
  return std::clamp(ratio, smallest, 1.0f);
}

// The sample count a pass uses: `full` under the full-cost switch, else `samples` kept within
// [1, `full`].
inline int renderSampleCount(int samples, int full) {
  if (renderQuality.fullCost) return full;
  return std::clamp(samples, 1, std::max(1, full));
}

// The resolution divisor a pass uses (2 is half size): 1 under the full-cost switch, else
// `divisor` kept within [1, `largest`].
inline int renderResolutionDivisor(int divisor, int largest = 4) {
  if (renderQuality.fullCost) return 1;
  return std::clamp(divisor, 1, std::max(1, largest));
}

// The frames between two runs of work whose result is kept while its inputs stay the same (the
// ray-trace partition, the voxel volume; RefreshSchedule): 0 under the full-cost switch, which
// runs that work every frame whatever changed; else `frames` kept within [1, `largest`] (1: every
// frame in which something changed).
inline int renderRefreshInterval(int frames, int largest = 8) {
  if (renderQuality.fullCost) return 0;
  return std::clamp(frames, 1, std::max(1, largest));
}

// The update rate of a costly screen-space trace (1: it runs every frame; n: every nth frame, the
// frames between reusing its last result through its history): 1 under the full-cost switch,
// else `frames` kept within [1, `largest`].
inline int renderUpdateRate(int frames, int largest = 4) {
  if (renderQuality.fullCost) return 1;
  return std::clamp(frames, 1, std::max(1, largest));
}
