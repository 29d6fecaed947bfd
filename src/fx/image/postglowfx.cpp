// The glow post effect.
//
//   sizes and block .... glowPassCount, glowHalfSize, glowPackParams
//   create ............. Create, the destructor
//   chain step ......... ensureTemporaries, Render (blur passes, merge)
//   install ............ install_postglowfx
#include "fx/image/postglowfx.h"

#include <cmath>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_quality.h"
#include "engine/shaders/shader.h"

namespace {

void setSize(GlowParams& p, uint32_t width, uint32_t height) {
  p.resolution[0] = float(width);
  p.resolution[1] = float(height);
  p.invResolution[0] = width ? 1.0f / float(width) : 0.0f;
  p.invResolution[1] = height ? 1.0f / float(height) : 0.0f;
}
}  // namespace

// ---- sizes and block -------------------------------------------------------------------------

int glowPassCount(float passes) {
  if (!(passes >= 1.0f)) return 1;  // NaN too
  if (passes >= 32.0f) return 32;
  return int(passes);
}

void glowHalfSize(uint32_t width, uint32_t height, uint32_t* halfWidth, uint32_t* halfHeight) {
  *halfWidth = width >> 1;
  *halfHeight = height >> 1;
}

int glowResolutionDivisor(float divisor) {
  const int wanted = divisor == divisor ? int(std::lround(divisor)) : 1;  // NaN: half size
  return renderResolutionDivisor(wanted, 4);
}

float glowGaussianSigma(int passes, int divisor) {
  // Per-axis variance of one diamond pass at step 1: the weights exp(-d^2 / 2) of the 13 taps.
  const double w1 = std::exp(-0.5), w2 = std::exp(-1.0), w4 = std::exp(-2.0);
  const double perAxis = (2.0 * w1 + 4.0 * w2 + 2.0 * 4.0 * w4) / (1.0 + 4.0 * (w1 + w2 + w4));
  // Pass i steps i + 1 half-size pixels; the variances of successive blurs add.
  const double n = double(passes);
  const double variance = perAxis * n * (n + 1.0) * (2.0 * n + 1.0) / 6.0;
  return float(std::sqrt(variance) / double(std::max(divisor, 1)));
}

GlowParams glowPackParams(const float threshold[4], const float color[4], float intensity, int pass, uint32_t width,
                          uint32_t height) {
  GlowParams p{};
  setSize(p, width, height);
  for (int c = 0; c < 3; ++c) {
    p.threshold[c] = pass == 0 ? threshold[c] : 0.0f;
    p.color[c] = color[c] * intensity;
  }
  p.passIndex = float(pass);
  return p;
}

// ---- create ----------------------------------------------------------------------------------

postglowfx::postglowfx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* postglowfx::Create(const std::string& componentName) {
  auto* node = new postglowfx(componentName);
  node->cvarBranch = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->cvarBranch;
  const float white[4] = {1, 1, 1, 1}, threshold[4] = {0.1f, 0.1f, 0.1f, 1.0f};
  CvarTreeRegisterFloat(&node->intensity, "Intensity", 1.0f, 0.0f, 5.0f);
  CvarTreeRegisterFloat(&node->passes, "Passes", 1.0f, 0.0f, 24.0f);
  CvarTreeRegisterColor(&node->color, "Color", white);
  CvarTreeRegisterColor(&node->threshold, "Threshold", threshold);
  // 4: the blur runs at an eighth of the source's size, where its Gaussian needs few taps.
  CvarTreeRegisterFloat(&node->resolutionDivisor, "Resolution Divisor", 4.0f, 1.0f, 4.0f);
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->cvarBranch->owner = node;

  node->postOutput = addPostOutputPin(node, node->hooks);
  node->UpdatePinLists();
  node->tempFramebuffer = fbCreate((componentName + "/temp/framebuffer").c_str());
  const std::string vertex = "shaders/basic_composite.vsh", fragment = "shaders/post/glow.fsh";
  node->blurProgram = shaderProgramFromStageFiles(vertex, fragment, "", "", "", {{"PASS_BLUR", "1"}});
  // The pass that reads the source averages the texels under each tap: its own variant, since
  // lavapipe would pay for both kinds of tap in every pass if one program chose at run time.
  node->sourceBlurProgram =
      shaderProgramFromStageFiles(vertex, fragment, "", "", "", {{"PASS_BLUR", "1"}, {"BLUR_FROM_SOURCE", "1"}});
  node->mergeProgram = shaderProgramFromStageFiles(vertex, fragment, "", "", "", {{"PASS_MERGE", "1"}});
  // Below half size: a box downsample of the thresholded source, then one Gaussian per axis.
  node->downsampleProgram = shaderProgramFromStageFiles(vertex, fragment, "", "", "", {{"PASS_DOWNSAMPLE", "1"}});
  node->gaussianProgram = shaderProgramFromStageFiles(vertex, fragment, "", "", "", {{"PASS_GAUSSIAN", "1"}});
  return node;
}

