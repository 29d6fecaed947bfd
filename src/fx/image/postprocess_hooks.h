#pragma once
// The record a post effect publishes on its "post" output: two callables the image output node
// calls for each step of its chain. Set by the effect's create function, never empty, owned by
// the effect node; consumers hold the pointer only. Main thread only.
#include <functional>

#include "engine/api/render_context.h"
#include "engine/graph/resource.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/timestep.h"

struct Camera;
namespace GFXAPI {
struct Framebuffer;
}

struct PostprocessHooks : Resource {
  // Once per chain step, before render (camera of the chain's source image, may be null).
  std::function<void(Camera*, Timestep)> setup;
  // Reads the source framebuffer's colour (and depth where needed) and writes the destination's
  // first colour attachment; the pass is always Deferred.
  std::function<void(Camera*, GFXAPI::Framebuffer*, GFXAPI::Framebuffer*, Renderer::Pass, Timestep)> render;

  PostprocessHooks() : Resource(ResourceType_Post, "<PostprocessHooks>") {}
};

// The render state of every post-effect pass: no culling, no depth test or write, no blending,
// colour writes on. Effects do not clear their destination; the full-screen quad covers it.
inline RenderState postPassRenderState() {
  RenderState s;
  s.cull = 2;
  s.depthCompare = 5;
  s.srcBlend = s.dstBlend = 1;
  s.blendOp = 0;
  s.stencilCompare = 1;
  s.depthWrite = 0;
  s.depthTest = 0;
  s.stencilTest = 0;
  s.colorWrite = 1;
  return s;
}
