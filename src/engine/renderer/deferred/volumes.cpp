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

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/deferred/params.h"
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
// What "GTAOFiltered" holds: the filter of the grid in the renderer's kept grid image `source`
// (by texture ids, never reused) as it was computed at content count `stamp`, while `filtered` is
// still that texture; 0 for a grid that is in no kept image.
struct FilteredGrid {
  uint32_t filtered = 0;
  uint32_t source = 0;
  uint64_t stamp = 0;
};
FilteredGrid& filteredGrid() {
  static FilteredGrid grid;
  return grid;
}

// The occlusion on its reduced grid `low` filtered into "GTAOFiltered" (gtao_denoise.comp), which
// is returned; null when the filter could not run (the grid is then read unfiltered). `source` is
// the kept image that holds the same grid as `low` (0: none) and `stamp` the count it was computed
// at; when "GTAOFiltered" already holds that grid's filter (a frame that shows the kept grid
// again), it is returned as it is.
TextureDesc* gtaoDenoise(TextureDesc* low, uint32_t w, uint32_t h, uint32_t source, uint64_t stamp) {
  ShaderProgram* program = volumeVariant("shaders/deferred/gtao_denoise.comp", {});
  if (!program || !low) return nullptr;
  TextureDesc* filtered =
      reducedTexture(rendererShared.gtaoFiltered, "GTAOFiltered", low->width, low->height, IMAGE_TYPE_RG16F);
  if (!filtered) return nullptr;
  FilteredGrid& held = filteredGrid();
  if (source && stamp && held.source == source && held.stamp == stamp && held.filtered == filtered->id) return filtered;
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
  held = {filtered->id, source, stamp};
  return filtered;
}

// What the occlusion is computed with, but for the scene: the radius and the cost.
uint64_t occlusionKey(float radius, int divisor, int slices, int steps) {
  Fnv1a h;
  h.add(radius);
  h.add(divisor);
  h.add(slices);
  h.add(steps);
  return h.nonZero();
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
  // A reduced grid that the light pass reads where it is is the renderer's own, kept: a frame
  // that draws what the grid was computed from, from the same view (deferredContentHolds), shows
  // it again, and any other frame computes every texel. The occlusion of a texel reads the depths
  // and normals around it, which any change of the scene or the view may move.
  const bool keeps = divisor > 1 && !cost.upsample;
  const uint64_t key = occlusionKey(radius, divisor, slices, steps);
  if (keeps && !buildPrewarming() && r->gtaoGrid && r->gtaoGrid->width == lw && r->gtaoGrid->height == lh &&
      r->gtaoGridKey == key && deferredContentHolds(r->gtaoGridStamp, &r->gtaoGridView, &r->gtaoGridProjection)) {
    TextureDesc* filtered = gtaoDenoise(r->gtaoGrid, w, h, r->gtaoGrid->id, r->gtaoGridStamp);
    r->hbaoReduced = filtered ? filtered : r->gtaoGrid;
    return;
  }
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

  if (pyramidProgram) {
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
    // On a reduced grid the occlusion goes to the renderer's kept grid, or to "GTAOReduced"
    // (visibility and view depth), which the upsample brings back to `output`.
    ShaderProgram* program = rendererProgram(RendererProgram::Gtao);
    ShaderProgram* upsample = nullptr;
    TextureDesc* target = output;
    const ShaderDefines defines = {{"GTAO_RESOLUTION_DIVISOR", std::to_string(divisor)},
                                   {"GTAO_SLICES", std::to_string(slices)},
                                   {"GTAO_STEPS", std::to_string(steps)}};
    if (divisor != 1 || slices != 4 || steps != 6) program = volumeVariant("shaders/deferred/gtao.comp", defines);
    if (divisor > 1) {
      target = keeps ? reducedTexture(r->gtaoGrid, "GTAOGrid", lw, lh, IMAGE_TYPE_RG16F)
                     : reducedTexture(rendererShared.gtaoReduced, "GTAOReduced", lw, lh, IMAGE_TYPE_RG16F);
      if (cost.upsample)
        upsample =
            volumeVariant("shaders/deferred/gtao_upsample.comp", {{"UPSAMPLE_DIVISOR", std::to_string(divisor)}});
      if (!target || (cost.upsample && !upsample) || !pyramidProgram) program = nullptr;
    }
    TextureSet images;
    putAllMips(images, "sTextureDepthPyramid", rendererShared.gtaoDepthPyramid, SAMPLER_NEAREST_BORDER_MIPS);
    put(images, "imTarget", target, SAMPLER_NEAREST_CLAMP);
    put(images, "sNormalMaterial", colour(fbDeep, FB_SLOT_COLOR1), SAMPLER_NEAREST_CLAMP);
    ResourceSet buffers = bindSceneMaterialsAndLights();
    const float pair[2] = {0.0f, 0.0f};
    bindGlobalVariables(&buffers, pair);
    buffers["GTAOParamsBuffer"] = BufferBinding::constants(params, sizeof params);
    RenderContext context;
    bool ran = false;
    if (program && BeginRenderCompute(context, program)) {
      ran = true;
      GpuProfilerScope scope;
      GpuProfilerBeginInContext(scope, context, "Render GTAO: Main");
      deferredDispatchWithParams(context, w, h, (target->width + 7) / 8, (target->height + 7) / 8, images, buffers,
                                 true);
      BarrierUsedResources(context);
      GpuProfilerEnd(scope);
      EndRender(context);
    }
    // The kept grid holds this frame's occlusion, or (when it could not be computed) nothing kept.
    if (keeps && r->gtaoGrid) {
      r->gtaoGridStamp = ran ? deferredContentStamp() : 0;
      r->gtaoGridKey = key;
      r->gtaoGridView = r->camera.view;
      r->gtaoGridProjection = r->camera.projection;
    }
    // On the reduced grid the few turned samples a texel are filtered before anyone reads them.
    TextureDesc* filtered =
        ran && divisor > 1 ? gtaoDenoise(target, w, h, keeps ? target->id : 0, keeps ? r->gtaoGridStamp : 0) : nullptr;
    if (filtered) target = filtered;
    if (ran && upsample) gtaoUpsample(upsample, target, output, colour(fbDeep, FB_SLOT_COLOR1), depth, w, h);
    // Left reduced: the light pass reads it where it is.
    if (ran && keeps) r->hbaoReduced = target;
  }
  gpuMarkerEnd();
}

