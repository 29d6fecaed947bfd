#pragma once
// The glow post effect: one step of the image output node's chain that keeps what lies above a
// threshold, blurs it at half the source size in ping-pong passes between two temporaries and
// adds it, tinted, to the source ("shaders/post/glow.fsh" with PASS_BLUR, then PASS_MERGE).
// With a "Resolution Divisor" above 1 (4 by default, an eighth of the source's size; the
// renderer's full-cost switch turns it to 1) the temporaries are that much smaller again and the
// passes are replaced by a box downsample and one Gaussian per axis of the same spread
// (PASS_DOWNSAMPLE, PASS_GAUSSIAN).
// The pass count, the half size and the block packer are free functions. Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/renderer/render_registry.h"
#include "fx/image/postprocess_hooks.h"

struct GpuProfilerScope;
struct RenderContext;
struct ShaderProgram;
struct TextureDesc;

// Blur passes for a "Passes" value: clamped to 1..32, truncated toward zero (NaN gives 1).
int glowPassCount(float passes);
// The temporaries' size for a source of width x height: each halved, rounding down.
void glowHalfSize(uint32_t width, uint32_t height, uint32_t* halfWidth, uint32_t* halfHeight);

// The divisor below half size that a "Resolution Divisor" value gives: rounded, within 1..4, and 1
// under the renderer's full-cost switch.
int glowResolutionDivisor(float divisor);
// The standard deviation, in pixels of a blur `divisor` times smaller than half size, of the
// blur that `passes` half-size passes make (their variances add).
float glowGaussianSigma(int passes, int divisor);

// "GlowParamsBuffer", std140, 52 bytes.
struct GlowParams {
  float resolution[2];     // size of the target drawn, in pixels
  float invResolution[2];  // 1 / that size
  float threshold[3];      // "Threshold" rgb in blur pass 0, zero in later passes
  float unused0;           // PASS_GAUSSIAN: 0 blurs across, 1 down
  float color[3];          // "Color" rgb x "Intensity"
  float unused1;           // PASS_GAUSSIAN: the standard deviation in target pixels
  float passIndex;         // blur pass index
};
static_assert(sizeof(GlowParams) == 52, "GlowParamsBuffer is 52 bytes");

// The block of blur pass `pass` drawn into a target of width x height.
GlowParams glowPackParams(const float threshold[4], const float color[4], float intensity, int pass, uint32_t width,
                          uint32_t height);

class postglowfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 51;

  static EngineComponent* Create(const std::string& name);
  ~postglowfx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return true; }

  // True when the glow adds nothing (its colour times its intensity is black): the chain skips it.
  bool PassesThrough() const;
  // The chain step: blur passes into the temporaries, then source + glow into the destination's
  // first colour attachment. Camera, pass and time are not used.
  void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass pass,
              const FrameContext& frame);
  // The chain's fold below the full cost: the blur passes only, the glow x colour handed to the
  // next step to add to its source (the merge is not drawn). False when nothing was blurred.
  bool LeaveAddition(Camera* camera, GFXAPI::Framebuffer* source, const FrameContext& frame, PostAddedImage& added);

  Cvar intensity;          // "Intensity"
  Cvar passes;             // "Passes"
  Cvar color;              // "Color"
  Cvar threshold;          // "Threshold"
  Cvar resolutionDivisor;  // "Resolution Divisor": the blur's size below half the source's
  CvarTreeNode* cvarBranch = nullptr;
  OutputPin* postOutput = nullptr;  // "post"
  PostprocessHooks hooks;
  ShaderProgram* blurProgram = nullptr;            // PASS_BLUR: reads an image of the target's size
  ShaderProgram* sourceBlurProgram = nullptr;      // PASS_BLUR + BLUR_FROM_SOURCE: reads the full-size source
  ShaderProgram* mergeProgram = nullptr;           // PASS_MERGE
  ShaderProgram* downsampleProgram = nullptr;      // PASS_DOWNSAMPLE: thresholded box below half size
  ShaderProgram* gaussianProgram = nullptr;        // PASS_GAUSSIAN: one axis of the reduced blur
  GFXAPI::Framebuffer* tempFramebuffer = nullptr;  // "{node}/temp/framebuffer"
  TextureDesc* temp1 = nullptr;                    // "PostGlowTemp1", half the source size / divisor
  TextureDesc* temp2 = nullptr;                    // "PostGlowTemp2"

  // What the last step did, for the profiler's view and the tests: blur passes drawn and the
  // image the merge read as the glow (null when no merge was drawn).
  int lastPassesDrawn = 0;
  const TextureDesc* lastMergedGlow = nullptr;
  int lastDivisor = 0;            // the divisor below half size the last blur used (0: none drawn)
  bool lastLeftAddition = false;  // the last frame handed its glow to the next step

 protected:
  explicit postglowfx(const std::string& name);

 private:
  void ensureTemporaries(uint32_t width, uint32_t height);
  // The blur passes of `source` under `scope` (begun here); the last blurred image, or null when
  // none was drawn. `params` keeps the last pass's block.
  TextureDesc* blurGlow(GFXAPI::Framebuffer* source, GlowParams* params, GpuProfilerScope& scope);
  TextureDesc* blurHalfSize(TextureDesc* sourceColor, int n, GlowParams* params);
  TextureDesc* blurReduced(TextureDesc* sourceColor, int n, int divisor, GlowParams* params);
  bool beginTemporaryPass(RenderContext& context, ShaderProgram* program, TextureDesc* output);
};

void install_postglowfx();
