// The deferred composite: the hooks, the program variants by the inputs that hold a known
// constant, and the composite pass itself.
//
// Sections: hooks and helpers; inputs and variants (compositeVariant); the pass (DeferredComposite).
#include "engine/renderer/deferred/composite.h"

#include <cmath>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/cmdline.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"

int compositeResolveNeighbourhood = 5;
bool compositeFusedResolve = true;

namespace {
CompositeHooks installedHooks;
}  // namespace

CompositeHooks compositeHooksInstall(const CompositeHooks& hooks) {
  const CompositeHooks previous = installedHooks;
  installedHooks = hooks;
  return previous;
}

const CompositeHooks& compositeHooks() { return installedHooks; }

Project* compositeTimelineProject() {
  return installedHooks.timelineProject ? installedHooks.timelineProject() : nullptr;
}

namespace {
TextureDesc* colour(const GFXAPI::Framebuffer* fb, int slot) { return fb ? fb->slots[slot].texture : nullptr; }

void put(TextureSet& set, const char* name, TextureDesc* texture, int sampler) {
  if (texture) set[name] = ImageBinding::fromTextureMip0(texture, sampler);
}

// Makes `fb` valid, through the framebuffer stack when it is not the current one.
void validateFramebuffer(GFXAPI::Framebuffer* fb) {
  if (!fb) return;
  if (fb == currentFramebuffer) {
    setcurrent(fb);
    return;
  }
  fbPush();
  setcurrent(fb);
  fbPop();
}
}  // namespace

// ---- inputs and variants ----------------------------------------------------------------------

namespace {
bool everyInput = false;
const ShaderProgram* lastProgram = nullptr;
// Pixels of the composite's temporal resolve neighbourhood: the pixel's 2 x 2 block, the cross of
// 5, or the 3 x 3 block.
int compositeResolveTaps() {
  const int taps = renderSampleCount(compositeResolveNeighbourhood, 9);
  return taps >= 9 ? 9 : taps >= 5 ? 5 : 4;
}

// The resolve as a pass of its own: the shared resolve for a current image known to be finite and
// opaque (the composite writes alpha 1).
ShaderProgram* compositeResolveProgram() {
  ShaderDefines defines = {{"TAA_CURRENT_FINITE", "1"}, {"TAA_OPAQUE", "1"}};
  if (compositeResolveTaps() < 5) defines["TAA_QUAD"] = "1";
  else if (compositeResolveTaps() < 9) defines["TAA_CROSS"] = "1";
  ShaderProgram* program = programLibraryCompute("shaders/deferred/taa_resolve.comp", defines);
  return !program->error ? program : rendererProgram(RendererProgram::TaaResolve);
}

// No material of this frame's table is transparent: no pixel carries the transparent surface
// flag, so the composite never takes the ray trace (the light pass reads it for reflections).
// Unknown (no table begun) counts as some.
bool noTransparentMaterial() {
  if (materialCount <= 0 || materialCount > kMaterialTableSize) return false;
  for (int i = 0; i < materialCount; ++i)
    if (materialTable[i].transparency > 0.0f) return false;  // what sets GPU_MATERIAL_TRANSPARENT
  return true;
}

struct VariantDefine {
  CompositeInput input;
  const char* define;
};
constexpr VariantDefine kVariantDefines[] = {
    {kCompositeVoxelLighting, "NO_VOXEL_LIGHTING"},
    {kCompositeReflections, "NO_SSR"},
    {kCompositeRaytrace, "NO_RAYTRACE"},
    {kCompositeVolumetricFog, "NO_VOLUMETRIC_FOG"},
    {kCompositeVolumetricFogOff, "VOLUMETRIC_FOG_OFF"},
    {kCompositeParticles, "NO_PARTICLES"},
    {kCompositeWireframe, "NO_WIREFRAME"},
    {kCompositeRaytraceUpsample, "RAYTRACE_UPSAMPLE"},
    {kCompositeNoTransparent, "NO_TRANSPARENT"},
    {kCompositeFogUpsample, "VOLUMETRIC_FOG_UPSAMPLE"},
};

// A target not made (yet) has had nothing drawn into it: it counts as holding its cleared value,
// and the variant binds nothing there.
bool holds(const TextureDesc* t, TargetValue value) { return !t || targetContentsOf(t) == value; }
}  // namespace

