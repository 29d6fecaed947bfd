// The tonemap post effect.
//
//   factors and block .. tonemapFactors, tonemapPackParams
//   create ............. Create, the destructor, Settings
//   chain step ......... Render
//   install ............ install_posttonemapfx
#include "fx/image/posttonemapfx.h"

#include <cmath>
#include <iterator>
#include <string>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/render_context.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"

// ---- factors and block -----------------------------------------------------------------------

TonemapFactors tonemapFactors(const TonemapSettings& s) {
  // Averages only the red, green and blue components. The fourth component of each colour acts as
  // a master offset added to every channel, so a channel's setting moves it only relative to the
  // other two.
  auto mean = [](const float(&c)[4]) { return (c[1] + c[0] + c[2]) / 3.0f; };
  const float liftMean = mean(s.lift), gainMean = mean(s.gain), gammaMean = mean(s.gamma);
  TonemapFactors f{};
  for (int c = 0; c < 3; ++c) {
    // Example: lift (0.1, 0, -0.1, 0.05) has a mean of 0, so the factors are (0.15, 0.05, -0.05).
    f.lift[c] = s.lift[c] - liftMean + s.lift[3];
    // The +1 makes the all-zero default a gain of 1 in every channel.
    f.gain[c] = s.gain[c] - gainMean + s.gain[3] + 1.0f;
    // The input "Gamma" + 0.5 lands on mid grey; logarithms in single precision, the reciprocal
    // in double. Degenerate settings pass whatever this yields.
    const float towards = std::log((0.5f - f.lift[c]) / (f.gain[c] - f.lift[c]));
    // With the defaults (lift 0, gain 1, gamma 0), towards and from are both log(0.5f). The ratio
    // is then exactly 1, so the default grade is neutral.
    const float from = std::log(s.gamma[c] - gammaMean + s.gamma[3] + 0.5f);
    // This is from/towards. Example: a gamma master of 0.25 with lift 0 and gain 1 gives
    // log(0.75)/log(0.5), about 0.415.
    f.gamma[c] = float(1.0 / double(towards / from));
  }
  return f;
}

// The comparison is exact. A NaN factor fails it, so a degenerate grade is never treated as
// neutral.
bool tonemapNeutralGrade(const TonemapParams& p) {
  for (int c = 0; c < 3; ++c)
    if (!(p.lift[c] == 0.0f && p.gamma[c] == 1.0f && p.gain[c] == 1.0f)) return false;
  return true;
}

TonemapParams tonemapPackParams(const TonemapSettings& s, uint32_t width, uint32_t height) {
  const TonemapFactors f = tonemapFactors(s);
  TonemapParams p{};
  p.resolution[0] = float(width);
  p.resolution[1] = float(height);
  p.invResolution[0] = width ? 1.0f / float(width) : 0.0f;
  p.invResolution[1] = height ? 1.0f / float(height) : 0.0f;
  for (int c = 0; c < 3; ++c) {
    p.lift[c] = f.lift[c];
    p.gamma[c] = f.gamma[c];
    p.gain[c] = f.gain[c];
  }
  // The fourth components are fixed and do not come from the settings, because the masters are
  // already folded into the rgb factors above.
  p.lift[3] = 0.0f;
  p.gamma[3] = 1.0f;
  p.gain[3] = 0.0f;
  for (int c = 0; c < 4; ++c) p.contrast[c] = s.contrast[c];
  p.saturation = s.saturation;
  p.exposure = s.exposure;
  p.blend = s.blend;
  p.type = CvarValueToInt(double(s.type));
  return p;
}

// ---- create ----------------------------------------------------------------------------------

const char* const posttonemapfx::kTypeNames[] = {"Simple", "ACES", "Uncharted", "Reinhardt", "Haarm", nullptr};

