// The volume and screen-space stages of the deferred renderer: ground-truth ambient occlusion
// (depth pyramid, then the occlusion), volumetric fog and voxel lighting (with its clear when there
// is nothing to light; its readers upsample its reduced grid themselves).
//
// Sections: bindings and parameter blocks; ground-truth ambient occlusion; volumetric fog;
// voxel lighting.
#include "engine/renderer/deferred/volumes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <tsl/robin_map.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"

namespace {
constexpr float kFogOff[4] = {1, 1, 1, 1};
constexpr float kNoFog[4] = {0, 0, 0, 0};
// Depth pyramid constants: effect radius, effect fall-off range, radius multiplier.
constexpr float kGtaoDepthParams[3] = {0.5f, 0.615f, 1.457f};
constexpr int kGtaoPyramidLevels = 5;

TextureDesc* colour(const GFXAPI::Framebuffer* fb, int slot) { return fb ? fb->slots[slot].texture : nullptr; }

void put(TextureSet& set, const char* name, TextureDesc* texture, int sampler) {
  if (texture) set[name] = ImageBinding::fromTextureMip0(texture, sampler);
}

void putAllMips(TextureSet& set, const char* name, TextureDesc* texture, int sampler) {
  if (texture) set[name] = ImageBinding::fromTexture(texture, sampler);
}

// Clears mip 0 of `texture` in a plain context of its own and puts a barrier on it.
void clearTexture(TextureDesc* texture, const float value[4]) {
  if (!texture) return;
  RenderContext context;
  BeginRender(context);
  ClearColorMip(context, texture->id, 0, value);
  BarrierImage(context, texture->id);
  EndRender(context);
}

// The partition's voxel volume can be traced: both voxel textures and the bounds exist.
bool voxelVolumeUsable(const RaytracePartition* partition) {
  return partition && partition->voxelColorsTexture && partition->voxelOccupancy && partition->bboxBuffer &&
         partition->voxelColorsTexture->id && partition->voxelOccupancy->id;
}

// Makes the compute pipeline of `program` without a dispatch (the prewarm's variants that its
// frames may not reach).
void makeComputePipeline(ShaderProgram* program) {
  RenderContext made;
  if (BeginRenderCompute(made, program)) EndRender(made);
}

// Fog images that are a history (by texture id; ids are never reused): true for those a march
// wrote, false for those cleared to no fog as the first fogged frame's history. A previous image
// outside this map holds the "off" value or nothing fog made, and is not history.
tsl::robin_map<uint32_t, bool>& fogHistoryImages() {
  static tsl::robin_map<uint32_t, bool> ids;
  return ids;
}

// A volume pass's program for `defines`, from the program library; null when it failed (said
// once, when it was built).
ShaderProgram* volumeVariant(const char* path, const ShaderDefines& defines) {
  const size_t known = programLibraryCount();
  ShaderProgram* program = programLibraryCompute(path, defines);
  if (program->error && programLibraryCount() != known) {
    std::map<std::string, std::string> sorted(defines.begin(), defines.end());
    std::string key = path;
    for (const auto& [name, value] : sorted) key += " " + name + "=" + value;
    LOG_ERROR("The pass variant %s did not build", key.c_str());
  }
  return program->error ? nullptr : program;
}

// A texture of the given size and type in `slot`, made again when the size differs.
TextureDesc* reducedTexture(TextureDesc*& slot, const char* name, uint32_t width, uint32_t height, int type) {
  if (slot && slot->id && slot->width == width && slot->height == height) return slot;
  txtRelease(slot);
  slot = txtCreate(name, TEXTURE_2D, width, height, type);
  if (!slot || !slot->id) {
    txtRelease(slot);
    slot = nullptr;
    return nullptr;
  }
  const float zero[4] = {0, 0, 0, 0};
  clearTexture(slot, zero);
  return slot;
}

void copySmoothing(const VoxelVolumeSettings& s, float out[4]) {
  out[0] = s.lightSmoothingPositionFactor;
  out[1] = s.lightSmoothingNormalFactor;
  out[2] = s.lightSmoothingColorFactor;
  out[3] = s.lightFalloff;
}
}  // namespace

VoxelFogParamsGPU voxelFogParams(const VoxelVolumeSettings& s) {
  VoxelFogParamsGPU p;
  std::memset(&p, 0, sizeof p);
  copySmoothing(s, p.lightSmoothing);
  p.occlusionFalloff = s.occlusionFalloff;
  p.lightTraceDistanceScale = s.lightTraceDistanceScale;
  p.traceMaxRange = s.traceMaxRange;
  p.reprojectionTolerance = s.reprojectionTolerance;
  p.scattering = s.scattering;
  p.samplingMip = s.samplingMip;
  p.traceStep = s.traceStep;
  std::memcpy(p.noiseOffset, s.noiseOffset, sizeof p.noiseOffset);
  std::memcpy(p.tint, s.tintColor, sizeof p.tint);
  p.noiseBase = s.noiseBase;
  p.noiseStrength = s.noiseStrength;
  p.temporalAccumulation = s.temporalAccumulationFactor;
  return p;
}

VoxelLightingParamsGPU voxelLightingParams(const VoxelVolumeSettings& s) {
  VoxelLightingParamsGPU p;
  std::memset(&p, 0, sizeof p);
  copySmoothing(s, p.lightSmoothing);
  p.occlusionFalloff = s.occlusionFalloff;
  p.lightTraceDistanceScale = s.lightTraceDistanceScale;
  p.traceMaxRange = s.traceMaxRange;
  p.reprojectionTolerance = s.reprojectionTolerance;
  p.diffuse = s.diffuse ? 1 : 0;
  p.specular = s.specular ? 1 : 0;
  return p;
}

// ---- ground-truth ambient occlusion ---------------------------------------------------------

