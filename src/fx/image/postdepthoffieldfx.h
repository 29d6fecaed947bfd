#pragma once
// Post effect "DepthOfField": one step of the image output node's chain that blurs the source by
// distance from a focus plane in two passes: the circle of confusion and linear depth into a
// pooled rg16f texture, then a disc gather into the destination. The depth is the current
// renderer's (the frame context's `renderer`), the camera the one the chain hands over, else the
// renderer's; with neither a camera nor a depth the step copies the source. With a "Resolution
// Divisor" of 2 (the default; the renderer's full-cost switch makes it 1) the gather runs at half
// size into a pooled rgba16f texture and an upsample pass writes the destination: the source
// where the circle is under a pixel, the half-size gather where it is larger. The programs are
// shared by every depth-of-field node. Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"
#include "fx/image/postprocess_hooks.h"

struct Camera;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

// "PostDepthOfFieldParamsBuffer", std140, the same in both passes.
struct PostDepthOfFieldParams {
  float size[2];        //  0 destination size in pixels
  float invSize[2];     //  8 its reciprocal
  float planeSize[2];   // 16 (2 tan(fov/2) aspect, 2 tan(fov/2))
  float unused[2];      // 24
  float nearPlane;      // 32
  float farPlane;       // 36
  float twoNearFar;     // 40
  float farMinusNear;   // 44
  float focusDistance;  // 48 far x "Focus Point"
  float focusScale;     // 52 far x "Focus Scale"
  float far;            // 56
  float debugBlurSize;  // 60 1.0 when "Debug Blur Size" is on
};
static_assert(sizeof(PostDepthOfFieldParams) == 64, "PostDepthOfFieldParamsBuffer is 64 bytes");

// tan(fov / 2) as the block computes it: the single-precision tangent of (fov / 180 in single
// precision) x pi / 2, that product taken in double precision and rounded to single.
float postDepthOfFieldTangent(float fovDegrees);
// The block for a camera, a destination of width x height pixels and the three settings.
PostDepthOfFieldParams postDepthOfFieldPackParams(const Camera& camera, float width, float height, float focusPoint,
                                                  float focusScale, bool debugBlurSize);

class postdepthoffieldfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 53;

  static EngineComponent* Create(const std::string& name);
  ~postdepthoffieldfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  // True when nothing blurs ("Focus Scale" 0 or below, debug view off): the chain skips the step.
  bool PassesThrough() const;
  // The chain step. `camera` may be null: the renderer's camera stands in; with no renderer the
  // source is copied.
  void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass pass,
              const FrameContext& frame);
  // The same with `added` added to the source where the reduced path reads it (the chain's fold
  // below the full cost); false, with nothing drawn, when the step takes its full-size path or
  // copies its source this frame.
  bool RenderAdding(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass pass,
                    const FrameContext& frame, const PostAddedImage& added);

  Cvar focusPoint;         // "Focus Point" 0..3, default 1 (of the far plane)
  Cvar focusScale;         // "Focus Scale" 0..0.2, default 0.01: the aperture, of the far plane
  Cvar debugBlurSize;      // "Debug Blur Size"
  Cvar resolutionDivisor;  // "Resolution Divisor" 1..4, default 4: the gather's size divisor (3 is 2)
  Cvar taps;               // "Taps" 4..32, default 16: the gather's taps a pixel (all 32 at full cost)
  CvarTreeNode* tree = nullptr;
  PostprocessHooks hooks;
  OutputPin* post = nullptr;
  GFXAPI::Framebuffer* cocFramebuffer = nullptr;   // "DOF:TempCOC" (half size: the prefilter's)
  GFXAPI::Framebuffer* halfFramebuffer = nullptr;  // "DOF:TempHalf"
  bool lastHalfSize = false;                       // the last gather ran at a reduced size
  int lastDivisor = 0;                             // its divisor (1: full size)
  bool lastAdded = false;                          // the last draw added an image the step before left

 protected:
  explicit postdepthoffieldfx(const std::string& name);

 private:
  void copySource(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination);
  // Render's body; `added` (may be null) as RenderAdding's. False when it was to add and could not.
  bool draw(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, const FrameContext& frame,
            const PostAddedImage* added);
};

// The shared programs while a depth-of-field node exists (null otherwise): 0 the circle of
// confusion, 1 the main pass, 2 its debug view, 3 the copy (those two made on first use), 4 the
// half-size gather, 5 the upsample, 6 the half-size prefilter (colour and signed circle of
// confusion, which the half-size gather reads alone).
ShaderProgram* postDepthOfFieldProgram(int which);
// The gather's divisor for a "Resolution Divisor" value: rounded, 1, 2 or 4 (3 is 2), 1 under the
// renderer's full-cost switch.
int postDepthOfFieldDivisor(float divisor);
// The gathers' taps a pixel for a "Taps" value: rounded, within 4..32 (NaN: 32), and 32 under the
// renderer's full-cost switch.
int postDepthOfFieldTaps(float taps);

void install_postdepthoffieldfx();
