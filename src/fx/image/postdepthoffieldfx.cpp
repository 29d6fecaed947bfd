// The depth-of-field post effect.
//
//   block .............. postDepthOfFieldTangent, postDepthOfFieldPackParams
//   shared programs .... from the program library, asked for by the first node
//   create ............. Create, the destructor
//   chain step ......... Render (half size: prefilter, gather, upsample; full size: CoC pass,
//                        main pass), copySource
//   install ............ install_postdepthoffieldfx
#include "fx/image/postdepthoffieldfx.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_quality.h"
#include "engine/scene/entity.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"
#include "fx/image/post_effects_pass.h"
#include "fx/image/postprocess_hooks.h"

// ---- block -----------------------------------------------------------------------------------

float postDepthOfFieldTangent(float fovDegrees) {
  const float turns = fovDegrees / 180.0f;
  return std::tan(float(double(turns) * 1.5707963267948966));
}

PostDepthOfFieldParams postDepthOfFieldPackParams(const Camera& camera, float width, float height, float focusPoint,
                                                  float focusScale, bool debugBlurSize) {
  PostDepthOfFieldParams p{};
  p.size[0] = width;
  p.size[1] = height;
  p.invSize[0] = width > 0.0f ? 1.0f / width : 0.0f;
  p.invSize[1] = height > 0.0f ? 1.0f / height : 0.0f;
  const float t = postDepthOfFieldTangent(camera.fov);
  const float aspect = height > 0.0f ? width / height : 1.0f;
  p.planeSize[0] = 2.0f * t * aspect;
  p.planeSize[1] = 2.0f * t;
  const float n = camera.nearPlane, f = camera.farPlane;
  p.nearPlane = n;
  p.farPlane = f;
  p.twoNearFar = 2.0f * n * f;
  p.farMinusNear = f - n;
  p.focusDistance = f * focusPoint;
  p.focusScale = f * focusScale;
  p.far = f;
  p.debugBlurSize = debugBlurSize ? 1.0f : 0.0f;
  return p;
}

int postDepthOfFieldDivisor(float divisor) {
  const int wanted = divisor == divisor ? int(std::lround(divisor)) : 1;  // NaN: full size
  const int used = renderResolutionDivisor(wanted, 4);
  return used == 3 ? 2 : used;  // 1, 2 or 4
}

int postDepthOfFieldTaps(float taps) {
  const int wanted = taps == taps ? int(std::lround(taps)) : 32;  // NaN: all taps
  return renderSampleCount(std::clamp(wanted, 4, 32), 32);
}

// ---- shared programs -------------------------------------------------------------------------

namespace {
constexpr const char* kVertex = "shaders/basic_composite.vsh";
constexpr const char* kCoCFragment = "shaders/post/single_pass_depth_of_field_coc.fsh";
constexpr const char* kMainFragment = "shaders/post/single_pass_depth_of_field_main.fsh";

int g_nodes = 0;

// The program from the shared library; a failed one is built again when a node is created.
// `taps` below 32 chooses the gathers' variant with that many taps (which 1 and 4).
// `adding`: the prefilter's or the upsample's variant that adds an image to the source (DOF_ADD).
ShaderProgram* program(int which, bool retryFailed, int taps = 32, int divisor = 2, bool adding = false) {
  ShaderDefines defines;
  if ((which == 5 || which == 6) && adding) defines["DOF_ADD"] = "1";
  if ((which == 4 || which == 6) && divisor == 4) defines["DOF_DIVISOR"] = "4";
  if (which == 6) defines["DOF_PREFILTER"] = "1";
  if ((which == 1 || which == 4) && taps < 32) defines["DOF_TAPS"] = std::to_string(taps);
  if (which == 2) defines["DOF_DEBUG_VIEW"] = "1";
  if (which == 3) defines["DOF_COPY"] = "1";
  if (which == 4) defines["DOF_HALF"] = "1";
  if (which == 5) defines["DOF_UPSAMPLE"] = "1";
  ShaderProgram* p = programLibraryGraphics(kVertex, which == 0 ? kCoCFragment : kMainFragment, defines);
  if (retryFailed) programLibraryRetry(p);
  return p;
}

bool on(const Cvar& cvar) { return cvar.value[0] > 0.5f; }

// Validates a framebuffer whose attachments changed; the current framebuffer stays as it was.
void validate(GFXAPI::Framebuffer* fb) {
  fb->dirty = 1;
  if (fb == currentFramebuffer) {
    setcurrent(fb);
    return;
  }
  fbPush();
  setcurrent(fb);
  fbPop();
}
}  // namespace

ShaderProgram* postDepthOfFieldProgram(int which) {
  if (which < 0 || which > 6 || g_nodes == 0) return nullptr;
  return program(which, false);
}

// ---- create ----------------------------------------------------------------------------------

