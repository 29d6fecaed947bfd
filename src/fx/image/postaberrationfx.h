#pragma once
// Post effect "Aberration": one step of the image output node's chain that redraws the source
// through a radial blur towards the image centre whose red, green and blue spread apart
// ("shaders/blur/radial.fsh"). "Strength" 0 copies the source. Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"
#include "fx/image/postprocess_hooks.h"

struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

// "PostAberrationParamsBuffer", std140.
struct PostAberrationParams {
  float size[2];     //  0 destination size in pixels
  float invSize[2];  //  8 its reciprocal
  float strength;    // 16 "Strength"
  float spread;      // 20 "Spread"
  uint32_t tagMask;  // 24 1 << tag index of "included tags"
  uint32_t unused;   // 28
};
static_assert(sizeof(PostAberrationParams) == 32, "PostAberrationParamsBuffer is 32 bytes");

class postaberrationfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 49;

  static EngineComponent* Create(const std::string& name);
  ~postaberrationfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  // True at "Strength" 0, where every tap reads the pixel itself: the chain skips the step.
  bool PassesThrough() const;
  // The chain step: the source's first colour image through the radial blur into the destination.
  void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass pass,
              const FrameContext& frame);

  Cvar strength;      // "Strength" 0..10, default 1
  Cvar spread;        // "Spread" 0..10, default 1
  Cvar taps;          // "Taps" 2..12, default 8: taps a pixel on its line (all 12 at full cost)
  Cvar includedTags;  // "included tags"
  CvarTreeNode* tree = nullptr;
  PostprocessHooks hooks;
  OutputPin* post = nullptr;
  ShaderProgram* program = nullptr;

 protected:
  explicit postaberrationfx(const std::string& name);
};

// The block for a destination of that size (the tag entered in this frame's table when new).
PostAberrationParams postAberrationPackParams(const postaberrationfx& node, const GFXAPI::Framebuffer* destination);

// The taps a pixel for a "Taps" value: rounded, within 2..12 (NaN: 12), and 12 under the
// renderer's full-cost switch.
int postAberrationTaps(float taps);

void install_postaberrationfx();