posttonemapfx::posttonemapfx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* posttonemapfx::Create(const std::string& componentName) {
  auto* node = new posttonemapfx(componentName);
  node->cvarBranch = new CvarTreeNode(componentName, nullptr);
  // Registration goes into whatever cvarTreeCurrent names. The caller's branch is saved here and
  // restored at the end, falling back to the root when none was set.
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->cvarBranch;
  // With these defaults, tonemapFactors gives lift 0, gamma 1 and gain 1, so a new node starts
  // with a neutral grade.
  const float zero[4] = {0, 0, 0, 0}, contrast[4] = {0, 0, 0, 1};
  CvarTreeRegisterEnum(&node->type, "Type", const_cast<const char**>(kTypeNames), 0);
  CvarTreeRegisterColor(&node->lift, "Lift", zero);
  CvarTreeRegisterColor(&node->gamma, "Gamma", zero);
  CvarTreeRegisterColor(&node->gain, "Gain", zero);
  CvarTreeRegisterColor(&node->contrast, "Contrast", contrast);
  CvarTreeRegisterFloat(&node->exposure, "Exposure", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&node->blend, "Blend", 1.0f, 0.0f, 2.0f);
  CvarTreeRegisterFloat(&node->saturation, "Saturation", 1.0f, 0.0f, 2.0f);
  // "Type" stays out of this list and cannot be keyed. The grade can be keyed, which is why the
  // prewarm also draws the other grade.
  for (Cvar* keyable :
       {&node->lift, &node->gamma, &node->gain, &node->contrast, &node->exposure, &node->blend, &node->saturation})
    keyable->animatable = true;
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->cvarBranch->owner = node;

  node->postOutput = addPostOutputPin(node, node->hooks);
  node->UpdatePinLists();
  // The general program chooses the curve per pixel from the block's type. The per-curve variants
  // below fall back to it.
  node->program =
      shaderProgramFromStageFiles("shaders/basic_composite.vsh", "shaders/post/tonemap.fsh", "", "", "", {});
  return node;
}

posttonemapfx::~posttonemapfx() {
  // The hooks come off the pin before the programs go.
  removePostHooks(postOutput, hooks);
  grdProgramRelease(program);
  for (ShaderProgram* p : curvePrograms) grdProgramRelease(p);
  for (ShaderProgram* p : addingPrograms) grdProgramRelease(p);
  for (ShaderProgram* p : neutralPrograms) grdProgramRelease(p);
  for (ShaderProgram* p : neutralAddingPrograms) grdProgramRelease(p);
  for (auto& [key, p] : foldedPrograms) grdProgramRelease(p);
  delete cvarBranch;
}

// Colours copy all four components, and each scalar takes the first component of its cvar.
TonemapSettings posttonemapfx::Settings() const {
  TonemapSettings s;
  for (int c = 0; c < 4; ++c) {
    s.lift[c] = lift.value[c];
    s.gamma[c] = gamma.value[c];
    s.gain[c] = gain.value[c];
    s.contrast[c] = contrast.value[c];
  }
  s.exposure = exposure.value[0];
  s.blend = blend.value[0];
  s.saturation = saturation.value[0];
  s.type = type.value[0];
  return s;
}

// ---- chain step ------------------------------------------------------------------------------

ShaderProgram* posttonemapfx::ProgramFor(int curve, bool neutral) {
  // Without the general program, the caller gets null and draw draws nothing.
  if (!program) return nullptr;
  // A curve outside 0..4 (for example -1 or 7) draws with the general program.
  if (curve < 0 || curve >= int(std::size(curvePrograms))) return program;
  // When the neutral variant fails to build, control falls through to the plain curve variant and
  // then to the general program.
  if (neutral) {
    ShaderProgram*& variant = neutralPrograms[curve];
    // Each slot is built once. A build that returns a program with its error set stays in the slot
    // and is not retried.
    if (!variant)
      variant = shaderProgramFromStageFiles("shaders/basic_composite.vsh", "shaders/post/tonemap.fsh", "", "", "",
                                            {{"TONEMAP_TYPE", std::to_string(curve)}, {"TONEMAP_NEUTRAL_GRADE", "1"}});
    if (variant && !variant->error) return variant;
  }
  ShaderProgram*& variant = curvePrograms[curve];
  if (!variant)
    variant = shaderProgramFromStageFiles("shaders/basic_composite.vsh", "shaders/post/tonemap.fsh", "", "", "",
                                          {{"TONEMAP_TYPE", std::to_string(curve)}});
  return variant && !variant->error ? variant : program;
}