namespace {
// The count of interleaved frames up to the content of an occlusion history image (by texture
// id; ids are never reused). An image outside this map (new) is no history.
tsl::robin_map<uint32_t, uint32_t>& gtaoHistories() {
  static tsl::robin_map<uint32_t, uint32_t> histories;
  return histories;
}

// The reduced occlusion `low` (visibility and view depth) brought to full size in `output`
// (gtao_upsample.comp); `w` x `h` is the pass's size (the G-buffer framebuffer's).
void gtaoUpsample(ShaderProgram* upsample, TextureDesc* low, TextureDesc* output, TextureDesc* normal,
                  TextureDesc* depth, uint32_t w, uint32_t h) {
  TextureSet upsampleImages;
  put(upsampleImages, "sVisibilityLow", low, SAMPLER_NEAREST_CLAMP);
  put(upsampleImages, "sTextureDepth", depth, SAMPLER_NEAREST_CLAMP);
  put(upsampleImages, "sNormalMaterial", normal, SAMPLER_NEAREST_CLAMP);
  put(upsampleImages, "imTarget", output, SAMPLER_NEAREST_CLAMP);
  ResourceSet upsampleBuffers;
  ResourceSetCopyTo(bindSceneMaterialsAndLights(), &upsampleBuffers);
  RenderContext up;
  if (BeginRenderCompute(up, upsample)) {
    GpuProfilerScope scope;
    GpuProfilerBeginInContext(scope, up, "Render GTAO: Upsample");
    deferredDispatchWithParams(up, w, h, (output->width + 7) / 8, (output->height + 7) / 8, upsampleImages,
                               upsampleBuffers, true);
    BarrierUsedResources(up);
    txtTransitionToGeneral(up, low->id);
    GpuProfilerEnd(scope);
    EndRender(up);
  }
}
// What "GTAOFiltered" holds: the filter of the grid in the history image `source` (by texture
// ids, never reused), while `filtered` is still that texture; 0 for a grid that is in no history.
struct FilteredGrid {
  uint32_t filtered = 0;
  uint32_t source = 0;
};
FilteredGrid& filteredGrid() {
  static FilteredGrid grid;
  return grid;
}

// The occlusion on its reduced grid `low` filtered into "GTAOFiltered" (gtao_denoise.comp), which
// is returned; null when the filter could not run (the grid is then read unfiltered). `source` is
// the history image that holds the same grid as `low` (0: none); when "GTAOFiltered" already holds
// that grid's filter (a frame that shows the last run again), it is returned as it is.
TextureDesc* gtaoDenoise(TextureDesc* low, uint32_t w, uint32_t h, uint32_t source) {
  ShaderProgram* program = volumeVariant("shaders/deferred/gtao_denoise.comp", {});
  if (!program || !low) return nullptr;
  TextureDesc* filtered =
      reducedTexture(rendererShared.gtaoFiltered, "GTAOFiltered", low->width, low->height, IMAGE_TYPE_RG16F);
  if (!filtered) return nullptr;
  FilteredGrid& held = filteredGrid();
  if (source && held.source == source && held.filtered == filtered->id) return filtered;
  held = {};
  TextureSet images;
  put(images, "sVisibilityLow", low, SAMPLER_NEAREST_CLAMP);
  put(images, "imTarget", filtered, SAMPLER_NEAREST_CLAMP);
  ResourceSet buffers;
  ResourceSetCopyTo(bindSceneMaterialsAndLights(), &buffers);
  RenderContext context;
  if (!BeginRenderCompute(context, program)) return nullptr;
  GpuProfilerScope scope;
  GpuProfilerBeginInContext(scope, context, "Render GTAO: Filter");
  // Each invocation filters a 2 x 2 block.
  deferredDispatchWithParams(context, w, h, (filtered->width + 15) / 16, (filtered->height + 15) / 16, images, buffers,
                             true);
  BarrierUsedResources(context);
  GpuProfilerEnd(scope);
  EndRender(context);
  held = {filtered->id, source};
  return filtered;
}

// Whether the camera's view moved from `view` and `projection` by more than a small amount: its
// axes turned or its projection changed by more than 1e-4 (a fraction of a pixel), or it moved
// by more than 1e-3 units. A picture made for that view then stands where the scene no longer is.
bool viewMovedSince(const Matrix& view, const Matrix& projection, const Camera& now) {
  for (int i = 0; i < 12; ++i) {
    const float tolerance = i % 4 == 3 ? 1e-3f : 1e-4f;  // the translation, then the axes
    if (!(std::fabs(view.m[i] - now.view.m[i]) <= tolerance)) return true;
  }
  for (int i = 0; i < 16; ++i)
    if (!(std::fabs(projection.m[i] - now.projection.m[i]) <= 1e-4f * std::max(1.0f, std::fabs(now.projection.m[i]))))
      return true;
  return false;
}

// What a frame of the interleaved occlusion on a reduced grid does at a reduced update rate.
enum class OcclusionFrame {
  Run,        // computes its due texels
  Reproject,  // between two runs while the view moves: the last grid carried to this view
  Shown,      // between two runs with the view where the last one saw it: that grid as it was
};

// A frame between two runs shows the last run: when the previous history image is the one that
// run (or a reprojection of it) wrote, at this grid's size. With the view where that grid was
// seen from, the two history images are swapped (the current one then holds that grid, which the
// light pass reads and the next run takes as its history). A view that moved takes the grid
// reprojected instead (RenderGTAO), which the surfaces then stand on. The prewarm runs every
// frame.
OcclusionFrame lastOcclusionFrame(DeferredRenderer* r, const AmbientOcclusionCost& cost, int divisor, int interleave,
                                  uint32_t lw, uint32_t lh, uint32_t w, uint32_t h) {
  const int rate = std::clamp(cost.updateRate, 1, 4);
  if (rate <= 1 || divisor <= 1 || interleave <= 1 || cost.upsample || buildPrewarming() || r->cameraCut ||
      r->gtaoFramesSinceRun + 1 >= rate)
    return OcclusionFrame::Run;
  TextureDesc* last = r->gtaoHistory[(r->pingPong & 1) ^ 1];
  if (!last || last->id != r->gtaoRunHistory || last->width != lw || last->height != lh ||
      gtaoHistories().find(last->id) == gtaoHistories().end())
    return OcclusionFrame::Run;
  if (viewMovedSince(r->gtaoRunView, r->gtaoRunProjection, r->camera)) return OcclusionFrame::Reproject;
  std::swap(r->gtaoHistory[0], r->gtaoHistory[1]);
  TextureDesc* filtered = gtaoDenoise(last, w, h, last->id);
  r->hbaoReduced = filtered ? filtered : last;
  ++r->gtaoFramesSinceRun;
  return OcclusionFrame::Shown;
}
}  // namespace