// ---- volumetric fog -------------------------------------------------------------------------

namespace {
// The voxel volume as its last voxelization or lighting left it, into `h`.
void hashVoxelVolume(Fnv1a& h, const RaytracePartition* partition) {
  h.add(partition->voxelStamp);
  h.add(partition->voxelRelights);
  h.add(partition->voxelColorsTexture->id);
  h.add(partition->voxelOccupancy->id);
}

// Marches a still frame blends into the fog before it shows the last one as it is.
constexpr uint32_t kFogStillMarches = 8;

// What a march of the fog reads but the frame's content and view: the voxel volume as its last
// voxelization or lighting left it, the fog's settings and the size and cost it marches at.
uint64_t fogMarchKey(const RaytracePartition* partition, const VoxelVolumeSettings& settings, uint32_t width,
                     uint32_t height, int maxSteps) {
  Fnv1a h;
  hashVoxelVolume(h, partition);
  VoxelFogParamsGPU params = voxelFogParams(settings);
  params.march = 0;
  h.bytes(&params, sizeof params);
  h.add(width);
  h.add(height);
  h.add(maxSteps);
  return h.nonZero();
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
    targetContentsCleared(target, TargetValue::Ones);
    r->fogMarchStamp = 0;
    return;
  }
  GFXAPI::Framebuffer* fb = r->fbVolumetricFog[cur];
  TextureDesc* target = colour(fb, FB_SLOT_COLOR0);
  TextureDesc* previous = colour(r->fbVolumetricFog[prev], FB_SLOT_COLOR0);
  const uint32_t W = target->width, H = target->height;
  // The pass's size is the picture's (the depth's) when the fog is reduced.
  const bool reduced = divisor > 1 && fullDepth;
  const uint32_t w = reduced ? fullDepth->width : fbGetWidth(fb), h = reduced ? fullDepth->height : fbGetHeight(fb);
  // The cost settings choose the variant; the full-cost one is the pass's own program.
  const int maxSteps = std::clamp(settings->fogMaxSteps, 1, 256);
  const uint64_t key = fogMarchKey(partition, *settings, W, H, maxSteps);
  // A frame that draws what the last march saw, from its view, with the same volume and settings,
  // is still: it blends another march (its start turned) into that one, and once enough are
  // blended it shows the last as it is, swapping the two elements so that the current one holds
  // it. Any other frame marches afresh, taking nothing from the frames before.
  const bool still = !buildPrewarming() && r->fogMarchStamp && r->fogMarchKey == key && previous &&
                     previous->id == r->fogMarchedImage && previous->width == W && previous->height == H &&
                     deferredContentHolds(r->fogMarchStamp, &r->fogMarchView, &r->fogMarchProjection);
  if (still && r->fogStillMarches >= kFogStillMarches) {
    std::swap(r->fbVolumetricFog[0], r->fbVolumetricFog[1]);
    return;
  }
  ShaderDefines defines = {{"FOG_MAX_STEPS", std::to_string(maxSteps)}};
  if (reduced) defines["FOG_RESOLUTION_DIVISOR"] = std::to_string(divisor);
  ShaderProgram* program = rendererProgram(RendererProgram::VolumetricFog);
  if (reduced || maxSteps < 256) program = volumeVariant("shaders/deferred/basic_volumetric_fog_defered.comp", defines);