ShaderProgram* posttonemapfx::AddingProgramFor(int curve, bool neutral) {
  // Unlike ProgramFor, an out-of-range curve is mapped to curve 0 here, and a failed build gives
  // null with no general fallback.
  const int index = curve >= 0 && curve < int(std::size(addingPrograms)) ? curve : 0;
  ShaderProgram*& variant = neutral ? neutralAddingPrograms[index] : addingPrograms[index];
  if (!variant) {
    ShaderDefines defines = {{"TONEMAP_TYPE", std::to_string(index)}, {"TONEMAP_ADD", "1"}};
    if (neutral) defines.emplace("TONEMAP_NEUTRAL_GRADE", "1");
    variant =
        shaderProgramFromStageFiles("shaders/basic_composite.vsh", "shaders/post/tonemap.fsh", "", "", "", defines);
  }
  return variant && !variant->error ? variant : nullptr;
}

ShaderProgram* posttonemapfx::FoldedProgramFor(int curve, const PostFolds& folds, bool neutral) {
  const int index = curve >= 0 && curve < int(std::size(curvePrograms)) ? curve : 0;
  // An added image counts only when it has an image.
  const bool adding = folds.added && folds.added->image;
  // The key includes the read and overlay keys (-1 when absent), so each pairing of folded steps
  // gets its own program.
  ShaderProgram*& variant = foldedPrograms[{index, neutral, adding, folds.read ? folds.read->key : -1,
                                            folds.overlay ? folds.overlay->key : -1}];
  if (!variant) {
    ShaderDefines defines;
    // insert never overwrites, so on a clash the read step's define is kept over the overlay's.
    for (const PostFoldedStep* step : {folds.read, folds.overlay})
      if (step) defines.insert(step->defines.begin(), step->defines.end());
    // Assigning with [] overrides any TONEMAP_TYPE a folded step set. The emplace calls below
    // leave an existing define as it is.
    defines["TONEMAP_TYPE"] = std::to_string(index);
    if (adding) defines.emplace("TONEMAP_ADD", "1");
    if (neutral) defines.emplace("TONEMAP_NEUTRAL_GRADE", "1");
    variant =
        shaderProgramFromStageFiles("shaders/basic_composite.vsh", "shaders/post/tonemap.fsh", "", "", "", defines);
  }
  return variant && !variant->error ? variant : nullptr;
}

void posttonemapfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                           const FrameContext&) {
  // The prewarm also draws the variant that adds an image (nothing added), so that it is there
  // when the chain hands this step an addition, and both with the other grade (keys may change
  // it); the plain draw comes last.
  if (buildPrewarming()) {
    // The white fallback makes `adding` true in draw, so the TONEMAP_ADD variant gets built.
    PostAddedImage nothing;
    nothing.image = txtFallbackWhite();
    // This draws the adding variant with the other grade and then with the settings' grade.
    for (int grade : {otherGrade(), -1}) draw(source, destination, &nothing, nullptr, grade);
    draw(source, destination, nullptr, nullptr, otherGrade());
  }
  // Each draw resets the last* flags and overwrites the destination, so the frame's real draw must
  // be the final one.
  draw(source, destination, nullptr);
}

bool posttonemapfx::RenderAdding(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                                 const FrameContext&, const PostAddedImage& added) {
  draw(source, destination, &added);
  return true;
}