void RenderGTAO(GFXAPI::Framebuffer* fbDeep, TextureDesc* output, float radius, const AmbientOcclusionCost& cost) {
  DeferredRenderer* r = currentDeferredRenderer;
  TextureDesc* colour0 = colour(fbDeep, FB_SLOT_COLOR0);
  if (!r || !output || !colour0) return;
  const uint32_t W = colour0->width, H = colour0->height;
  const uint32_t w = fbGetWidth(fbDeep), h = fbGetHeight(fbDeep);
  TextureDesc* depth = r->currentDepth();
  if (output == colour(r->fbHbao, FB_SLOT_COLOR0)) r->hbaoNeutral = false;
  r->hbaoReduced = nullptr;

  // The cost chooses the variants; the full-cost ones are the passes' own programs.
  const int divisor = std::clamp(cost.resolutionDivisor, 1, 4);
  const int slices = std::clamp(cost.slices, 1, 4), steps = std::clamp(cost.steps, 1, 6);
  // On a reduced grid the pyramid starts at the grid's size (its level 0 is the grid's depths).
  const uint32_t lw = (W + divisor - 1) / divisor, lh = (H + divisor - 1) / divisor;
  const uint32_t pw = divisor > 1 ? lw : w, ph = divisor > 1 ? lh : h;
  // Interleaving needs a reduced grid (its texels carry the depth the history is checked by).
  const int interleave = divisor == 1 ? 1 : (cost.interleave >= 4 ? 4 : (cost.interleave >= 2 ? 2 : 1));
  const OcclusionFrame occlusionFrame = lastOcclusionFrame(r, cost, divisor, interleave, lw, lh, w, h);
  if (occlusionFrame == OcclusionFrame::Shown) return;
  const bool reproject = occlusionFrame == OcclusionFrame::Reproject;
  ShaderProgram* pyramidProgram = rendererProgram(RendererProgram::GtaoDepthMip);
  if (divisor > 1)
    pyramidProgram = volumeVariant("shaders/deferred/gtao_depth_mip_chain.comp",
                                   {{"GTAO_RESOLUTION_DIVISOR", std::to_string(divisor)}});

  gpuMarkerBegin("RenderGTAO");
  // Made at the size of the grid it serves, and made again when that size changes (the
  // prewarm's frames are smaller than the show's; the cost may change the divisor).
  TextureDesc*& pyramid = rendererShared.gtaoDepthPyramid;
  if (pyramid && (pyramid->width != pw || pyramid->height != ph)) {
    txtRelease(pyramid);
    pyramid = nullptr;
  }
  if (!pyramid) pyramid = txtCreateWithMips("GTAO Depth Mip Pyramid", TEXTURE_2D, pw, ph, IMAGE_TYPE_R32F);

  // A reprojecting frame reads the depths where they are and makes no pyramid.
  if (pyramidProgram && !reproject) {
    TextureSet images;
    put(images, "sTextureDepth", depth, SAMPLER_NEAREST_CLAMP);
    static const char* const kLevels[kGtaoPyramidLevels] = {
        "imOutputDepthMip0", "imOutputDepthMip1", "imOutputDepthMip2", "imOutputDepthMip3", "imOutputDepthMip4"};
    // A pyramid smaller than five levels (a tiny first framebuffer) repeats its last level.
    const int last = std::max<int>((int)rendererShared.gtaoDepthPyramid->mips - 1, 0);
    for (int level = 0; level < kGtaoPyramidLevels; ++level)
      images[kLevels[level]] = ImageBinding::fromTextureMip(rendererShared.gtaoDepthPyramid, std::min(level, last));
    ResourceSet buffers;
    ResourceSetCopyTo(bindSceneMaterialsAndLights(), &buffers);
    buffers["GTAOGenerateDepthMipsParamsBuffer"] = BufferBinding::constants(kGtaoDepthParams, sizeof kGtaoDepthParams);
    RenderContext context;
    if (BeginRenderCompute(context, pyramidProgram)) {
      GpuProfilerScope scope;
      GpuProfilerBeginInContext(scope, context, "Render GTAO: Depth Pyramid");
      // Level 0 covers the grid, or at full size the target's pixels; a group makes 32 x 32 of it.
      const uint32_t cw = divisor > 1 ? pw : W, ch = divisor > 1 ? ph : H;
      deferredDispatchWithParams(context, w, h, (cw + 31) / 32, (ch + 31) / 32, images, buffers, true);
      BarrierImageCompute(context, rendererShared.gtaoDepthPyramid->id);
      GpuProfilerEnd(scope);
      EndRender(context);
    }
  }
  {
    static float params[4];
    params[0] = radius;
    params[1] = params[2] = params[3] = 0.0f;
    const int32_t noPhase = -1;
    std::memcpy(&params[1], &noPhase, sizeof noPhase);
    // On a reduced grid the occlusion goes to "GTAOReduced" (visibility and view depth), which
    // the upsample brings back to `output`.
    ShaderProgram* program = rendererProgram(RendererProgram::Gtao);
    ShaderProgram* upsample = nullptr;
    TextureDesc* target = output;
    const ShaderDefines defines = {{"GTAO_RESOLUTION_DIVISOR", std::to_string(divisor)},
                                   {"GTAO_SLICES", std::to_string(slices)},
                                   {"GTAO_STEPS", std::to_string(steps)}};
    // The interleaved variant, and the one of its frames without a history (every texel
    // computed, the grid written to the history too).
    const auto interleaved = [&] {
      ShaderDefines d = defines;
      d["GTAO_INTERLEAVE"] = std::to_string(interleave);
      return volumeVariant("shaders/deferred/gtao.comp", d);
    };
    const auto reprojection = [&] {
      ShaderDefines d = defines;
      d["GTAO_INTERLEAVE"] = std::to_string(interleave);
      d["GTAO_REPROJECT"] = "1";
      return volumeVariant("shaders/deferred/gtao.comp", d);
    };
    const auto historyStart = [&] {
      ShaderDefines d = defines;
      d["GTAO_WRITE_HISTORY"] = "1";
      return volumeVariant("shaders/deferred/gtao.comp", d);
    };
    if (divisor != 1 || slices != 4 || steps != 6) program = volumeVariant("shaders/deferred/gtao.comp", defines);
    TextureDesc* history = nullptr;
    TextureDesc* historyPrevious = nullptr;
    uint32_t frames = 0;
    int phase = -1;
    if (divisor > 1) {
      target = reducedTexture(rendererShared.gtaoReduced, "GTAOReduced", lw, lh, IMAGE_TYPE_RG16F);
      if (interleave > 1) {
        const int cur = r->pingPong & 1;
        TextureDesc*& previousSlot = r->gtaoHistory[1 - cur];
        history = reducedTexture(r->gtaoHistory[cur], "GTAOHistory", lw, lh, IMAGE_TYPE_RGBA16F);
        historyPrevious = previousSlot;
        if (history && historyPrevious && !r->cameraCut && historyPrevious->width == lw &&
            historyPrevious->height == lh) {
          auto found = gtaoHistories().find(historyPrevious->id);
          if (found != gtaoHistories().end()) {
            frames = found->second + 1;
            phase = int(frames % uint32_t(interleave));
          }
        }
        // The prewarm builds every variant, whichever its frames use: each of its frames is a cut
        // and starts a history, so the other two get their pipelines made here.
        if (buildPrewarming()) {
          historyStart();
          for (ShaderProgram* variant : {interleaved(), reprojection()})
            if (variant) makeComputePipeline(variant);
        }
        program = phase >= 0 ? (reproject ? reprojection() : interleaved()) : historyStart();
        if (!history) program = nullptr;
      }
      if (cost.upsample)
        upsample =
            volumeVariant("shaders/deferred/gtao_upsample.comp", {{"UPSAMPLE_DIVISOR", std::to_string(divisor)}});
      if (!target || (cost.upsample && !upsample) || !pyramidProgram) program = nullptr;
    }
    TextureSet images;
    putAllMips(images, "sTextureDepthPyramid", rendererShared.gtaoDepthPyramid, SAMPLER_NEAREST_BORDER_MIPS);
    if (reproject) put(images, "sTextureDepth", depth, SAMPLER_NEAREST_CLAMP);
    put(images, "imTarget", target, SAMPLER_NEAREST_CLAMP);
    put(images, "sNormalMaterial", colour(fbDeep, FB_SLOT_COLOR1), SAMPLER_NEAREST_CLAMP);
    if (history) put(images, "imHistory", history, SAMPLER_NEAREST_CLAMP);
    if (history && phase >= 0) {
      put(images, "sHistory", historyPrevious, SAMPLER_NEAREST_CLAMP);
      std::memcpy(&params[1], &phase, sizeof phase);
    }
    ResourceSet buffers = bindSceneMaterialsAndLights();
    const float pair[2] = {0.0f, 0.0f};
    bindGlobalVariables(&buffers, pair);
    buffers["GTAOParamsBuffer"] = BufferBinding::constants(params, sizeof params);
    RenderContext context;
    bool ran = false;  // the grid is in `target` and in `history` alike
    if (program && BeginRenderCompute(context, program)) {
      ran = true;
      // The history image written here no longer holds the grid the filter last saw.
      if (history && filteredGrid().source == history->id) filteredGrid() = {};
      GpuProfilerScope scope;
      GpuProfilerBeginInContext(scope, context, "Render GTAO: Main");
      // The interleaved variant's invocations take 2 x 2 texels each.
      const uint32_t block = history && phase >= 0 && !reproject ? 2 : 1;
      const uint32_t gx = (target->width + block - 1) / block, gy = (target->height + block - 1) / block;
      // After frames that showed the last run, the history is that run's: seen from its view.
      const Matrix* historyView = history && phase >= 0 && r->gtaoFramesSinceRun > 0 ? &r->gtaoRunView : nullptr;
      deferredDispatchWithParams(context, w, h, (gx + 7) / 8, (gy + 7) / 8, images, buffers, true, historyView);
      BarrierUsedResources(context);
      GpuProfilerEnd(scope);
      EndRender(context);
      // A run without a history image (computed whole) leaves no run to show. A reprojected grid
      // stands for the last run, seen from this view: the runs' count and turn go on from that run.
      r->gtaoRunHistory = history ? history->id : 0;
      r->gtaoFramesSinceRun = reproject ? r->gtaoFramesSinceRun + 1 : 0;
      r->gtaoRunView = r->camera.view;
      r->gtaoRunProjection = r->camera.projection;
      if (history) gtaoHistories()[history->id] = reproject ? frames - 1 : frames;
      // Computed whole without one: the history images hold older frames, seen from other views.
      if (!history)
        for (const TextureDesc* image : r->gtaoHistory)
          if (image) gtaoHistories().erase(image->id);
    }
    // On the reduced grid the few turned samples a texel are filtered before anyone reads them.
    TextureDesc* filtered =
        program && divisor > 1 ? gtaoDenoise(target, w, h, ran && history ? history->id : 0) : nullptr;
    if (filtered) target = filtered;
    if (program && upsample) gtaoUpsample(upsample, target, output, colour(fbDeep, FB_SLOT_COLOR1), depth, w, h);
    // Left reduced: the light pass reads it where it is.
    if (program && divisor > 1 && !cost.upsample) r->hbaoReduced = target;
  }
  gpuMarkerEnd();
}