uint32_t compositeConstantInputs() {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r) return 0;
  const int cur = r->pingPong;
  uint32_t constants = 0;
  if (holds(colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR0), TargetValue::Zero) &&
      holds(colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR1), TargetValue::Zero))
    constants |= kCompositeVoxelLighting;
  if (holds(colour(rendererShared.ssrDestFramebuffer, FB_SLOT_COLOR0), TargetValue::Zero))
    constants |= kCompositeReflections;
  if (holds(colour(r->fbRaytrace[cur], FB_SLOT_COLOR0), TargetValue::BlackOpaque)) constants |= kCompositeRaytrace;
  const TextureDesc* fog = colour(r->fbVolumetricFog[cur], FB_SLOT_COLOR0);
  if (holds(fog, TargetValue::Zero)) constants |= kCompositeVolumetricFog;
  else if (holds(fog, TargetValue::Ones)) constants |= kCompositeVolumetricFogOff;
  if (holds(colour(rendererShared.particlesFramebuffer, FB_SLOT_COLOR0), TargetValue::BlackOpaque))
    constants |= kCompositeParticles;
  if (holds(colour(rendererShared.wireframeFramebuffer, FB_SLOT_COLOR0), TargetValue::Zero))
    constants |= kCompositeWireframe;
  return constants;
}

ShaderDefines compositeVariantDefines(bool debugViews, uint32_t constants, int resolveTaps) {
  ShaderDefines defines;
  if (!debugViews) defines["COMPOSITE_SIMPLE"] = "1";
  for (const VariantDefine& d : kVariantDefines)
    if (constants & d.input) defines[d.define] = "1";
  if (resolveTaps > 0) defines["TAA_FUSED"] = "1";
  if (resolveTaps > 0 && resolveTaps < 5) defines["TAA_QUAD"] = "1";
  else if (resolveTaps > 0 && resolveTaps < 9) defines["TAA_CROSS"] = "1";
  return defines;
}

ShaderProgram* compositeVariant(bool debugViews, uint32_t constants, int resolveTaps) {
  constants &= kCompositeAllInputs | kCompositeRaytraceUpsample | kCompositeNoTransparent | kCompositeFogUpsample;
  if (constants & kCompositeRaytrace) constants &= ~kCompositeRaytraceUpsample;
  if (constants & (kCompositeVolumetricFog | kCompositeVolumetricFogOff)) constants &= ~kCompositeFogUpsample;
  if ((constants & kCompositeVolumetricFog) && (constants & kCompositeVolumetricFogOff))
    constants &= ~kCompositeVolumetricFogOff;  // one value at a time; 0 wins, as the smaller program
  // Every input read: the two programs the renderer builds at start-up.
  if (constants == 0 && resolveTaps <= 0)
    return rendererProgram(debugViews ? RendererProgram::Composite : RendererProgram::CompositeSimple);
  return programLibraryCompute("shaders/deferred/composite.fsh",
                               compositeVariantDefines(debugViews, constants, resolveTaps));
}

const ShaderProgram* compositeLastProgram() { return lastProgram; }
void compositeReadEveryInput(bool on) { everyInput = on; }

CompositeParamsGPU compositeParams() {
  CompositeParamsGPU p;
  const bool shown = currentProject && compositeTimelineProject() == currentProject;
  p.debugView = shown ? viewportImageBuffer : 0;
  DeferredRenderer* r = currentDeferredRenderer;
  if (r) p.raytraceRatio = deferredRaytraceShare(r->fbRaytrace[r->pingPong]);
  return p;
}

int compositeShownDebugView() { return cmdlineHasArg("-ui") ? compositeParams().debugView : 0; }