  gpuMarkerBegin("RenderVolumetricFog");
  static VoxelFogParamsGPU params;
  params = voxelFogParams(*settings);
  // The march's turn: 0 for a march of its own, then the count of marches blended before it.
  params.march = still ? r->fogStillMarches + 1 : 0;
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
  r->fogMarchStamp = 0;  // what the current element holds is this frame's once marched
  RenderContext context;
  if (program && BeginRenderCompute(context, program)) {
    GpuProfilerScope scope;
    GpuProfilerBeginInContext(scope, context, "Render Volumetric Fog");
    deferredDispatchWithParams(context, w, h, (W + 15) / 16, (H + 15) / 16, images, buffers, false);
    GpuProfilerEnd(scope);
    EndRender(context);
    r->fogStillMarches = still ? r->fogStillMarches + 1 : 0;
    r->fogMarchedImage = target->id;
    r->fogMarchStamp = deferredContentStamp();
    r->fogMarchKey = key;
    r->fogMarchView = r->camera.view;
    r->fogMarchProjection = r->camera.projection;
  }
  gpuMarkerEnd();
}

// ---- voxel lighting -------------------------------------------------------------------------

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

// What a trace of the voxel light reads but the frame's content and view: the voxel volume as its
// last voxelization or lighting left it, the settings, the variant and the grid's size.
uint64_t voxelTraceKey(const RaytracePartition* partition, const VoxelVolumeSettings& settings, bool occlusionOnly,
                       uint32_t width, uint32_t height) {
  Fnv1a h;
  hashVoxelVolume(h, partition);
  const VoxelLightingParamsGPU params = voxelLightingParams(settings);
  h.bytes(&params, sizeof params);
  h.add(occlusionOnly ? settings.occlusionResolutionDivisor : settings.lightingResolutionDivisor);
  h.add(occlusionOnly ? settings.occlusionConeSteps : settings.coneSteps);
  h.add(settings.diffuseCones);
  h.add(occlusionOnly);
  h.add(width);
  h.add(height);
  return h.nonZero();
}

// A frame that draws what the last trace was traced from (the same content count, the same view,
// the voxel volume, settings and size: `key`) shows that trace again: the previous element holds
// it, and the two elements are swapped so that the current one does. True then. The prewarm
// traces every frame.
bool showLastVoxelTrace(DeferredRenderer* r, uint64_t key) {
  if (buildPrewarming() || !r->voxelTraceStamp || r->voxelTraceKey != key ||
      !deferredContentHolds(r->voxelTraceStamp, &r->voxelTraceView, &r->voxelTraceProjection))
    return false;
  const int prev = (r->pingPong & 1) ^ 1;
  const TextureDesc* traced = colour(r->fbVoxelLighting[prev], FB_SLOT_COLOR1);
  if (!traced || r->voxelOcclusionNeutral[prev] || traced->id != r->voxelTracedOcclusion) return false;
  std::swap(r->fbVoxelLighting[0], r->fbVoxelLighting[1]);
  std::swap(r->voxelOcclusionNeutral[0], r->voxelOcclusionNeutral[1]);
  return true;
}