// ---- volumetric fog -------------------------------------------------------------------------

namespace {

// At a reduced update rate, a frame between two marches shows the last one while the view is
// where that march saw it from: when the previous fog image is the one that march wrote, at the
// size this frame would march at, the two elements are swapped (the current one then holds that
// march, which the composite reads and the next march takes as its history) and true is
// returned. A view that moved marches (the fog lies along other rays now); so does the prewarm.
bool showLastFog(DeferredRenderer* r, const VoxelVolumeSettings& settings) {
  const int rate = std::clamp(settings.fogUpdateRate, 1, 4);
  if (rate <= 1 || buildPrewarming() || r->cameraCut || r->fogFramesSinceMarch + 1 >= rate) return false;
  if (viewMovedSince(r->fogMarchView, r->fogMarchProjection, r->camera)) return false;
  const TextureDesc* last = colour(r->fbVolumetricFog[(r->pingPong & 1) ^ 1], FB_SLOT_COLOR0);
  const TextureDesc* now = colour(r->fbVolumetricFog[r->pingPong & 1], FB_SLOT_COLOR0);
  if (!last || !now || last->id != r->fogMarchedImage || last->width != now->width || last->height != now->height)
    return false;
  const auto found = fogHistoryImages().find(last->id);
  if (found == fogHistoryImages().end() || !found->second) return false;
  std::swap(r->fbVolumetricFog[0], r->fbVolumetricFog[1]);
  ++r->fogFramesSinceMarch;
  return true;
}
}  // namespace

