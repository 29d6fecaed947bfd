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

  // The chain's fold below the full cost: when each pixel takes its own taps this frame (no
  // half-size image), fills `read` so that the step after reads its source through the blur
  // (shaders/blur/radial_read.glsl) and this step draws nothing; false when it splits.
  bool LeaveSourceRead(GFXAPI::Framebuffer* destination, PostFoldedStep& read);

  Cvar strength;      // "Strength" 0..10, default 1
  Cvar spread;        // "Spread" 0..10, default 1
  Cvar taps;          // "Taps" 2..12, default 8: taps a pixel on its line (all 12 at full cost)
  Cvar includedTags;  // "included tags"
  // "Resolution Divisor" 1..2, default 2: the size divisor of the part of the blur where the
  // lines are long (the picture away from its centre); 1 draws every tap at full size.
  Cvar resolutionDivisor;
  CvarTreeNode* tree = nullptr;
  PostprocessHooks hooks;
  OutputPin* post = nullptr;
  ShaderProgram* program = nullptr;
  GFXAPI::Framebuffer* halfFramebuffer = nullptr;  // "Aberration:Half"
  bool lastSplit = false;                          // the last draw took the long lines from a half-size image
  bool lastLeftRead = false;                       // the last frame left its blur to the next step's read
  // The half extents (pixels) of the centred square whose pixels took taps of their own in the
  // last split draw; zero when that draw did them all in one pass.
  float lastNearSquare[2] = {0.0f, 0.0f};

 protected:
  explicit postaberrationfx(const std::string& name);
};

// The block for a destination of that size (the tag entered in this frame's table when new).
PostAberrationParams postAberrationPackParams(const postaberrationfx& node, const GFXAPI::Framebuffer* destination);

// The taps a pixel for a "Taps" value: rounded, within 2..12 (NaN: 12), and 12 under the
// renderer's full-cost switch.
int postAberrationTaps(float taps);
// True when each pixel takes only the taps its line needs (about one a pixel of the longest
// line, up to the step's taps); false under the renderer's full-cost switch, where every
// pixel takes them all.
bool postAberrationAdaptive();
// The divisor of the long lines' part for a "Resolution Divisor" value: rounded, 1 or 2 (NaN: 1),
// 1 under the renderer's full-cost switch.
int postAberrationDivisor(float divisor);
// The blue line in destination pixels at the middle of the picture's nearer edges (half its
// smaller side from the centre) for that size, "Strength" and "Spread". From kAberrationSplitLine
// on most of the picture has long lines and their mean comes from a half-size image; below it
// the half-size image would serve too few pixels to pay for itself, and is not made.
float postAberrationEdgeLine(float width, float height, float strength, float spread);
inline constexpr float kAberrationSplitLine = 16.0f;  // twice the shader's kHalfLine
// True when a draw of the node into a destination of that size (its block `params`) takes the long
// lines from a half-size image: below the full cost, at "Resolution Divisor" 2, when the blue line
// at the picture's nearer edges is kAberrationSplitLine or more.
bool postAberrationSplits(const postaberrationfx& node, const PostAberrationParams& params, uint32_t width,
                          uint32_t height);
// The half extents (pixels, whole) of the centred square of a `width` x `height` destination
// outside which every pixel's blue line is at least kAberrationSplitLine, so that it takes no taps
// of its own in the split draw, for "Strength" and "Spread". False (and the picture's half
// extents) when that square is the whole picture.
bool postAberrationNearSquare(float width, float height, float strength, float spread, float halfExtent[2]);

void install_postaberrationfx();
