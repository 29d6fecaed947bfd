#pragma once
// When to run again work whose result is kept from frame to frame (the ray-trace partition's
// grid, the voxel volume): after its inputs changed, at most once every `interval` frames, so a
// change shows at most interval - 1 frames late; never while they stay as they were, so a still
// scene keeps the exact result. The caller sums the inputs up in a signature (a hash of what the
// work reads) and names who made the result (two scene players sharing one record never take
// each other's). Main thread only.
#include <cstdint>

struct RefreshSchedule {
  bool valid = false;           // a kept result exists
  uint64_t signature = 0;       // the inputs it was made from
  const void* owner = nullptr;  // who made it
  uint32_t framesSince = 0;     // frames asked since it was made

  // The kept result is gone (buffers made anew): the next frame runs the work.
  void Invalidate() { valid = false; }

  // Whether Due, asked next by `by` with `interval` and `force`, can run the work at all: not while
  // the kept result is younger than the interval, whatever changed. Due ignores `inputs` then, so a
  // caller whose inputs are costly to sum up asks this first and sums up only when it is true.
  bool MayRun(const void* by, int interval, bool force = false) const {
    const uint32_t next = framesSince < UINT32_MAX ? framesSince + 1 : framesSince;
    return force || interval <= 0 || !(valid && owner == by) || next >= uint32_t(interval);
  }

  // Whether the work runs this frame; a run is recorded. `interval` 0 or below runs it every
  // frame (the renderer's full-cost switch); `force` runs it now whatever changed.
  bool Due(uint64_t inputs, const void* by, int interval, bool force = false) {
    if (framesSince < UINT32_MAX) ++framesSince;
    const bool mine = valid && owner == by;
    const bool changed = !mine || inputs != signature;
    const bool run = force || interval <= 0 || !mine || (changed && framesSince >= uint32_t(interval));
    if (run) {
      valid = true;
      signature = inputs;
      owner = by;
      framesSince = 0;
    }
    return run;
  }
};