void RenderVolumetricFog(RaytracePartition* partition, const VoxelVolumeSettings* settings) {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r) return;
  deferredMakeTargets(r, kDeferredFogTargets);  // the first run makes them
  const int cur = r->pingPong, prev = 1 - r->pingPong;
  // The fog pair holds the reduced size the settings ask for (made again when it changes); the
  // composite reads it by position, at whatever size it has.
  const int divisor = settings && settings->fogOn ? std::clamp(settings->fogResolutionDivisor, 1, 4) : 0;
  TextureDesc* fullDepth = r->depth[cur];
  if (divisor > 0 && fullDepth) {
    const uint32_t fw = (fullDepth->width + divisor - 1) / divisor, fh = (fullDepth->height + divisor - 1) / divisor;
    for (int i = 0; i < 2; ++i) {
      TextureDesc* made = colour(r->fbVolumetricFog[i], FB_SLOT_COLOR0);
      if (!r->fbVolumetricFog[i] || !made || (made->width == fw && made->height == fh)) continue;
      TextureDesc* resized =
          txtCreate(("VolumetricFog" + std::to_string(i)).c_str(), TEXTURE_2D, fw, fh, IMAGE_TYPE_RGBA16F);
      if (!resized || !resized->id) {
        txtRelease(resized);
        continue;
      }
      clearTexture(resized, kNoFog);
      targetContentsCleared(resized, TargetValue::Zero);
      fogHistoryImages().erase(made->id);
      fbAttach(r->fbVolumetricFog[i], FB_SLOT_COLOR0, resized);
      // The framebuffer takes its new image's size (fbAttach does so for the current one).
      if (r->fbVolumetricFog[i] != currentFramebuffer) {
        fbPush();
        setcurrent(r->fbVolumetricFog[i]);
        fbPop();
      }
      txtRelease(made);
    }
  }
  if (!colour(r->fbVolumetricFog[cur], FB_SLOT_COLOR0)) return;
  if (!settings || !settings->fogOn || !voxelVolumeUsable(partition)) {
    TextureDesc* target = colour(r->fbVolumetricFog[cur], FB_SLOT_COLOR0);
    // Cleared to the off value once: while the fog stays off nothing else writes it.
    if (targetContentsOf(target) != TargetValue::Ones) clearTexture(target, kFogOff);
    fogHistoryImages().erase(target->id);
    targetContentsCleared(target, TargetValue::Ones);
    return;
  }
  if (showLastFog(r, *settings)) return;
  GFXAPI::Framebuffer* fb = r->fbVolumetricFog[cur];
  TextureDesc* target = colour(fb, FB_SLOT_COLOR0);
  TextureDesc* previous = colour(r->fbVolumetricFog[prev], FB_SLOT_COLOR0);
  const uint32_t W = target->width, H = target->height;
  // The pass's size is the picture's (the depth's) when the fog is reduced.
  const bool reduced = divisor > 1 && fullDepth;
  const uint32_t w = reduced ? fullDepth->width : fbGetWidth(fb), h = reduced ? fullDepth->height : fbGetHeight(fb);
  // The cost settings choose the variant; the full-cost one is the pass's own program.
  const int maxSteps = std::clamp(settings->fogMaxSteps, 1, 256);
  const int interleave = settings->fogInterleave >= 4 ? 4 : (settings->fogInterleave >= 2 ? 2 : 1);
  ShaderDefines defines = {{"FOG_MAX_STEPS", std::to_string(maxSteps)}};
  if (reduced) defines["FOG_RESOLUTION_DIVISOR"] = std::to_string(divisor);
  const auto interleaved = [&] {
    ShaderDefines d = defines;
    d["FOG_INTERLEAVE"] = std::to_string(interleave);
    return volumeVariant("shaders/deferred/basic_volumetric_fog_defered.comp", d);
  };
  ShaderProgram* program = rendererProgram(RendererProgram::VolumetricFog);
  if (reduced || maxSteps < 256) program = volumeVariant("shaders/deferred/basic_volumetric_fog_defered.comp", defines);
  // The interleaved march needs a history a march wrote at this size (the pair is resized
  // together); without one every texel is marched. A prewarm frame without one makes the
  // interleaved variant's pipeline as well, without a dispatch.
  bool interleaving = false;
  if (interleave > 1) {
    const auto found = previous ? fogHistoryImages().find(previous->id) : fogHistoryImages().end();
    interleaving = !r->cameraCut && found != fogHistoryImages().end() && found->second && previous->width == W &&
                   previous->height == H;
    if (interleaving) program = interleaved();
    else if (buildPrewarming()) makeComputePipeline(interleaved());
  }

  gpuMarkerBegin("RenderVolumetricFog");
  // The first fogged frame (after start-up or after fog was off) starts from no fog.
  if (previous && !fogHistoryImages().count(previous->id)) {
    clearTexture(previous, kNoFog);
    targetContentsCleared(previous, TargetValue::Zero);
    fogHistoryImages()[previous->id] = false;
  }
  static VoxelFogParamsGPU params;
  params = voxelFogParams(*settings);
  params.march = r->fogMarches;
  TextureSet images;
  if (r->normalAttribute) images["imNormalMaterial"] = ImageBinding::fromTextureMip(r->normalAttribute, 0);
  if (r->metalnessRoughnessMaterialTags)
    images["imMetalnessRoughnessMaterialTags"] = ImageBinding::fromTextureMip(r->metalnessRoughnessMaterialTags, 0);
  putAllMips(images, "s_voxel_colors_filtered", partition->voxelColorsTexture, SAMPLER_LINEAR_BORDER_MIPS);
  putAllMips(images, "s_voxel_occupancy_filtered", partition->voxelOccupancy, SAMPLER_LINEAR_BORDER_MIPS);
  put(images, "sTextureDepth", r->depth[cur], SAMPLER_NEAREST_CLAMP);
  put(images, "sTextureDepthPrevious", r->depth[prev], SAMPLER_NEAREST_CLAMP);
  images["imTarget"] = ImageBinding::fromTextureMip(target, 0);
  put(images, "sTargetPrevious", previous, SAMPLER_LINEAR_CLAMP);

  ResourceSet buffers = bindSceneMaterialsAndLights();
  bindVoxelLightBuffers(&buffers, partition);
  buffers["VoxelFogParams"] = BufferBinding::constants(&params, sizeof params);

  targetContentsDrawn(target);
  // After frames that showed the last march, the history is that march's: seen from its view.
  const Matrix* historyView = r->fogFramesSinceMarch > 0 ? &r->fogMarchView : nullptr;
  RenderContext context;
  if (program && BeginRenderCompute(context, program)) {
    GpuProfilerScope scope;
    GpuProfilerBeginInContext(scope, context, "Render Volumetric Fog");
    // The interleaved variant's invocations take 2 x 2 texels each.
    const uint32_t block = interleaving ? 2 : 1;
    const uint32_t gx = (W + block - 1) / block, gy = (H + block - 1) / block;
    deferredDispatchWithParams(context, w, h, (gx + 15) / 16, (gy + 15) / 16, images, buffers, false, historyView);
    GpuProfilerEnd(scope);
    EndRender(context);
    fogHistoryImages()[target->id] = true;
    r->fogFramesSinceMarch = 0;
    r->fogMarchedImage = target->id;
    r->fogMarchView = r->camera.view;
    r->fogMarchProjection = r->camera.projection;
    ++r->fogMarches;
  }
  gpuMarkerEnd();
}

