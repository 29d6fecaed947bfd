#pragma once
// The renderer the frame functions draw with (`currentDeferredRenderer`), set by a test for a
// scope. Needs no device: tests of the frame driver without a GPU use it too.
#include "engine/api/grd_framebuffer.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"

// Makes a renderer current (`currentDeferredRenderer`) for the guard's life; the renderer that was
// current when the guard was made is current again at its end.
class ScopedCurrentRenderer {
 public:
  // Keeps the current renderer and changes nothing until set().
  ScopedCurrentRenderer() : saved_(currentDeferredRenderer) {}
  explicit ScopedCurrentRenderer(DeferredRenderer* renderer) : ScopedCurrentRenderer() { set(renderer); }
  ~ScopedCurrentRenderer() { currentDeferredRenderer = saved_; }
  ScopedCurrentRenderer(const ScopedCurrentRenderer&) = delete;
  ScopedCurrentRenderer& operator=(const ScopedCurrentRenderer&) = delete;

  // Makes `renderer` current (null: none); the kept one still comes back at the end.
  void set(DeferredRenderer* renderer) { currentDeferredRenderer = renderer; }
  // Puts the kept renderer back now, before what the set one points at is freed.
  void restore() { currentDeferredRenderer = saved_; }
  DeferredRenderer* saved() const { return saved_; }

 private:
  DeferredRenderer* saved_;
};

// The context the frame driver would hand a callback run now: the current renderer, framebuffer
// and ray-trace partition, the current project and `step`. For tests that call a callback or a
// pass body themselves instead of running a frame.
inline FrameContext frameContextOfGlobals(Timestep step = {}) {
  FrameContext frame;
  frame.renderer = currentDeferredRenderer;
  frame.target = currentFramebuffer;
  frame.partition = currentRaytracePartition;
  frame.project = currentProject;
  frame.timestep = step;
  return frame;
}