bool posttonemapfx::RenderFolded(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                                 const FrameContext&, const PostFolds& folds) {
  // This is the same curve draw later takes from params.type.
  const int curve = CvarValueToInt(double(type.value[0]));
  // The size does not affect the grade, so 0 x 0 serves for the neutral test.
  const TonemapParams params = tonemapPackParams(Settings(), 0, 0);
  // This builds and caches the folded variant before anything is drawn. Returning false tells the
  // chain that this fold cannot be drawn.
  if (!program || !FoldedProgramFor(curve, folds, tonemapNeutralGrade(params))) return false;
  if (buildPrewarming()) draw(source, destination, folds.added, &folds, otherGrade());
  draw(source, destination, folds.added, &folds);
  return true;
}

// Settings with a neutral grade return 0, the grading variant. Any other settings return 1, the
// neutral variant.
int posttonemapfx::otherGrade() const { return tonemapNeutralGrade(tonemapPackParams(Settings(), 0, 0)) ? 0 : 1; }

void posttonemapfx::draw(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, const PostAddedImage* added,
                         const PostFolds* folds, int grade) {
  // The flags are cleared first, so a draw that is skipped leaves all three false.
  lastAdded = false;
  lastOverlaid = false;
  lastReadFolded = false;
  // The step's marker and timing scope (the scope times the pass with the steps folded into it).
  const std::string label = "posttonemapfx:" + name;
  gpuMarkerBegin(label.c_str());
  // Without a program the destination keeps what it held.
  TextureDesc* sourceColor = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  if (program && sourceColor && destination) {
    // Factors and block from the destination's size; one quad over the source colour.
    RenderContext context;
    const TonemapParams params = tonemapPackParams(Settings(), fbGetWidth(destination), fbGetHeight(destination));
    const bool adding = added && added->image;
    // A grade of -1 tests the settings themselves. The prewarm passes 0 or 1 to force a variant.
    const bool neutral = grade < 0 ? tonemapNeutralGrade(params) : grade == 1;
    // Folded steps take precedence over an added image, which takes precedence over the plain
    // curve program.
    ShaderProgram* drawn = folds    ? FoldedProgramFor(params.type, *folds, neutral)
                           : adding ? AddingProgramFor(params.type, neutral)
                                    : ProgramFor(params.type, neutral);
    if (drawn && BeginRenderGfx(context, drawn, destination, postPassRenderState())) {
      GpuProfilerScope scope(label.c_str(), false);
      ResourceSet buffers;
      buffers["TonemapParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
      // The added image's rgb with alpha 0, or zeros when nothing is added. It is bound only when
      // adding.
      const float color[4] = {added ? added->color[0] : 0.0f, added ? added->color[1] : 0.0f,
                              added ? added->color[2] : 0.0f, 0.0f};
      TextureSet images;
      if (adding) {
        buffers["TonemapAddedBuffer"] = BufferBinding::constants(color, sizeof color);
        images["s_added"] = ImageBinding::fromTextureMip0(added->image, SAMPLER_LINEAR_CLAMP);
        lastAdded = true;
      }
      // The read step binds before the overlay, so on a shared block or image name the overlay's
      // binding wins.
      for (const PostFoldedStep* step : {folds ? folds->read : nullptr, folds ? folds->overlay : nullptr}) {
        if (!step) continue;
        buffers[step->block] = BufferBinding::constants(step->constants.data(), uint32_t(step->constants.size()));
        for (const auto& [name, binding] : step->images) images[name] = binding;
      }
      // These flags are set only inside the successful begin, so they record what was actually
      // drawn.
      lastReadFolded = folds && folds->read;
      lastOverlaid = folds && folds->overlay;
      // The images call is skipped when there are none to bind.
      if (!images.empty()) BindImages(context, images);
      BindBuffers(context, buffers);
      DrawQuad(context, sourceColor);
      GpuProfilerEnd(scope);
    }
    // The pass ends.
    EndRender(context);
  }
  // The marker closes.
  gpuMarkerEnd();
}

// ---- install ---------------------------------------------------------------------------------

void install_posttonemapfx() { component_registry_install(posttonemapfx::kTypeIndex, &posttonemapfx::Create); }