// ---- voxel lighting -------------------------------------------------------------------------

namespace {
// What a voxel occlusion image (by texture id; ids are never reused) holds as a history for the
// interleaved trace: which variant traced it and the count of interleaved frames up to it. An
// image outside this map (cleared, or new) is no history.
struct VoxelHistory {
  bool occlusionOnly = false;
  uint32_t frames = 0;
};
tsl::robin_map<uint32_t, VoxelHistory>& voxelHistories() {
  static tsl::robin_map<uint32_t, VoxelHistory> histories;
  return histories;
}
}  // namespace

void deferredClearVoxelLighting(DeferredRenderer* renderer) {
  if (!renderer) return;
  GFXAPI::Framebuffer* fb = renderer->fbVoxelLighting[renderer->pingPong];
  RenderContext context;
  BeginRender(context);
  const float zero[4] = {0, 0, 0, 0};
  for (int slot : {FB_SLOT_COLOR0, FB_SLOT_COLOR1}) {
    if (TextureDesc* t = colour(fb, slot)) {
      ClearColorMip(context, t->id, 0, zero);
      BarrierImage(context, t->id);
      targetContentsCleared(t, TargetValue::Zero);
      voxelHistories().erase(t->id);
    }
  }
  EndRender(context);
  renderer->voxelOcclusionNeutral[renderer->pingPong & 1] = true;
}