void compositeReprojection(const DeferredParamsGPU& params, float out[12]) {
  for (int i = 0; i < 12; ++i) out[i] = 0.0f;
  const double px = params.projectionParams[0], py = params.projectionParams[1];
  const double pz = params.projectionParams[2], pw = params.projectionParams[3];
  if (px == 0.0 || py == 0.0 || !std::isfinite(px * py * pz * pw)) return;
  // view position = d (A (u, v, 1)); previous view position = C (view position, 1), C the
  // previous view times the world; h = B (previous view position) puts the projection's offset
  // and scale in the numerators, so that h.xy / h.z is the previous uv.
  const double a[3][3] = {{px, 0.0, -pz}, {0.0, -py, pw}, {0.0, 0.0, 1.0}};
  const double b[3][3] = {{1.0 / px, 0.0, pz / px}, {0.0, -1.0 / py, pw / py}, {0.0, 0.0, 1.0}};
  double c[3][4];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) {
      double sum = 0.0;
      for (int j = 0; j < 4; ++j) sum += double(params.previousView[4 * r + j]) * double(params.world[4 * j + k]);
      c[r][k] = sum;
    }
  for (int r = 0; r < 3; ++r) {
    double bc[4] = {};
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 3; ++j) bc[k] += b[r][j] * c[j][k];
    for (int k = 0; k < 3; ++k) {
      double sum = 0.0;
      for (int j = 0; j < 3; ++j) sum += bc[j] * a[j][k];
      out[4 * r + k] = float(sum);
    }
    out[4 * r + 3] = float(bc[3]);
  }
}

// The ray tracer traced fewer columns than the picture has: each pixel gathers the trace.
bool raytraceReduced(const DeferredRenderer* r) {
  return r && fbGetWidth(r->fbRaytrace[r->pingPong]) < fbGetWidth(r->fbDeep);
}

