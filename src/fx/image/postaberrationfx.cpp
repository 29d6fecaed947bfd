// The aberration post effect.
#include "fx/image/postaberrationfx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_library.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"
#include "fx/image/post_effects_pass.h"
#include "fx/image/postprocess_hooks.h"

postaberrationfx::postaberrationfx(const std::string& componentName) : EngineComponent(kTypeIndex, componentName) {}

EngineComponent* postaberrationfx::Create(const std::string& componentName) {
  auto* node = new postaberrationfx(componentName);
  node->tree = new CvarTreeNode(componentName, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = node->tree;
  CvarTreeRegisterFloat(&node->strength, "Strength", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&node->spread, "Spread", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterText(&node->includedTags, "included tags", "");
  CvarTreeRegisterFloat(&node->taps, "Taps", 8.0f, 2.0f, 12.0f);
  CvarTreeRegisterFloat(&node->resolutionDivisor, "Resolution Divisor", 2.0f, 1.0f, 2.0f);
  node->strength.animatable = node->spread.animatable = true;
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  node->tree->owner = node;
  node->post = addPostOutputPin(node, node->hooks);
  node->UpdatePinLists();
  node->program = shaderProgramFromStageFiles("shaders/basic_composite.vsh", "shaders/blur/radial.fsh", "", "", "", {});
  node->halfFramebuffer = fbCreate("Aberration:Half");
  return node;
}

postaberrationfx::~postaberrationfx() {
  removePostHooks(post, hooks);
  grdProgramRelease(program);
  if (halfFramebuffer) {
    if (currentFramebuffer == halfFramebuffer) currentFramebuffer = nullptr;
    delete halfFramebuffer;
  }
  delete tree;
}

PostAberrationParams postAberrationPackParams(const postaberrationfx& node, const GFXAPI::Framebuffer* destination) {
  PostAberrationParams p{};
  float size[4];
  postEffectFramebufferSize(destination, size);
  p.size[0] = size[0];
  p.size[1] = size[1];
  p.invSize[0] = size[2];
  p.invSize[1] = size[3];
  p.strength = node.strength.value[0];
  p.spread = node.spread.value[0];
  p.tagMask = postEffectTagMask(node.includedTags.text);
  return p;
}

int postAberrationTaps(float taps) {
  const int wanted = taps == taps ? int(std::lround(taps)) : 12;  // NaN: all taps
  return renderSampleCount(std::clamp(wanted, 2, 12), 12);
}

bool postAberrationAdaptive() { return !renderQuality.fullCost; }

int postAberrationDivisor(float divisor) {
  const int wanted = divisor == divisor ? int(std::lround(divisor)) : 1;  // NaN: full size
  return renderResolutionDivisor(wanted, 2);
}

float postAberrationEdgeLine(float width, float height, float strength, float spread) {
  const float reach = std::fabs(strength) * 0.02f * std::max({1.0f, 1.0f + spread * 0.5f, 1.0f + spread});
  return 0.5f * std::min(width, height) * reach;
}

bool postAberrationNearSquare(float width, float height, float strength, float spread, float halfExtent[2]) {
  // The shader's reach per colour; the longest sets the blue line.
  const float base = strength * 0.02f;
  const float longest = std::max({base, base * (1.0f + spread * 0.5f), base * (1.0f + spread)});
  halfExtent[0] = 0.5f * width;
  halfExtent[1] = 0.5f * height;
  if (!(longest > 0.0f)) return false;  // every line short (or NaN): the whole picture
  // Lines from kAberrationSplitLine on take no taps; two pixels more cover the rounding of the
  // pixel centres and the rasterisation of the square's edges.
  const float reach = kAberrationSplitLine / longest + 2.0f;
  if (!(reach < halfExtent[0] || reach < halfExtent[1])) return false;
  halfExtent[0] = std::min(halfExtent[0], std::ceil(reach));
  halfExtent[1] = std::min(halfExtent[1], std::ceil(reach));
  return true;
}

bool postAberrationSplits(const postaberrationfx& node, const PostAberrationParams& params, uint32_t width,
                          uint32_t height) {
  return postAberrationAdaptive() && postAberrationDivisor(node.resolutionDivisor.value[0]) == 2 && width >= 2 &&
         height >= 2 && node.halfFramebuffer &&
         postAberrationEdgeLine(params.size[0], params.size[1], params.strength, params.spread) >= kAberrationSplitLine;
}

bool postaberrationfx::LeaveSourceRead(GFXAPI::Framebuffer* destination, PostFoldedStep& read) {
  lastLeftRead = false;
  if (!destination) return false;
  const PostAberrationParams params = postAberrationPackParams(*this, destination);
  // The prewarm asks for the variant whatever the strength is then: keys may make the lines short.
  if (!buildPrewarming() && postAberrationSplits(*this, params, fbGetWidth(destination), fbGetHeight(destination)))
    return false;
  const int n = postAberrationTaps(taps.value[0]);
  const bool adaptive = postAberrationAdaptive();
  read.defines = {{"SOURCE_READ_ABERRATION", "1"}, {"ABERRATION_TAPS", std::to_string(n)}};
  if (adaptive) read.defines["ABERRATION_ADAPTIVE"] = "1";
  read.key = 100 + 2 * n + (adaptive ? 1 : 0);
  read.block = "PostAberrationParamsBuffer";
  read.constants.resize(sizeof params);
  std::memcpy(read.constants.data(), &params, sizeof params);
  read.images.clear();
  lastLeftRead = !buildPrewarming();
  return true;
}

bool postaberrationfx::PassesThrough() const { return strength.value[0] == 0.0f; }

void postaberrationfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Renderer::Pass,
                              const FrameContext& frame) {
  lastLeftRead = false;
  const std::string label = fmt::format("postaberrationfx:{0}", name);
  gpuMarkerBegin(label.c_str());
  TextureDesc* colour = source ? source->slots[FB_SLOT_COLOR0].texture : nullptr;
  // Fewer taps than the full 12, or each pixel's own count (below the full cost): that variant
  // from the shared library; `extra` adds the half-size pass's or the split's define.
  const int n = postAberrationTaps(taps.value[0]);
  const bool adaptive = postAberrationAdaptive();
  auto variant = [&](const char* extra) -> ShaderProgram* {
    if (n == 12 && !adaptive) return program;
    ShaderDefines defines = {{"ABERRATION_TAPS", std::to_string(n)}};
    if (adaptive) defines["ABERRATION_ADAPTIVE"] = "1";
    if (extra) defines[extra] = "1";
    if (extra && std::string(extra) == "ABERRATION_SPLIT_FAR") defines["ABERRATION_SPLIT"] = "1";
    return programLibraryGraphics("shaders/basic_composite.vsh", "shaders/blur/radial.fsh", defines);
  };
  const PostAberrationParams params = postAberrationPackParams(*this, destination);
  ResourceSet buffers = bindSceneMaterialsAndLights();
  const float pair[2] = {frame.timestep.time, frame.timestep.delta};
  bindGlobalVariables(&buffers, pair);
  buffers["PostAberrationParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  // One full-screen pass of `drawn` into `fb`; with `inner`, the same pass then draws `inner` over
  // the centred rectangle of half extents `square` (pixels), without a pass boundary between.
  TextureSet images;
  auto pass = [&](ShaderProgram* drawn, GFXAPI::Framebuffer* fb, const char* suffix, ShaderProgram* inner = nullptr,
                  const float* square = nullptr) {
    RenderContext context;
    if (drawn && !drawn->error && BeginRenderGfx(context, drawn, fb, postPassRenderState())) {
      GpuProfilerScope scope((label + suffix).c_str(), false);
      buffers.erase("BasicDeferredParamsBuffer");
      BindBuffers(context, buffers);
      if (!images.empty()) BindImages(context, images);
      DrawQuad(context, colour);
      if (inner && square && !inner->error && ChangeProgramGfx(context, inner)) {
        float quad[56];
        std::copy_n(drawQuadDefaultParams(), 56, quad);
        quad[32] *= 2.0f * square[0] / std::max(1.0f, float(fbGetWidth(fb)));
        quad[37] *= 2.0f * square[1] / std::max(1.0f, float(fbGetHeight(fb)));
        buffers["BasicDeferredParamsBuffer"] = BufferBinding::constants(quad, sizeof quad);
        BindBuffers(context, buffers);
        if (!images.empty()) BindImages(context, images);
        DrawQuad(context, colour);
      }
      if (TextureDesc* written = fb->slots[FB_SLOT_COLOR0].texture) BarrierImage(context, written->id);
      GpuProfilerEnd(scope);
      EndRender(context);
    }
  };
  lastSplit = false;
  if (!colour || !destination) {
    gpuMarkerEnd();
    return;
  }
  // The long lines from a half-size image when most of the picture has them; the prewarm draws
  // both ways.
  const uint32_t w = fbGetWidth(destination), h = fbGetHeight(destination);
  const bool prewarming = buildPrewarming();
  const bool split = prewarming ? adaptive && postAberrationDivisor(resolutionDivisor.value[0]) == 2 && w >= 2 &&
                                      h >= 2 && halfFramebuffer
                                : postAberrationSplits(*this, params, w, h);
  if (!split || prewarming) pass(variant(nullptr), destination, "");
  if (split) {
    ShaderProgram* half = variant("ABERRATION_HALF");
    ShaderProgram* combine = variant("ABERRATION_SPLIT");
    TextureDesc* far = get_cached_texture(w / 2, h / 2, IMAGE_TYPE_RGBA16F);
    halfFramebuffer->slots[FB_SLOT_COLOR0].texture = far;
    halfFramebuffer->slots[FB_SLOT_COLOR0].mipShift = 0;
    halfFramebuffer->dirty = 1;
    if (halfFramebuffer == currentFramebuffer) {
      setcurrent(halfFramebuffer);
    } else {
      fbPush();
      setcurrent(halfFramebuffer);
      fbPop();
    }
    pass(half, halfFramebuffer, ":Half");
    images["s_aberrationHalf"] = ImageBinding::fromTextureMip0(far, SAMPLER_LINEAR_CLAMP);
    // Only the pixels near the centre take taps of their own; the rest read the half-size mean.
    // That loop costs every pixel of a draw on this driver whatever its count, so the picture is
    // drawn without it, then in the same pass the centred square that holds every short line with
    // it (the same result there as one draw with it everywhere).
    float square[2];
    const bool near =
        postAberrationNearSquare(params.size[0], params.size[1], params.strength, params.spread, square) || prewarming;
    lastNearSquare[0] = lastNearSquare[1] = 0.0f;
    if (near) {
      pass(variant("ABERRATION_SPLIT_FAR"), destination, ":Split", combine, square);
      lastNearSquare[0] = square[0], lastNearSquare[1] = square[1];
    } else {
      pass(combine, destination, ":Split");
    }
    lastSplit = true;
  }
  gpuMarkerEnd();
}

void install_postaberrationfx() { component_registry_install(postaberrationfx::kTypeIndex, &postaberrationfx::Create); }