postdepthoffieldfx::postdepthoffieldfx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* postdepthoffieldfx::Create(const std::string& componentName) {
  auto* node = new postdepthoffieldfx(componentName);
  node->tree = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->tree;
  CvarTreeRegisterFloat(&node->focusPoint, "Focus Point", 1.0f, 0.0f, 3.0f);
  CvarTreeRegisterFloat(&node->focusScale, "Focus Scale", 0.01f, 0.0f, 0.2f);
  CvarTreeRegisterBool(&node->debugBlurSize, "Debug Blur Size", 0.0f);
  CvarTreeRegisterFloat(&node->resolutionDivisor, "Resolution Divisor", 4.0f, 1.0f, 4.0f);
  CvarTreeRegisterFloat(&node->taps, "Taps", 16.0f, 4.0f, 32.0f);
  node->focusPoint.animatable = node->focusScale.animatable = true;
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->tree->owner = node;
  node->post = addPostOutputPin(node, node->hooks);
  node->UpdatePinLists();
  ++g_nodes;
  program(0, true);
  program(1, true);
  const int divisor = postDepthOfFieldDivisor(node->resolutionDivisor.value[0]);
  program(4, true, postDepthOfFieldTaps(node->taps.value[0]), divisor);
  program(5, true);
  program(6, true, 32, divisor);
  program(5, true, 32, 2, true);
  program(6, true, 32, divisor, true);
  node->cocFramebuffer = fbCreate("DOF:TempCOC");
  node->halfFramebuffer = fbCreate("DOF:TempHalf");
  return node;
}

postdepthoffieldfx::~postdepthoffieldfx() {
  removePostHooks(post, hooks);
  if (cocFramebuffer) {
    if (currentFramebuffer == cocFramebuffer) currentFramebuffer = nullptr;
    delete cocFramebuffer;
  }
  if (halfFramebuffer) {
    if (currentFramebuffer == halfFramebuffer) currentFramebuffer = nullptr;
    delete halfFramebuffer;
  }
  --g_nodes;
  delete tree;
}

// ---- chain step ------------------------------------------------------------------------------

void postdepthoffieldfx::copySource(GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination) {
  TextureDesc* colour = source->slots[FB_SLOT_COLOR0].texture;
  RenderContext context;
  if (!BeginRenderGfx(context, program(3, false), destination, postPassRenderState())) return;
  TextureSet images;
  images["sColor"] = ImageBinding::fromTextureMip0(colour, SAMPLER_NEAREST_CLAMP);
  float size[4];
  postEffectFramebufferSize(destination, size);
  PostDepthOfFieldParams params{};
  params.size[0] = size[0], params.size[1] = size[1], params.invSize[0] = size[2], params.invSize[1] = size[3];
  ResourceSet buffers;
  buffers["PostDepthOfFieldParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  BindBuffers(context, buffers);
  BindImages(context, images);
  DrawQuad(context, nullptr);
  EndRender(context);
}

bool postdepthoffieldfx::PassesThrough() const { return focusScale.value[0] <= 0.0f && !on(debugBlurSize); }

void postdepthoffieldfx::Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                                Renderer::Pass, const FrameContext& frame) {
  // The prewarm also draws the variants that add an image (nothing added), so that they are there
  // when the chain hands this step an addition; the plain draw comes last.
  if (buildPrewarming()) {
    PostAddedImage nothing;
    nothing.image = txtFallbackWhite();
    draw(camera, source, destination, frame, &nothing);
  }
  draw(camera, source, destination, frame, nullptr);
}

bool postdepthoffieldfx::RenderAdding(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                                      Renderer::Pass, const FrameContext& frame, const PostAddedImage& added) {
  return draw(camera, source, destination, frame, &added);
}