postglowfx::~postglowfx() {
  removePostHooks(postOutput, hooks);
  grdProgramRelease(blurProgram);
  grdProgramRelease(sourceBlurProgram);
  grdProgramRelease(mergeProgram);
  grdProgramRelease(downsampleProgram);
  grdProgramRelease(gaussianProgram);
  txtRelease(temp1);
  txtRelease(temp2);
  if (currentFramebuffer == tempFramebuffer) currentFramebuffer = nullptr;
  delete tempFramebuffer;
  delete cvarBranch;
}

// ---- chain step ------------------------------------------------------------------------------

void postglowfx::ensureTemporaries(uint32_t width, uint32_t height) {
  if (temp1 && temp2 && temp1->width == width && temp1->height == height) return;
  txtRelease(temp1);
  txtRelease(temp2);
  temp1 = txtCreate("PostGlowTemp1", TEXTURE_2D, width, height, IMAGE_TYPE_RGBA16F);
  temp2 = txtCreate("PostGlowTemp2", TEXTURE_2D, width, height, IMAGE_TYPE_RGBA16F);
}

bool postglowfx::PassesThrough() const {
  for (int c = 0; c < 3; ++c)
    if (color.value[c] * intensity.value[0] != 0.0f) return false;
  return true;
}

void postglowfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                        const FrameContext&) {
  lastPassesDrawn = 0;
  lastMergedGlow = nullptr;
  lastDivisor = 0;
  lastLeftAddition = false;
  // The step's marker and timing scope.
  const std::string label = "postglowfx:" + name;
  gpuMarkerBegin(label.c_str());
  GpuProfilerScope scope;
  GlowParams params{};
  TextureDesc* sourceColor = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  TextureDesc* glow = destination ? blurGlow(source, &params, scope) : nullptr;
  // Merge: source + glow x colour into the destination. The block keeps the last pass's fields
  // but takes the destination's size.
  RenderContext context;
  if (glow && mergeProgram && BeginRenderGfx(context, mergeProgram, destination, postPassRenderState())) {
    setSize(params, fbGetWidth(destination), fbGetHeight(destination));
    ResourceSet buffers;
    buffers["GlowParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
    BindBuffers(context, buffers);
    BarrierImage(context, sourceColor->id);
    // The glow is read again under "s_glow" through a bilinear sampler (DrawQuad's are nearest).
    TextureSet images;
    images["s_glow"] = ImageBinding::fromTextureMip0(glow, SAMPLER_LINEAR_CLAMP);
    BindImages(context, images);
    DrawQuad(context, sourceColor, glow);
    if (TextureDesc* written = destination->slots[FB_SLOT_COLOR0].texture) BarrierImage(context, written->id);
    lastMergedGlow = glow;
  }
  EndRender(context);
  // The timing scope closes with `scope`; the marker closes.
  gpuMarkerEnd();
}

bool postglowfx::LeaveAddition(Camera*, GFXAPI::Framebuffer* source, const FrameContext&, PostAddedImage& added) {
  const std::string label = "postglowfx:" + name;
  gpuMarkerBegin(label.c_str());
  GpuProfilerScope scope;
  GlowParams params{};
  TextureDesc* glow = blurGlow(source, &params, scope);
  gpuMarkerEnd();
  if (!glow) return false;
  added.image = glow;
  for (int c = 0; c < 3; ++c) added.color[c] = params.color[c];
  lastMergedGlow = glow;
  lastLeftAddition = true;
  return true;
}

TextureDesc* postglowfx::blurGlow(GFXAPI::Framebuffer* source, GlowParams* params, GpuProfilerScope& scope) {
  lastPassesDrawn = 0;
  lastMergedGlow = nullptr;
  lastDivisor = 0;
  lastLeftAddition = false;
  const std::string label = "postglowfx:" + name;
  TextureDesc* sourceColor = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  // The source validated (the current framebuffer stays), the temporaries at half its size
  // (divided further below half size).
  const int divisor = glowResolutionDivisor(resolutionDivisor.value[0]);
  uint32_t halfWidth = 0, halfHeight = 0;
  if (source) {
    setcurrent(source);
    glowHalfSize(fbGetWidth(source), fbGetHeight(source), &halfWidth, &halfHeight);
    halfWidth /= uint32_t(divisor);
    halfHeight /= uint32_t(divisor);
  }
  // A source without colour, or too small to halve, leaves the destination as it was.
  if (sourceColor && halfWidth && halfHeight && tempFramebuffer) ensureTemporaries(halfWidth, halfHeight);
  // Without the blur program nothing is drawn.
  const bool reduced = divisor > 1 && downsampleProgram && gaussianProgram;
  if (!((reduced || blurProgram) && sourceColor && temp1 && temp2 && halfWidth && halfHeight && tempFramebuffer))
    return nullptr;
  GpuProfilerBegin(scope, label.c_str(), true);
  lastDivisor = reduced ? divisor : 1;
  const int n = glowPassCount(passes.value[0]);
  *params = glowPackParams(threshold.value, color.value, intensity.value[0], 0, 0, 0);
  return reduced ? blurReduced(sourceColor, n, divisor, params) : blurHalfSize(sourceColor, n, params);
}

// Blur passes at half size, ping-ponging between the temporaries: Input is the source
// image, Output the first temporary. Returns the image last drawn.
TextureDesc* postglowfx::blurHalfSize(TextureDesc* sourceColor, int n, GlowParams* params) {
  TextureDesc* input = sourceColor;
  TextureDesc* output = temp1;
  for (int i = 0; i < n; ++i) {
    RenderContext context;
    ShaderProgram* program = input == sourceColor ? sourceBlurProgram : blurProgram;
    if (!beginTemporaryPass(context, program, output)) {
      EndRender(context);
      continue;  // Input and Output stay: the next pass reads what was last drawn
    }
    *params = glowPackParams(threshold.value, color.value, intensity.value[0], i, fbGetWidth(tempFramebuffer),
                             fbGetHeight(tempFramebuffer));
    ResourceSet buffers;
    buffers["GlowParamsBuffer"] = BufferBinding::constants(params, sizeof *params);
    BindBuffers(context, buffers);
    if (program == sourceBlurProgram) {
      // The source pass averages 2 x 2 texels with one bilinear read.
      TextureSet images;
      images["s_glowSource"] = ImageBinding::fromTextureMip0(input, SAMPLER_LINEAR_CLAMP);
      BindImages(context, images);
    }
    DrawQuad(context, input);
    BarrierImage(context, output->id);
    ++lastPassesDrawn;
    if (i % 2 == 0) {
      input = temp1;
      output = temp2;
    } else {
      input = temp2;
      output = temp1;
    }
    EndRender(context);
  }
  return input;
}

// Below half size: the thresholded source box-filtered into the first temporary, then a Gaussian
// across (into the second) and one down (back into the first) whose spread matches the half-size
// passes' blur at this size. Returns the first temporary, or null when a pass failed.
TextureDesc* postglowfx::blurReduced(TextureDesc* sourceColor, int n, int divisor, GlowParams* params) {
  // The spread in pixels of the drawn picture: as far across the presented picture at any scale.
  const float sigma = glowGaussianSigma(n, divisor) * renderPictureScale;
  struct Step {
    ShaderProgram* program;
    TextureDesc* input;
    TextureDesc* output;
    float direction;  // 0 across, 1 down (the Gaussian passes)
  } steps[3] = {{downsampleProgram, sourceColor, temp1, 0.0f},
                {gaussianProgram, temp1, temp2, 0.0f},
                {gaussianProgram, temp2, temp1, 1.0f}};
  for (const Step& step : steps) {
    RenderContext context;
    if (!beginTemporaryPass(context, step.program, step.output)) {
      EndRender(context);
      return nullptr;
    }
    *params = glowPackParams(threshold.value, color.value, intensity.value[0], 0, fbGetWidth(tempFramebuffer),
                             fbGetHeight(tempFramebuffer));
    params->unused0 = step.direction;
    params->unused1 = sigma;
    ResourceSet buffers;
    buffers["GlowParamsBuffer"] = BufferBinding::constants(params, sizeof *params);
    BindBuffers(context, buffers);
    TextureSet images;
    images["s_glowSource"] = ImageBinding::fromTextureMip0(step.input, SAMPLER_LINEAR_CLAMP);
    BindImages(context, images);
    DrawQuad(context, step.input);
    BarrierImage(context, step.output->id);
    ++lastPassesDrawn;
    EndRender(context);
  }
  return temp1;
}

bool postglowfx::beginTemporaryPass(RenderContext& context, ShaderProgram* program, TextureDesc* output) {
  tempFramebuffer->slots[FB_SLOT_COLOR0].texture = output;
  tempFramebuffer->slots[FB_SLOT_COLOR0].mipShift = 0;
  tempFramebuffer->dirty = 1;
  setcurrent(tempFramebuffer);
  return program && BeginRenderGfx(context, program, tempFramebuffer, postPassRenderState());
}

// ---- install ---------------------------------------------------------------------------------

void install_postglowfx() { component_registry_install(postglowfx::kTypeIndex, &postglowfx::Create); }
