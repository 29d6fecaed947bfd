#pragma once
// What one frame of one layer hands to the components it processes and to the render callbacks
// they register: the time step, and the renderer, target, ray-trace partition and project the
// frame draws with. The frame driver (deferredRenderBegin) fills it; every callback gets its own
// copy whose `target` is the framebuffer the executor made current for that call. Code that is
// handed a context reads it there, never from the frame globals (currentDeferredRenderer,
// currentFramebuffer, currentRaytracePartition), so a layer drawn inside another layer's frame
// cannot hand its callbacks the wrong renderer or target.
//
// Declared below the renderer so processing (engine/graph) and the callbacks
// (engine/renderer/render_registry.h) name the same record; the pointed-to types stay opaque.
#include <cstdint>

struct DeferredRenderer;
struct RaytracePartition;
struct Project;
namespace GFXAPI {
struct Framebuffer;
}

// Timestep::flag: the time does not continue the previous processed frame's (the first frame, or
// the show sought, looped or gone back): nothing a frame keeps for the next one holds across it.
inline constexpr uint8_t kTimestepJumped = 1;

// The time of one processed frame.
struct Timestep {
  float time = 0;   // seconds
  float delta = 0;  // seconds since the previous processed frame; never negative
  uint8_t flag = 0;
};

struct FrameContext {
  DeferredRenderer* renderer = nullptr;    // the deferred renderer drawing the layer; null without one
  GFXAPI::Framebuffer* target = nullptr;   // where a graphics callback draws; null without one
  RaytracePartition* partition = nullptr;  // the frame's ray-trace partition; null without a ray tracer
  Project* project = nullptr;              // the project being drawn
  Timestep timestep;
};