bool postdepthoffieldfx::draw(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                              const FrameContext& frame, const PostAddedImage* added) {
  lastAdded = false;
  const std::string label = fmt::format("postdepthoffieldfx:{0}", name);
  gpuMarkerBegin(label.c_str());
  TextureDesc* colour = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  // A source without a camera (an image that is not a scene's) takes the renderer's; without a
  // renderer there is neither a camera nor a depth to blur by, and the step copies its source.
  DeferredRenderer* renderer = frame.renderer;
  TextureDesc* depth = renderer ? renderer->currentDepth() : nullptr;
  if (!camera && renderer) camera = &renderer->camera;
  if (!colour || !destination) {
    gpuMarkerEnd();
    return !added;
  }
  if (!camera || !depth) {
    if (!added) copySource(source, destination);
    gpuMarkerEnd();
    return !added;
  }

  const uint32_t w = fbGetWidth(source), h = fbGetHeight(source);
  float size[4];
  postEffectFramebufferSize(destination, size);
  const PostDepthOfFieldParams params = postDepthOfFieldPackParams(*camera, size[0], size[1], focusPoint.value[0],
                                                                   focusScale.value[0], on(debugBlurSize));
  ResourceSet buffers;
  buffers["PostDepthOfFieldParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  TextureSet images;
  images["sDepth"] = ImageBinding::fromTextureMip0(depth, SAMPLER_NEAREST_CLAMP);
  images["sColor"] = ImageBinding::fromTextureMip0(colour, SAMPLER_LINEAR_CLAMP);

  // One full-screen pass into `fb` (its colour `written`) under the profiler label's `suffix`.
  auto pass = [&](ShaderProgram* drawn, GFXAPI::Framebuffer* fb, TextureDesc* written, const char* marker,
                  const char* suffix) {
    RenderContext context;
    if (!BeginRenderGfx(context, drawn, fb, postPassRenderState())) return;
    gpuMarkerBeginInContext(context, marker);
    GpuProfilerScope scope;
    GpuProfilerBeginInContext(scope, context, (label + suffix).c_str());
    BindBuffers(context, buffers);
    BindImages(context, images);
    DrawQuad(context, nullptr);
    if (written) BarrierImage(context, written->id);
    gpuMarkerEndInContext(context);
    GpuProfilerEnd(scope);
    EndRender(context);
  };
  // Half or quarter size (the divisor): the source and its circles averaged into one reduced
  // image (the prefilter), the gather from it alone at that size, and the upsample into the
  // destination, which takes each pixel's circle from its own depth. No full-size
  // circle-of-confusion image is made.
  const int gatherTaps = postDepthOfFieldTaps(taps.value[0]);
  const int divisor = postDepthOfFieldDivisor(resolutionDivisor.value[0]);
  const bool adding = added && added->image;
  ShaderProgram* prefilter = program(6, false, 32, divisor, adding);
  ShaderProgram* halfGather = program(4, false, gatherTaps, divisor);
  ShaderProgram* upsample = program(5, false, 32, 2, adding);
  const bool half = !on(debugBlurSize) && divisor >= 2 && w >= uint32_t(divisor) && h >= uint32_t(divisor) &&
                    prefilter && !prefilter->error && halfGather && !halfGather->error && upsample && !upsample->error;
  // Only the reduced path adds an image where it reads its source.
  if (added && !half) {
    gpuMarkerEnd();
    return false;
  }
  lastHalfSize = half;
  lastDivisor = half ? divisor : 1;
  const float addedColor[4] = {added ? added->color[0] : 0.0f, added ? added->color[1] : 0.0f,
                               added ? added->color[2] : 0.0f, 0.0f};
  if (adding) {
    buffers["PostAddedBuffer"] = BufferBinding::constants(addedColor, sizeof addedColor);
    images["s_added"] = ImageBinding::fromTextureMip0(added->image, SAMPLER_LINEAR_CLAMP);
    lastAdded = true;
  }
  if (half) {
    const uint32_t rw = w / uint32_t(divisor), rh = h / uint32_t(divisor);
    TextureDesc* filtered = get_cached_texture(rw, rh, IMAGE_TYPE_RGBA16F);
    cocFramebuffer->slots[FB_SLOT_COLOR0].texture = filtered;
    cocFramebuffer->slots[FB_SLOT_COLOR0].mipShift = 0;
    validate(cocFramebuffer);
    pass(prefilter, cocFramebuffer, filtered, "Prefilter DoF", ":Prefilter");
    images["sHalfSource"] = ImageBinding::fromTextureMip0(filtered, SAMPLER_NEAREST_CLAMP);
    TextureDesc* blurred = get_cached_texture(rw, rh, IMAGE_TYPE_RGBA16F);
    halfFramebuffer->slots[FB_SLOT_COLOR0].texture = blurred;
    halfFramebuffer->slots[FB_SLOT_COLOR0].mipShift = 0;
    validate(halfFramebuffer);
    pass(halfGather, halfFramebuffer, blurred, "Main DoF", ":Main");
    images["sHalfBlur"] = ImageBinding::fromTextureMip0(blurred, SAMPLER_LINEAR_CLAMP);
    pass(upsample, destination, destination->slots[FB_SLOT_COLOR0].texture, "Upsample DoF", ":Upsample");
    gpuMarkerEnd();
    return true;
  }

  // Full size: the circle of confusion and linear depth into a full-size target from this
  // frame's pool, then the gather into the destination (or the debug view of the circles).
  TextureDesc* coc = get_cached_texture(w, h, IMAGE_TYPE_RG16F);
  cocFramebuffer->slots[FB_SLOT_COLOR0].texture = coc;
  cocFramebuffer->slots[FB_SLOT_COLOR0].mipShift = 0;
  validate(cocFramebuffer);
  pass(program(0, false), cocFramebuffer, coc, "Precompute CoC And Depth", ":CoC");
  images["sCoCDepth"] = ImageBinding::fromTextureMip0(coc, SAMPLER_LINEAR_CLAMP);
  pass(program(on(debugBlurSize) ? 2 : 1, false, gatherTaps), destination, destination->slots[FB_SLOT_COLOR0].texture,
       "Main DoF", ":Main");
  gpuMarkerEnd();
  return true;
}

// ---- install ---------------------------------------------------------------------------------

void install_postdepthoffieldfx() {
  component_registry_install(postdepthoffieldfx::kTypeIndex, &postdepthoffieldfx::Create);
}
