#pragma once
// The record a post effect publishes on its "post" output: two callables the image output node
// calls for each step of its chain. Set by the effect's create function, never empty, owned by
// the effect node; consumers hold the pointer only. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "engine/api/render_context.h"
#include "engine/graph/component.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/resource.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_registry.h"
#include "engine/shaders/shader.h"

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

// A step drawn inside a neighbour's pass: its shader code comes into the neighbour's program
// through `defines` (the neighbour's shader includes it under its own define), `block` names the
// uniform block bound from `constants`, and `images` are bound beside the neighbour's own.
//   an overlay: a step that combines each pixel with the source pixel at its own place alone,
//     drawn by the step before over that step's result
//   a source read: a step that takes each pixel from its source at a moved place (and nothing
//     else), through which the step after reads its source, which must work on each pixel alone
struct PostFoldedStep {
  ShaderDefines defines;
  int key = 0;  // one value for each set of defines
  std::string block;
  std::vector<unsigned char> constants;
  TextureSet images;
};

// What a step draws inside its own pass besides its own work; each may be null.
struct PostFolds {
  const PostAddedImage* added = nullptr;    // added to the source where it is read
  const PostFoldedStep* read = nullptr;     // the source read through the step before
  const PostFoldedStep* overlay = nullptr;  // the step after drawn over the result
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
  // May be empty. render with `added` added to the source wherever the step reads it; false when
  // the step cannot add it this frame and drew nothing (the chain then draws the addition's step
  // and this one as they are).
  std::function<bool(Camera*, GFXAPI::Framebuffer*, GFXAPI::Framebuffer*, Renderer::Pass, const FrameContext&,
                     const PostAddedImage&)>
      renderAdding;

  // May be empty. Fills `overlay` for a step before that draws into `destination` (the size of the
  // chain's images); false when the step cannot be drawn that way this frame (render is called).
  std::function<bool(GFXAPI::Framebuffer*, PostFoldedStep&)> leaveOverlay;
  // May be empty. Fills `read` for the step after, drawing into `destination`; false when the
  // step cannot be drawn that way this frame (render is called).
  std::function<bool(GFXAPI::Framebuffer*, PostFoldedStep&)> leaveSourceRead;
  // May be empty. Draws the step onto the current image itself (attached to `current`), only where
  // it changes it, when the chain owns that image; false when it cannot this frame and drew
  // nothing (render is called).
  std::function<bool(Camera*, GFXAPI::Framebuffer*, const FrameContext&)> renderInPlace;
  // May be empty. render with the folded steps of `folds` in the same pass (renderAdding's
  // addition among them); false when the step drew nothing.
  std::function<bool(Camera*, GFXAPI::Framebuffer*, GFXAPI::Framebuffer*, Renderer::Pass, const FrameContext&,
                     const PostFolds&)>
      renderFolded;

  PostprocessHooks() : Resource(ResourceType_Post, "<PostprocessHooks>") {}
};

// The render state of every post-effect pass: no culling, no depth test or write, no blending,
// colour writes on. Effects do not clear their destination; the full-screen quad covers it.
inline RenderState postPassRenderState() { return fullScreenPassRenderState(); }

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
                  bool(node->RenderAdding(nullptr, nullptr, nullptr, Renderer::Deferred, FrameContext{}, a));
                })
    hooks.renderAdding = [node](Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                                Renderer::Pass pass, const FrameContext& frame, const PostAddedImage& added) {
      return bool(node->RenderAdding(camera, source, destination, pass, frame, added));
    };
  if constexpr (requires(PostFoldedStep & o) { bool(node->LeaveOverlay(nullptr, o)); })
    hooks.leaveOverlay = [node](GFXAPI::Framebuffer* destination, PostFoldedStep& overlay) {
      return bool(node->LeaveOverlay(destination, overlay));
    };
  if constexpr (requires(PostFoldedStep & o) { bool(node->LeaveSourceRead(nullptr, o)); })
    hooks.leaveSourceRead = [node](GFXAPI::Framebuffer* destination, PostFoldedStep& read) {
      return bool(node->LeaveSourceRead(destination, read));
    };
  if constexpr (requires { bool(node->RenderInPlace(nullptr, nullptr, FrameContext{})); })
    hooks.renderInPlace = [node](Camera* camera, GFXAPI::Framebuffer* current, const FrameContext& frame) {
      return bool(node->RenderInPlace(camera, current, frame));
    };
  if constexpr (requires(const PostFolds& f) {
                  bool(node->RenderFolded(nullptr, nullptr, nullptr, Renderer::Deferred, FrameContext{}, f));
                })
    hooks.renderFolded = [node](Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                                Renderer::Pass pass, const FrameContext& frame, const PostFolds& folds) {
      return bool(node->RenderFolded(camera, source, destination, pass, frame, folds));
    };
  pin->record = &hooks;
  return pin;
}

// Takes `hooks` off `pin` before the node that owns them goes, so no consumer calls into it.
inline void removePostHooks(OutputPin* pin, const PostprocessHooks& hooks) {
  if (pin && pin->record == &hooks) pin->record = nullptr;
}