namespace {
// The voxel pair `fb` (VXLighting<index> and VXOcclusion<index>) at `w` x `h`: an image of
// another size is made again (cleared to 0). False when an image could not be made.
bool sizeVoxelTargets(GFXAPI::Framebuffer* fb, int index, uint32_t w, uint32_t h) {
  struct Slot {
    int slot;
    const char* name;
    int type;
  };
  static const Slot kSlots[] = {{FB_SLOT_COLOR0, "VXLighting", IMAGE_TYPE_RGBA16F},
                                {FB_SLOT_COLOR1, "VXOcclusion", IMAGE_TYPE_RG16F}};
  bool resized = false;
  for (const Slot& s : kSlots) {
    TextureDesc* made = colour(fb, s.slot);
    if (!made) return false;
    if (made->width == w && made->height == h) continue;
    TextureDesc* image = txtCreate((s.name + std::to_string(index)).c_str(), TEXTURE_2D, w, h, s.type);
    if (!image || !image->id) {
      txtRelease(image);
      return false;
    }
    const float zero[4] = {0, 0, 0, 0};
    clearTexture(image, zero);
    targetContentsCleared(image, TargetValue::Zero);
    fbAttach(fb, s.slot, image);
    voxelHistories().erase(made->id);
    txtRelease(made);
    resized = true;
  }
  // The framebuffer takes its new images' size (fbAttach does so for the current one).
  if (resized && fb != currentFramebuffer) {
    fbPush();
    setcurrent(fb);
    fbPop();
  }
  return true;
}

// At a reduced update rate, a frame between two traces shows the last one while the view is
// where that trace saw it from: when the previous element holds the images the last trace of this
// variant wrote at the size this frame would trace at, the two elements are swapped (the current
// one then holds that trace, which the next trace takes as its history) and true is returned. A
// view that moved traces (the light lies on other pixels now); so does the prewarm.
bool showLastVoxelTrace(DeferredRenderer* r, const VoxelVolumeSettings& settings, bool occlusionOnly) {
  const int rate = std::clamp(settings.updateRate, 1, 4);
  if (rate <= 1 || buildPrewarming() || r->cameraCut || r->voxelFramesSinceTrace + 1 >= rate || !r->depth[r->pingPong])
    return false;
  if (viewMovedSince(r->voxelTraceView, r->voxelTraceProjection, r->camera)) return false;
  const int prev = (r->pingPong & 1) ^ 1;
  const TextureDesc* traced = colour(r->fbVoxelLighting[prev], FB_SLOT_COLOR1);
  if (!traced || r->voxelOcclusionNeutral[prev] || traced->id != r->voxelTracedOcclusion) return false;
  const auto found = voxelHistories().find(traced->id);
  if (found == voxelHistories().end() || found->second.occlusionOnly != occlusionOnly) return false;
  const int divisor =
      std::clamp(occlusionOnly ? settings.occlusionResolutionDivisor : settings.lightingResolutionDivisor, 1, 4);
  const uint32_t w = r->depth[r->pingPong]->width, h = r->depth[r->pingPong]->height;
  if (traced->width != (w + divisor - 1) / divisor || traced->height != (h + divisor - 1) / divisor) return false;
  std::swap(r->fbVoxelLighting[0], r->fbVoxelLighting[1]);
  std::swap(r->voxelOcclusionNeutral[0], r->voxelOcclusionNeutral[1]);
  ++r->voxelFramesSinceTrace;
  return true;
}

// One frame's voxel lighting into the current VXLighting and VXOcclusion, which are made at the
// size the trace runs at (the picture's divided by the resolution divisor): the light pass and
// the composite read them through their own depth-aware upsample (deferred/vx_upsample.glsl).
// With `occlusionOnly` the occlusion-only variant traces VXOcclusion alone and VXLighting is
// cleared (once; it then keeps its 0).
void traceVoxelLighting(DeferredRenderer* r, RaytracePartition* partition, const VoxelVolumeSettings& settings,
                        bool occlusionOnly) {
  const int cur = r->pingPong, prev = 1 - r->pingPong;
  TextureDesc* fullDepth = r->depth[cur];
  if (!fullDepth || !colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR1)) return;
  // The pass's size is the picture's; the trace's grid is that divided by the divisor.
  const uint32_t w = fullDepth->width, h = fullDepth->height;
  // The cost settings choose the variant; the full-cost one is the pass's own program.
  const int divisor =
      std::clamp(occlusionOnly ? settings.occlusionResolutionDivisor : settings.lightingResolutionDivisor, 1, 4);
  const int steps = std::clamp(occlusionOnly ? settings.occlusionConeSteps : settings.coneSteps, 1, 64);
  const int cones = settings.diffuseCones <= 3 ? 3 : (settings.diffuseCones <= 4 ? 4 : 6);
  const int interleave = settings.traceInterleave >= 4 ? 4 : (settings.traceInterleave >= 2 ? 2 : 1);
  if (!sizeVoxelTargets(r->fbVoxelLighting[cur], cur, (w + divisor - 1) / divisor, (h + divisor - 1) / divisor)) return;
  TextureDesc* lighting = colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR0);
  TextureDesc* occlusion = colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR1);
  TextureDesc* lightingPrevious = colour(r->fbVoxelLighting[prev], FB_SLOT_COLOR0);
  TextureDesc* occlusionPrevious = colour(r->fbVoxelLighting[prev], FB_SLOT_COLOR1);
  r->voxelOcclusionNeutral[cur & 1] = false;
  // The interleaved trace reuses the previous frame's images when the same variant traced them
  // at this size; without them it traces every texel (phase -1) and starts counting again.
  uint32_t frames = 0;
  int phase = -1;
  if (interleave > 1 && !r->cameraCut && occlusionPrevious && occlusionPrevious->width == occlusion->width &&
      occlusionPrevious->height == occlusion->height) {
    auto found = voxelHistories().find(occlusionPrevious->id);
    if (found != voxelHistories().end() && found->second.occlusionOnly == occlusionOnly) {
      frames = found->second.frames + 1;
      phase = int(frames % uint32_t(interleave));
    }
  }
  ShaderProgram* program = rendererProgram(RendererProgram::VoxelLighting);
  if (divisor != 1 || steps != 64 || cones != 6 || occlusionOnly || interleave > 1) {
    ShaderDefines defines = {{"VX_RESOLUTION_DIVISOR", std::to_string(divisor)},
                             {"VX_CONE_STEPS", std::to_string(steps)},
                             {"VX_DIFFUSE_CONES", std::to_string(cones)}};
    if (occlusionOnly) defines["VX_OCCLUSION_ONLY"] = "1";
    if (interleave > 1) defines["VX_TRACE_INTERLEAVE"] = std::to_string(interleave);
    // The interleaved trace's frame without a history traces every texel in a variant of its
    // own, which keeps that branch and its four traces out of the interleaved program. The
    // prewarm makes both pipelines (its frames may not reach both).
    ShaderDefines all = defines;
    all["VX_TRACE_ALL"] = "1";
    if (interleave > 1 && buildPrewarming()) {
      for (const ShaderDefines* d : {&defines, &all})
        makeComputePipeline(volumeVariant("shaders/deferred/basic_voxellight_defered.comp", *d));
    }
    program =
        volumeVariant("shaders/deferred/basic_voxellight_defered.comp", interleave > 1 && phase < 0 ? all : defines);
  }
  if (occlusionOnly) {
    // The light counts for nothing in this frame's picture: VXLighting holds 0.
    if (targetContentsOf(lighting) != TargetValue::Zero) {
      const float zero[4] = {0, 0, 0, 0};
      clearTexture(lighting, zero);
      targetContentsCleared(lighting, TargetValue::Zero);
    }
  } else {
    targetContentsDrawn(lighting);
  }
  targetContentsDrawn(occlusion);

  gpuMarkerBegin("RenderVoxelizationLighting");
  fbPush();
  static VoxelLightingParamsGPU params;
  params = voxelLightingParams(settings);
  params.tracePhase = phase;
  // A trace without a history starts the places again; the history of one with a history holds
  // texels traced from the places before. A reused texel's light is a blend of four of the frame
  // before, one of them traced then (a quarter of the blend, with four in turn), the others reused
  // in their turn: the last twice `interleave` traces give nine tenths of it.
  const float here[3] = {r->camera.world[3], r->camera.world[7], r->camera.world[11]};
  if (phase < 0) r->voxelTraceCount = 0;
  params.historyTravel = 0.0f;
  for (int i = 0; i < std::min(r->voxelTraceCount, 2 * interleave); ++i) {
    const float* place = r->voxelTracePlaces[i];
    params.historyTravel = std::max(params.historyTravel, std::sqrt((here[0] - place[0]) * (here[0] - place[0]) +
                                                                    (here[1] - place[1]) * (here[1] - place[1]) +
                                                                    (here[2] - place[2]) * (here[2] - place[2])));
  }
  TextureSet images;
  if (r->color[cur]) images["imAlbedo"] = ImageBinding::fromTextureMip(r->color[cur], 0);
  put(images, "imNormalMaterial", r->normalAttribute, SAMPLER_NEAREST_CLAMP);
  if (r->globalShadows) images["imShadows"] = ImageBinding::fromTextureMip(r->globalShadows, 0);
  put(images, "imMetalnessRoughnessMaterialTags", r->metalnessRoughnessMaterialTags, SAMPLER_NEAREST_CLAMP);
  putAllMips(images, "s_voxel_colors_filtered", partition->voxelColorsTexture, SAMPLER_LINEAR_BORDER_MIPS);
  putAllMips(images, "s_voxel_occupancy_filtered", partition->voxelOccupancy, SAMPLER_LINEAR_BORDER_MIPS);
  put(images, "sTextureDepth", r->depth[cur], SAMPLER_NEAREST_CLAMP);
  put(images, "sTextureDepthPrevious", r->depth[prev], SAMPLER_NEAREST_CLAMP);
  put(images, "sTargetPrevious", lightingPrevious, SAMPLER_LINEAR_CLAMP);
  put(images, "sTargetLightingPrevious", lightingPrevious, SAMPLER_LINEAR_CLAMP);
  put(images, "sOcclusionPrevious", occlusionPrevious, SAMPLER_NEAREST_CLAMP);
  if (r->debugImage[cur]) images["imDebug"] = ImageBinding::fromTextureMip(r->debugImage[cur], 0);
  if (!occlusionOnly) images["imTargetLighting"] = ImageBinding::fromTextureMip(lighting, 0);
  images["imTargetOcclusion"] = ImageBinding::fromTextureMip(occlusion, 0);

  ResourceSet buffers = bindSceneMaterialsAndLights();
  bindVoxelLightBuffers(&buffers, partition);
  const float pair[2] = {0.0f, 0.0f};
  bindGlobalVariables(&buffers, pair);
  buffers["VoxelLightingParams"] = BufferBinding::constants(&params, sizeof params);

  {
    RenderContext context;
    if (program && BeginRenderCompute(context, program)) {
      gpuMarkerBeginInContext(context, "VX Render Lighting");
      GpuProfilerScope scope;
      GpuProfilerBeginInContext(scope, context, "VX Render Lighting");
      BindLightSamplers(context, lightSamplerEntries());
      // The interleaved variant's invocations take 2 x 2 texels each.
      const uint32_t block = interleave > 1 ? 2 : 1;
      const uint32_t gx = (occlusion->width + block - 1) / block, gy = (occlusion->height + block - 1) / block;
      // After frames that showed the last trace, the history is that trace's: seen from its view.
      const Matrix* historyView = r->voxelFramesSinceTrace > 0 ? &r->voxelTraceView : nullptr;
      deferredDispatchWithParams(context, w, h, (gx + 7) / 8, (gy + 7) / 8, images, buffers, true, historyView);
      if (!occlusionOnly) BarrierImage(context, lighting->id);
      BarrierImage(context, occlusion->id);
      gpuMarkerEndInContext(context);
      GpuProfilerEnd(scope);
      EndRender(context);
      voxelHistories()[occlusion->id] = VoxelHistory{occlusionOnly, frames};
      // This trace's place, the newest; the oldest of a full list goes.
      std::memmove(r->voxelTracePlaces[1], r->voxelTracePlaces[0],
                   sizeof r->voxelTracePlaces - sizeof r->voxelTracePlaces[0]);
      std::memcpy(r->voxelTracePlaces[0], here, sizeof here);
      r->voxelTraceCount = std::min(r->voxelTraceCount + 1, DeferredRenderer::kVoxelTracePlaces);
      r->voxelFramesSinceTrace = 0;
      r->voxelTracedOcclusion = occlusion->id;
      r->voxelTraceView = r->camera.view;
      r->voxelTraceProjection = r->camera.projection;
    }
  }
  fbPop();
  gpuMarkerEnd();
}
}  // namespace

void RenderVoxelizationLighting(RaytracePartition* partition, const VoxelVolumeSettings* settings) {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r) return;
  deferredMakeTargets(r, kDeferredVoxelTargets);  // the first run makes them
  if (!settings || !settings->enabled || !voxelVolumeUsable(partition) || partition->surfaceCount == 0) {
    deferredClearVoxelLighting(r);
    return;
  }
  const bool occlusionOnly = !settings->lighting;
  if (showLastVoxelTrace(r, *settings, occlusionOnly)) return;
  // The prewarm builds the variant a later key may turn to as well; the one this frame shows
  // runs last.
  if (buildPrewarming()) traceVoxelLighting(r, partition, *settings, !occlusionOnly);
  traceVoxelLighting(r, partition, *settings, occlusionOnly);
}