// One frame's voxel lighting into the current VXLighting and VXOcclusion, which are made at the
// size the trace runs at (the picture's divided by the resolution divisor): the light pass and
// the composite read them through their own upsample (deferred/vx_upsample.glsl). Every texel is
// traced. With `occlusionOnly` the occlusion-only variant traces VXOcclusion alone and VXLighting
// is cleared (once; it then keeps its 0).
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
  const uint32_t gw = (w + divisor - 1) / divisor, gh = (h + divisor - 1) / divisor;
  if (!sizeVoxelTargets(r->fbVoxelLighting[cur], cur, gw, gh)) return;
  const uint64_t key = voxelTraceKey(partition, settings, occlusionOnly, gw, gh);
  if (showLastVoxelTrace(r, key)) return;
  TextureDesc* lighting = colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR0);
  TextureDesc* occlusion = colour(r->fbVoxelLighting[cur], FB_SLOT_COLOR1);
  TextureDesc* lightingPrevious = colour(r->fbVoxelLighting[prev], FB_SLOT_COLOR0);
  r->voxelOcclusionNeutral[cur & 1] = false;
  ShaderProgram* program = rendererProgram(RendererProgram::VoxelLighting);
  if (divisor != 1 || steps != 64 || cones != 6 || occlusionOnly) {
    ShaderDefines defines = {{"VX_RESOLUTION_DIVISOR", std::to_string(divisor)},
                             {"VX_CONE_STEPS", std::to_string(steps)},
                             {"VX_DIFFUSE_CONES", std::to_string(cones)}};
    if (occlusionOnly) defines["VX_OCCLUSION_ONLY"] = "1";
    program = volumeVariant("shaders/deferred/basic_voxellight_defered.comp", defines);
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
  if (r->debugImage[cur]) images["imDebug"] = ImageBinding::fromTextureMip(r->debugImage[cur], 0);
  if (!occlusionOnly) images["imTargetLighting"] = ImageBinding::fromTextureMip(lighting, 0);
  images["imTargetOcclusion"] = ImageBinding::fromTextureMip(occlusion, 0);

  ResourceSet buffers = bindSceneMaterialsAndLights();
  bindVoxelLightBuffers(&buffers, partition);
  const float pair[2] = {0.0f, 0.0f};
  bindGlobalVariables(&buffers, pair);
  buffers["VoxelLightingParams"] = BufferBinding::constants(&params, sizeof params);

  r->voxelTraceStamp = 0;  // what the current element holds is this frame's once traced
  {
    RenderContext context;
    if (program && BeginRenderCompute(context, program)) {
      gpuMarkerBeginInContext(context, "VX Render Lighting");
      GpuProfilerScope scope;
      GpuProfilerBeginInContext(scope, context, "VX Render Lighting");
      BindLightSamplers(context, lightSamplerEntries());
      deferredDispatchWithParams(context, w, h, (occlusion->width + 7) / 8, (occlusion->height + 7) / 8, images,
                                 buffers, true);
      if (!occlusionOnly) BarrierImage(context, lighting->id);
      BarrierImage(context, occlusion->id);
      gpuMarkerEndInContext(context);
      GpuProfilerEnd(scope);
      EndRender(context);
      r->voxelTracedOcclusion = occlusion->id;
      r->voxelTraceStamp = deferredContentStamp();
      r->voxelTraceKey = key;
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
    r->voxelTraceStamp = 0;
    return;
  }
  const bool occlusionOnly = !settings->lighting;
  // The prewarm builds the variant a later key may turn to as well; the one this frame shows
  // runs last.
  if (buildPrewarming()) traceVoxelLighting(r, partition, *settings, !occlusionOnly);
  traceVoxelLighting(r, partition, *settings, occlusionOnly);
}
