#pragma once
// The tonemap post effect: one step of the image output node's chain that maps the high-range
// image to the display range with a chosen curve and grades it (lift, gamma, gain, contrast,
// exposure, saturation, blend with the untouched source) in one full-screen pass of
// "shaders/post/tonemap.fsh". The grading factors are worked out here each step; the block packer
// and the factors are free functions so they can be checked without a GPU. Main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/renderer/render_registry.h"
#include "fx/image/postprocess_hooks.h"

struct ShaderProgram;

// The node's settings as plain numbers (colours rgba).
struct TonemapSettings {
  float lift[4] = {0, 0, 0, 0};
  float gamma[4] = {0, 0, 0, 0};
  float gain[4] = {0, 0, 0, 0};
  float contrast[4] = {0, 0, 0, 1};
  float exposure = 1.0f;
  float blend = 1.0f;
  float saturation = 1.0f;
  float type = 0.0f;  // option index; truncated toward zero when packed
};

// Lift, gamma and gain per channel. Not range-checked: a degenerate setting (gain equal to lift,
// a logarithm of zero or less) yields zero, an infinity or NaN, which the shader takes as neutral.
struct TonemapFactors {
  float lift[3];
  float gamma[3];
  float gain[3];
};
TonemapFactors tonemapFactors(const TonemapSettings& settings);

// "TonemapParamsBuffer", std140, 96 bytes.
struct TonemapParams {
  float resolution[2];     // destination size in pixels
  float invResolution[2];  // 1 / destination size
  float lift[4];           // (lift rgb, 0)
  float gamma[4];          // (gamma rgb, 1)
  float gain[4];           // (gain rgb, 0)
  float contrast[4];       // "Contrast" as set
  float saturation;
  float exposure;
  float blend;
  int32_t type;
};
static_assert(sizeof(TonemapParams) == 96, "TonemapParamsBuffer is 96 bytes");

// The block for a destination of width x height (sizes of 0 give a reciprocal of 0).
TonemapParams tonemapPackParams(const TonemapSettings& settings, uint32_t width, uint32_t height);
// True when the block's lift is 0, gamma 1 and gain 1 in every channel: the grade would give its
// input back, and the TONEMAP_NEUTRAL_GRADE variants leave it out.
bool tonemapNeutralGrade(const TonemapParams& params);

class posttonemapfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 48;
  static const char* const kTypeNames[];  // "Simple", "ACES", "Uncharted", "Reinhardt", "Haarm", null

  static EngineComponent* Create(const std::string& name);
  ~posttonemapfx() override;

  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return true; }

  // The chain step: the source's first colour image, graded, into the destination's first colour
  // attachment. Camera, pass and time are not used.
  void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass pass,
              const FrameContext& frame);
  // The same with `added` added to the source first (the chain's fold below the full cost); true.
  bool RenderAdding(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass pass,
                    const FrameContext& frame, const PostAddedImage& added);
  // The same with the folded steps of `folds`: the source read through the step before, the image
  // left to add added to it, the step after drawn over the result (each when not null); false
  // when no program could draw it.
  bool RenderFolded(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass pass,
                    const FrameContext& frame, const PostFolds& folds);
  // The cvars' current values.
  TonemapSettings Settings() const;

  Cvar type;        // "Type"
  Cvar lift;        // "Lift"
  Cvar gamma;       // "Gamma"
  Cvar gain;        // "Gain"
  Cvar contrast;    // "Contrast"
  Cvar exposure;    // "Exposure"
  Cvar blend;       // "Blend"
  Cvar saturation;  // "Saturation"
  CvarTreeNode* cvarBranch = nullptr;
  OutputPin* postOutput = nullptr;  // "post"
  PostprocessHooks hooks;
  ShaderProgram* program = nullptr;  // basic_composite.vsh + post/tonemap.fsh, the curve chosen by the block
  // The same with TONEMAP_TYPE = the curve, built the first time a step uses that curve (lavapipe
  // pays for every curve of the general program on every pixel); null until then.
  ShaderProgram* curvePrograms[5] = {};
  // The same with TONEMAP_NEUTRAL_GRADE as well, for a step whose grade is neutral.
  ShaderProgram* neutralPrograms[5] = {};
  // The program a step with this curve (and a neutral grade or not) draws with: its variant, or
  // the general program when the index has no variant or the variants failed. Null when the
  // general program is missing.
  ShaderProgram* ProgramFor(int curve, bool neutral = false);
  // The TONEMAP_ADD variants per curve, built the first time they are drawn (the prewarm draws the
  // step's own once).
  ShaderProgram* addingPrograms[5] = {};
  ShaderProgram* neutralAddingPrograms[5] = {};  // the same with TONEMAP_NEUTRAL_GRADE
  ShaderProgram* AddingProgramFor(int curve, bool neutral = false);
  // The variants with folded steps (their defines, TONEMAP_ADD with an added image), per curve,
  // neutral grade, adding, source read's key and overlay's key (-1: none); built the first time
  // they are drawn (the chain's prewarm draws them).
  std::map<std::tuple<int, bool, bool, int, int>, ShaderProgram*> foldedPrograms;
  ShaderProgram* FoldedProgramFor(int curve, const PostFolds& folds, bool neutral = false);
  bool lastAdded = false;       // the last draw added an image to its source
  bool lastOverlaid = false;    // the last draw drew the step after over its result
  bool lastReadFolded = false;  // the last draw read its source through the step before

 private:
  // `grade`: -1 the settings' (neutral or not), 0 the grading variant, 1 the neutral one.
  void draw(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, const PostAddedImage* added,
            const PostFolds* folds = nullptr, int grade = -1);
  // The grade the settings do not have (for the prewarm): 1 neutral, 0 grading.
  int otherGrade() const;

 protected:
  explicit posttonemapfx(const std::string& name);
};

void install_posttonemapfx();
