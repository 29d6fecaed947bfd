#pragma once
// The record a post effect publishes on its "post" output: two callables the image output node
// calls for each step of its chain. Set by the effect's create function, never empty, owned by
// the effect node; consumers hold the pointer only. Main thread only.
#include <functional>

#include "engine/api/render_context.h"
#include "engine/graph/component.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/resource.h"
#include "engine/renderer/render_registry.h"

struct Camera;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

// What a step may leave for the next one instead of drawing a pass of its own that only adds an
// image to its source: the next step reads source + `image` (bilinear, any size, sampled at the
// destination pixel's uv) x `color` wherever it reads its source, so no full-size image of the sum
// is made.
struct PostAddedImage {
  TextureDesc* image = nullptr;
  float color[3] = {0.0f, 0.0f, 0.0f};
};

struct PostprocessHooks : Resource {
  // Once per chain step, before render (camera of the chain's source image, may be null).
  std::function<void(Camera*, const FrameContext&)> setup;
  // Reads the source framebuffer's colour (and depth where needed) and writes the destination's
  // first colour attachment; the pass is always Deferred.
  std::function<void(Camera*, GFXAPI::Framebuffer*, GFXAPI::Framebuffer*, Renderer::Pass, const FrameContext&)> render;
  // True when the step would hand its source on unchanged this frame (its settings make it
  // contribute nothing): the chain then skips it and the next step reads the same image. May be
  // empty (the step always draws).
  std::function<bool()> passesThrough;
  // May be empty. In place of render when the next step that draws has renderAdding: makes what
  // the step adds to its source and hands it on; false when it made nothing (render is called then).
  std::function<bool(Camera*, GFXAPI::Framebuffer*, const FrameContext&, PostAddedImage&)> leaveAddition;
  // May be empty. render with `added` added to the source wherever the step reads it.
  std::function<void(Camera*, GFXAPI::Framebuffer*, GFXAPI::Framebuffer*, Renderer::Pass, const FrameContext&,
                     const PostAddedImage&)>
      renderAdding;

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

// A new "post" output pin of `node` publishing `hooks` (the node's own member): setup does
// nothing, render calls node->Render. Main thread only.
template <class Node>
OutputPin* addPostOutputPin(Node* node, PostprocessHooks& hooks) {
  OutputPin* pin = node->AddOutputPin("post", ResourceType_Post);
  hooks.setup = [](Camera*, const FrameContext&) {};
  hooks.render = [node](Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                        Renderer::Pass pass,
                        const FrameContext& frame) { node->Render(camera, source, destination, pass, frame); };
  if constexpr (requires { bool(node->PassesThrough()); })
    hooks.passesThrough = [node]() { return bool(node->PassesThrough()); };
  if constexpr (requires(PostAddedImage & a) { bool(node->LeaveAddition(nullptr, nullptr, FrameContext{}, a)); })
    hooks.leaveAddition = [node](Camera* camera, GFXAPI::Framebuffer* source, const FrameContext& frame,
                                 PostAddedImage& added) { return node->LeaveAddition(camera, source, frame, added); };
  if constexpr (requires(const PostAddedImage& a) {
                  node->RenderAdding(nullptr, nullptr, nullptr, Renderer::Deferred, FrameContext{}, a);
                })
    hooks.renderAdding = [node](Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                                Renderer::Pass pass, const FrameContext& frame, const PostAddedImage& added) {
      node->RenderAdding(camera, source, destination, pass, frame, added);
    };
  pin->record = &hooks;
  return pin;
}

// Takes `hooks` off `pin` before the node that owns them goes, so no consumer calls into it.
inline void removePostHooks(OutputPin* pin, const PostprocessHooks& hooks) {
  if (pin && pin->record == &hooks) pin->record = nullptr;
}