void DeferredComposite(const SceneShadingSettings* settings) {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r || !settings || !r->finalComposite[0]) {
    LOG_ERROR("Composite without a renderer with targets or without settings; nothing composited");
    return;
  }
  const int cur = r->pingPong, prev = 1 - r->pingPong;
  TextureDesc* finalCurrent = r->finalComposite[cur];
  const uint32_t w = finalCurrent->width, h = finalCurrent->height;
  // The temporal resolve blends the frame with the last composite only while that shows what this
  // frame draws, from this view (the same content count, deferredContentHolds): then the two hold
  // the same picture but for what a still frame refines (the fog's blended marches). Any other
  // frame is composited as it is, with nothing of the frames before (no trail of what moved, no
  // softening of edges seen from elsewhere): as with a blend factor of 1, no resolve runs.
  const TextureDesc* finalPrevious = r->finalComposite[prev];
  const bool historyHolds = finalPrevious && finalPrevious->width == w && finalPrevious->height == h &&
                            finalPrevious->id == r->compositeImage &&
                            deferredContentHolds(r->compositeStamp, &r->compositeView, &r->compositeProjection);
  const float f = historyHolds ? settings->newFrameBlendFactor : 1.0f;
  // Below 1 the composite resolves against the history in the same dispatch, 2 x 2 pixels an
  // invocation: with the block as the neighbourhood a group of 8 x 8 resolves 16 x 16 pixels;
  // with the cross or the 3 x 3 block a group composites a tile of 64 x 32 pixels and writes the
  // 62 x 30 inside its one-pixel border.
  const bool separate = f < 1.0f && !compositeFusedResolve;
  const int resolveTaps = f < 1.0f && !separate ? compositeResolveTaps() : 0;
  const bool quad = resolveTaps > 0 && resolveTaps < 5;
  const uint32_t tileX = quad ? 16 : resolveTaps > 0 ? 62 : 8, tileY = quad ? 16 : resolveTaps > 0 ? 30 : 8;
  const uint32_t groupsX = (w + tileX - 1) / tileX, groupsY = (h + tileY - 1) / tileY;

  gpuMarkerBegin("DeferredComposite");
  validateFramebuffer(r->fbHbao);
  validateFramebuffer(rendererShared.ssrDestFramebuffer);
  TextureDesc* ssr = colour(rendererShared.ssrDestFramebuffer, FB_SLOT_COLOR0);
  // While the reflections are off their target is cleared once: nothing draws into it after.
  if (!screenSpaceReflectionsEnabled && ssr && targetContentsOf(ssr) != TargetValue::Zero) {
    RenderContext clear;
    BeginRender(clear);
    const float zero[4] = {0, 0, 0, 0};
    ClearColorMip(clear, ssr->id, 0, zero);
    BarrierImage(clear, ssr->id);
    EndRender(clear);
    targetContentsCleared(ssr, TargetValue::Zero);
  }
  static CompositeParamsGPU params;
  params = compositeParams();
  {
    DeferredParamsGPU cameras;
    deferredFillParams(r, w, h, &cameras);
    compositeReprojection(cameras, params.reprojection);
  }
  static BasicDeferredParamsGPU basic;
  deferredCameraConstants(&basic, &r->camera);
  GpuProfilerScope timing("Deferred Composite");
  uint32_t constants = everyInput ? 0u : compositeConstantInputs();
  // The debug views only in the editor, and only while it shows one: with the view at 0 the
  // program without them composites the same picture.
  const bool debugViews = compositeShownDebugView() != 0;
  // Without a transparent surface the ray trace changes no pixel of the composite.
  if (!everyInput && !debugViews && noTransparentMaterial()) constants |= kCompositeRaytrace | kCompositeNoTransparent;
  if (raytraceReduced(r) && !(constants & kCompositeRaytrace)) constants |= kCompositeRaytraceUpsample;
  // Fog marched on a reduced grid (below the full cost) is brought to the picture's size following
  // the depths.
  if (const TextureDesc* fog = colour(r->fbVolumetricFog[cur], FB_SLOT_COLOR0);
      !everyInput && !renderQuality.fullCost && fog && r->depth[cur] && fog->width < r->depth[cur]->width &&
      !(constants & (kCompositeVolumetricFog | kCompositeVolumetricFogOff)))
    constants |= kCompositeFogUpsample;
  // Without voxel light (the occlusion-only frames) the voxel occlusion dims nothing here: the
  // light pass reads it for the ambient terms, and only the debug views show it.
  if (!everyInput && !debugViews && !(constants & kCompositeVoxelLighting) &&
      holds(colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR0), TargetValue::Zero)) {
    constants |= kCompositeVoxelLighting;
    // A later frame with voxel light and otherwise these inputs reads the occlusion: the prewarm
    // builds that program and its pipeline too.
    if (buildPrewarming()) {
      RenderContext warm;
      if (BeginRenderCompute(warm, compositeVariant(debugViews, constants & ~kCompositeVoxelLighting, resolveTaps)))
        EndRender(warm);
    }
  }

  // The prewarm's frames are cuts: it builds the resolving program a still frame of the show takes.
  if (buildPrewarming() && settings->newFrameBlendFactor < 1.0f && f >= 1.0f) {
    RenderContext warm;
    ShaderProgram* resolving = compositeFusedResolve ? compositeVariant(debugViews, constants, compositeResolveTaps())
                                                     : compositeResolveProgram();
    if (BeginRenderCompute(warm, resolving)) EndRender(warm);
  }

  TextureSet images;
  put(images, "sCompositePrevious", r->color[prev], 2);
  put(images, "sAlbedo", r->color[cur], 3);
  put(images, "sTextureDepth", r->depth[cur], 3);
  put(images, "sTextureDepthPrevious", r->depth[prev], 3);
  put(images, "sNormalMaterial", r->normalAttribute, 3);
  put(images, "sMetalnessRoughnessMaterialTags", r->metalnessRoughnessMaterialTags, 3);
  put(images, "sShadow", r->globalShadows, 3);
  put(images, "sScreenSpaceOcclusion", colour(r->fbHbao, FB_SLOT_COLOR0), 3);
  // The inputs that hold constants are left out: the variant reads the constants there.
  auto read = [constants](uint32_t inputs) { return (constants & inputs) == 0; };
  if (read(kCompositeReflections)) put(images, "sSSR", ssr, 3);
  if (read(kCompositeVoxelLighting)) {
    // The four taps gather (no filtering).
    put(images, "sVoxelLighting", colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR0), SAMPLER_NEAREST_CLAMP);
    put(images, "sVoxelOcclusion", colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR1), SAMPLER_NEAREST_CLAMP);
  }
  if (read(kCompositeWireframe)) {
    put(images, "sWireframeColor", colour(rendererShared.wireframeFramebuffer, FB_SLOT_COLOR0), 3);
    put(images, "sWireframeDepth", colour(rendererShared.wireframeFramebuffer, FB_SLOT_DEPTH), 3);
  }
  if (read(kCompositeRaytrace)) put(images, "sRaytrace", colour(r->fbRaytrace[cur], FB_SLOT_COLOR0), 2);
  if (read(kCompositeVolumetricFog | kCompositeVolumetricFogOff))
    put(images, "sVolumetricFog", colour(r->fbVolumetricFog[cur], FB_SLOT_COLOR0), 3);
  if (read(kCompositeParticles))
    put(images, "sParticles", colour(rendererShared.particlesFramebuffer, FB_SLOT_COLOR0), 3);
  put(images, "sDebug", r->debugImage[cur], 3);
  put(images, "sTargetPrevious", r->finalComposite[prev], 2);
  // With a resolve pass of its own, the new frame goes to a pooled texture that the resolve reads
  // and hands back: the passes after it (the post chain) take it again in the same frame.
  TextureDesc* blended = separate ? get_cached_texture(w, h, IMAGE_TYPE_RGBA16F) : nullptr;
  TextureDesc* target = blended ? blended : finalCurrent;
  put(images, "imTarget", target, 3);

  ResourceSet buffers = bindSceneMaterialsAndLights();
  const float pair[2] = {0.0f, 0.0f};
  bindGlobalVariables(&buffers, pair);
  buffers["CompositeParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  buffers["DeferredCompositeSetupBuffer"] = BufferBinding::constants(settings, sizeof(SceneShadingSettings));
  buffers["BasicDeferredParamsBuffer"] = BufferBinding::constants(&basic, sizeof basic);

  static TAAResolveParamsGPU taa;
  taa.newFrameBlend = f;
  taa.clampGamma = settings->neighborhoodClampGamma;
  if (resolveTaps > 0) buffers["TAAResolveParamsBuffer"] = BufferBinding::constants(&taa, sizeof taa);

  ShaderProgram* program = compositeVariant(debugViews, constants, resolveTaps);
  lastProgram = program;
  {
    RenderContext context;
    if (BeginRenderCompute(context, program)) {
      if (TextureDesc* t = colour(r->fbHbao, FB_SLOT_COLOR0)) BarrierImage(context, t->id);
      if (read(kCompositeParticles))
        if (TextureDesc* t = colour(rendererShared.particlesFramebuffer, FB_SLOT_COLOR0)) BarrierImage(context, t->id);
      deferredDispatchWithParams(context, w, h, groupsX, groupsY, images, buffers, true);
      BarrierImage(context, target->id);
      EndRender(context);
    }
  }
  GpuProfilerEnd(timing);
  if (blended) {
    GpuProfilerScope resolveTiming("Deferred Composite: TAA Resolve");
    RenderContext context;
    if (BeginRenderCompute(context, compositeResolveProgram())) {
      ResourceSet resolveBuffers = buffers;
      resolveBuffers["TAAResolveParamsBuffer"] = BufferBinding::constants(&taa, sizeof taa);
      TextureSet resolveImages = images;
      put(resolveImages, "sTargetCurrent", blended, 2);
      put(resolveImages, "imTarget", finalCurrent, 3);
      deferredDispatchWithParams(context, w, h, groupsX, groupsY, resolveImages, resolveBuffers, true);
      BarrierImage(context, finalCurrent->id);
      EndRender(context);
    }
    cachedTextureHandBack(blended);
  }
  r->compositeImage = finalCurrent->id;
  r->compositeStamp = deferredContentStamp();
  r->compositeView = r->camera.view;
  r->compositeProjection = r->camera.projection;
  gpuMarkerEnd();
}
