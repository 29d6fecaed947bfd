#include "engine/renderer/deferred/lights.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/graph/resource.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/geometry.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/build_counts.h"

uint32_t deferredLightsLastEnvMap = 0;
bool deferredLightsSpecialise = true;
bool deferredLightsSplitBackground = true;
bool deferredLightsEnvironmentFaces = true;
int deferredAreaHorizonReads = 0;

namespace {
TextureDesc* slotTexture(const GFXAPI::Framebuffer* fb, int slot) { return fb ? fb->slots[slot].texture : nullptr; }

// The resource's cube texture, or the fallback.
TextureDesc* environmentCube(const char* name) {
  if (name && *name && currentResources) {
    Resource* r = get_by_name_type(name, ResourceType_EnvMap);
    auto* env = static_cast<EnvMapResource*>(r);
    if (env && env->cubeMap) return env->cubeMap;
  }
  return deferredEnvMapFallback();
}

// The colour attachments of `fb`, with `stencil` (the G-buffer depth, or null) as depth-stencil
// attachment: the pass samples the G-buffer depth, which the current framebuffer (fbDeepShadow)
// holds as its depth attachment. Without the stencil the depth image stays in the sampled layout
// for the draw; with it, the draws test its stencil without writing depth, so it renders in the
// read-only-depth layout, which the same draws may sample.
GFXAPI::Framebuffer* lightTarget(GFXAPI::Framebuffer* fb, TextureDesc* stencil) {
  GFXAPI::Framebuffer*& target = rendererShared.lightsTargetFramebuffer;
  if (!target) target = fbCreate("deferred_lights_target");
  for (int slot = FB_SLOT_COLOR0; slot <= FB_SLOT_COLOR3; ++slot) {
    if (target->slots[slot].texture != fb->slots[slot].texture) fbAttach(target, slot, fb->slots[slot].texture);
    target->slots[slot].mipShift = fb->slots[slot].mipShift;
  }
  if (target->slots[FB_SLOT_DEPTH].texture != stencil) fbAttach(target, FB_SLOT_DEPTH, stencil);
  target->widthLimit = fb->widthLimit;
  target->heightLimit = fb->heightLimit;
  setcurrent(target);
  return target;
}

// The background's program for the cube the pass binds: the cube's full-size sample along the view
// ray, or the fog colour for the black fallback and cubes of one texel a face. Null when it does
// not build.
ShaderProgram* backgroundProgram(const TextureDesc* cube) {
  ShaderDefines defines;
  if (!cube || cube == rendererShared.envMapFallback || cube->width <= 1) defines["FOG_BACKGROUND"] = "1";
  ShaderProgram* program =
      programLibraryGraphics("shaders/basic_defered.vsh", "shaders/deferred/background.fsh", defines);
  return program && !program->error ? program : nullptr;
}

// The G-buffer depth when its stencil holds the drawn-surface bit and covers `destination`.
TextureDesc* drawnSurfaceStencil(const GFXAPI::Framebuffer* gbuffer, const GFXAPI::Framebuffer* destination) {
  TextureDesc* depth = slotTexture(gbuffer, FB_SLOT_DEPTH);
  TextureDesc* colour = slotTexture(destination, FB_SLOT_COLOR0);
  if (!depth || !colour || depth->type != IMAGE_TYPE_DEPTH32_STENCIL8) return nullptr;
  return depth->width == colour->width && depth->height == colour->height ? depth : nullptr;
}

void put(TextureSet& set, const char* name, TextureDesc* texture, int sampler) {
  if (texture) set[name] = ImageBinding::fromTextureMip0(texture, sampler);
}

// The flag bits the light pass reads; the others (point, volumetric) make no new variant.
constexpr uint32_t kShadedFlags = GPU_LIGHT_DIRECTIONAL | GPU_LIGHT_SPOT | GPU_LIGHT_LOCAL | GPU_LIGHT_SHADOW |
                                  GPU_LIGHT_PROJECTOR | GPU_LIGHT_AREA | GPU_LIGHT_CUBE_FACE;

// The renderer's ambient occlusion on its reduced grid, when that is what this frame made or
// shows (the image it names is still the shared one made for it, or the renderer's kept grid).
TextureDesc* reducedOcclusion(const DeferredRenderer* r) {
  if (!r || !r->hbaoReduced) return nullptr;
  const bool held = r->hbaoReduced == rendererShared.gtaoReduced || r->hbaoReduced == rendererShared.gtaoFiltered ||
                    r->hbaoReduced == r->gtaoGrid;
  return held ? r->hbaoReduced : nullptr;
}

// An element of a sampler array as the shader's switch reads it: outside the array it names
// nothing (-1: a shadow map reads as lit, a projector as white).
int element(int32_t index, int count) { return index >= 0 && index < count ? index : -1; }

// "LIGHT_ENTRY(i, flags, s0, s1, s2, s3, projector)" for record i. Only what the shader reads is
// kept: the faces past the first only for directional lights (the others always use face 0),
// the elements only when the light has a shadow or a projector.
std::string lightEntry(size_t i, const GpuLightRecord& r) {
  const uint32_t flags = r.flags & kShadedFlags;
  int slots[4] = {-1, -1, -1, -1};
  if (flags & GPU_LIGHT_SHADOW) {
    const int faces = (flags & GPU_LIGHT_DIRECTIONAL) ? 4 : 1;
    for (int f = 0; f < faces; ++f) slots[f] = element(r.shadowmapIndex[f], kLightShadowmapSlots);
  }
  const int projector = (flags & GPU_LIGHT_PROJECTOR) ? element(r.projectorIndex, kLightProjectorSlots) : -1;
  return "LIGHT_ENTRY(" + std::to_string(i) + ", " + std::to_string(flags) + "u, " + std::to_string(slots[0]) + ", " +
         std::to_string(slots[1]) + ", " + std::to_string(slots[2]) + ", " + std::to_string(slots[3]) + ", " +
         std::to_string(projector) + ")";
}
}  // namespace

bool deferredLightAddsNothing(const GpuLightRecord& r) {
  return r.intensity == 0.0f || (r.color[0] == 0.0f && r.color[1] == 0.0f && r.color[2] == 0.0f);
}

ShaderDefines deferredLightsVariantDefines(const DeferredRenderer* r, const TextureDesc* environment, bool everyLight) {
  ShaderDefines defines;
  const size_t count = std::min(lightList.size(), lightRecords.size());
  std::string set;
  bool anyArea = false;
  for (size_t i = 0; i < count; ++i) {
    // Every term of a light is scaled by its colour and intensity: keyed to zero it shades no
    // pixel, and the variant leaves it out (the record keeps its index for the other passes).
    if (!everyLight && deferredLightAddsNothing(lightRecords[i])) continue;
    if (!set.empty()) set += ' ';
    set += lightEntry(i, lightRecords[i]);
    anyArea = anyArea || (lightRecords[i].flags & GPU_LIGHT_AREA) != 0;
  }
  defines["LIGHT_SET"] = set;
  if (anyArea) defines["AREA_LIGHTS"] = "1";
  if (anyArea && renderSampleCount(deferredAreaHorizonReads, 2) < 2) defines["LTC_HORIZON_FIT"] = "1";
  // The fallback cube is black and nothing writes it.
  if (environment && environment == rendererShared.envMapFallback) defines["NO_ENVIRONMENT"] = "1";
  else if (environment && deferredLightsEnvironmentFaces && environment->kind == TEXTURE_CUBE &&
           environment->mips >= 1 && (environment->width >> (environment->mips - 1)) <= 1 &&
           (environment->height >> (environment->mips - 1)) <= 1)
    defines["ENVIRONMENT_FACES"] = "1";
  if (r) {
    // A target that was never made was never written either.
    const int p = r->pingPong & 1;
    if (!slotTexture(r->fbHbao, FB_SLOT_COLOR0) || r->hbaoNeutral) defines["NO_SCREEN_SPACE_OCCLUSION"] = "1";
    else if (reducedOcclusion(r)) defines["SCREEN_SPACE_OCCLUSION_REDUCED"] = "1";
    // A feature whose targets are not made yet is read from a stand-in that holds the cleared value.
    if (!(r->featureTargets & kDeferredVoxelTargets) || !slotTexture(r->fbVoxelLighting[p], FB_SLOT_COLOR1) ||
        r->voxelOcclusionNeutral[p])
      defines["NO_VOXEL_OCCLUSION"] = "1";
    if (!(r->featureTargets & kDeferredRaytraceTargets) || !slotTexture(r->fbRaytrace[p], FB_SLOT_COLOR0) ||
        r->raytraceNeutral[p])
      defines["NO_RAYTRACE"] = "1";
    // A trace on a reduced grid is read through the upsample that follows depth and normals.
    else if (fbGetWidth(r->fbRaytrace[p]) < fbGetWidth(r->fbDeep)) defines["RAYTRACE_UPSAMPLE"] = "1";
  }
  return defines;
}

std::string deferredLightsVariantKey(const ShaderDefines& defines) {
  std::vector<std::pair<std::string, std::string>> sorted(defines.begin(), defines.end());
  std::sort(sorted.begin(), sorted.end());
  std::string key;
  for (const auto& [name, value] : sorted) key += name + "=" + value + "\n";
  return key;
}

ShaderProgram* deferredLightsVariant(const ShaderDefines& defines) {
  const size_t known = programLibraryCount();
  ShaderProgram* program =
      programLibraryGraphics("shaders/basic_defered.vsh", "shaders/deferred/basic_multilight_defered.fsh", defines);
  if (program->error && programLibraryCount() != known)
    LOG_ERROR("The light pass variant for %s did not build; the general program draws",
              deferredLightsVariantKey(defines).c_str());
  return program->error ? nullptr : program;
}

namespace {
const ShaderProgram* lastProgram = nullptr;     // what the last call drew with, for tests
const ShaderProgram* lastBackground = nullptr;  // and its background program
}  // namespace

const ShaderProgram* deferredLightsLastProgram() { return lastProgram; }
const ShaderProgram* deferredLightsLastBackground() { return lastBackground; }

DeferredRenderLightsParamsGPU deferredLightsParams(const GFXAPI::Framebuffer* gbuffer,
                                                   const GFXAPI::Framebuffer* raytrace,
                                                   const SceneShadingSettings& settings) {
  DeferredRenderLightsParamsGPU p;
  p.width = fbGetWidth(gbuffer);
  p.height = fbGetHeight(gbuffer);
  p.lightCount = (int32_t)lightList.size();
  p.envmapIntensity = settings.envmapIntensity;
  p.raytraceRatio = deferredRaytraceShare(raytrace);
  p.rtStrength = settings.rtStrength;
  return p;
}

void deferredRenderLights(const char* envMapName, const SceneShadingSettings* settings, GFXAPI::Framebuffer* gbuffer) {
  TextureDesc* cube = environmentCube(envMapName);
  deferredLightsLastEnvMap = cube ? cube->id : 0;
  DeferredRenderer* renderer = currentDeferredRenderer;
  if (!currentFramebuffer || !gbuffer || !settings || !renderer) {
    LOG_ERROR("Light pass without a current framebuffer, G-buffer, settings or renderer; nothing drawn");
    return;
  }
  gpuMarkerBegin("deferredRenderLights");
  GpuProfilerScope timing("Deferrer:RenderLightBuffer", false);
  RenderState state;
  state.cull = 2;
  state.depthCompare = 5;
  state.srcBlend = 1;
  state.dstBlend = 1;
  state.blendOp = 1;
  state.stencilCompare = 1;
  state.stencilMask = 0xFFFFFFFFu;
  state.stencilTest = 0;
  state.depthTest = 0;
  state.depthWrite = 0;
  state.colorWrite = 1;
  GFXAPI::Framebuffer* destination = currentFramebuffer;
  // Rectangles cost a polygon integral per pixel: only frames with an area light pay for them.
  bool anyArea = false;
  for (size_t i = 0; i < lightList.size() && i < lightRecords.size(); ++i)
    anyArea = anyArea || (lightRecords[i].flags & GPU_LIGHT_AREA) != 0;
  ShaderProgram* program = rendererProgram(RendererProgram::DeferredLight);
  if (anyArea && !rendererProgram(RendererProgram::DeferredLightArea)->error)
    program = rendererProgram(RendererProgram::DeferredLightArea);
  // Every list the pass can meet has its records (a list longer than its records, which only a
  // caller filling lightList by hand makes, keeps the general program's reading).
  ShaderProgram* everyLight = nullptr;
  if (deferredLightsSpecialise && lightList.size() <= lightRecords.size()) {
    const ShaderDefines defines = deferredLightsVariantDefines(renderer, cube);
    if (ShaderProgram* variant = deferredLightsVariant(defines)) program = variant;
    // A later frame may key the lights left out back on: the prewarm builds that variant and its
    // pipeline too (its draw only adds to a prewarm frame's picture, which nobody sees).
    if (buildPrewarming()) {
      const ShaderDefines every = deferredLightsVariantDefines(renderer, cube, true);
      if (deferredLightsVariantKey(every) != deferredLightsVariantKey(defines))
        everyLight = deferredLightsVariant(every);
    }
  }
  lastProgram = program;
  // The frame's variant shades only the pixels a G-buffer writer marked, and the background
  // program fills the others in the same rendering instance: sky pixels skip the shading (the
  // stencil test runs before the fragment stage). The general programs shade every pixel, and so
  // does the variant in a frame whose G-buffer holds surfaces drawn without the stencil bit.
  ShaderProgram* background = nullptr;
  TextureDesc* stencil = nullptr;
  if (program != rendererProgram(RendererProgram::DeferredLight) &&
      program != rendererProgram(RendererProgram::DeferredLightArea) && deferredLightsSplitBackground &&
      !renderer->unmarkedSurfaces) {
    stencil = drawnSurfaceStencil(gbuffer, destination);
    background = stencil ? backgroundProgram(cube) : nullptr;
    if (!background) stencil = nullptr;
  }
  lastBackground = background;
  GFXAPI::Framebuffer* target = lightTarget(destination, stencil);
  currentFramebuffer = destination;
  if (stencil) {
    state.stencilTest = 1;
    state.stencilCompare = 6;  // equal
    state.stencilReference = int(kGBufferDrawnStencil);
    state.stencilMask = kGBufferDrawnStencil;
  }
  auto draw = [&](ShaderProgram* drawn) {
    RenderContext context;
    if (!BeginRenderGfx(context, drawn, target, state)) return;
    const int current = renderer->pingPong;
    GFXAPI::Framebuffer* raytrace = renderer->fbRaytrace[current];
    static DeferredRenderLightsParamsGPU params;
    params = deferredLightsParams(gbuffer, raytrace, *settings);
    static BasicDeferredParamsGPU basic;
    deferredCameraConstants(&basic, &renderer->camera);

    TextureSet images;
    put(images, "sDepth", slotTexture(gbuffer, FB_SLOT_DEPTH), 3);
    put(images, "sNormalMaterial", slotTexture(gbuffer, FB_SLOT_COLOR1), 3);
    put(images, "sAlbedo", slotTexture(gbuffer, FB_SLOT_COLOR0), 2);
    put(images, "sEmissive", slotTexture(gbuffer, FB_SLOT_COLOR3), 2);
    put(images, "sMetalnessRoughnessMaterialTags", slotTexture(gbuffer, FB_SLOT_COLOR2), 3);
    if (cube) images["sEnviromentMap"] = ImageBinding::fromTexture(cube, 4);
    put(images, "sRaytrace", slotTexture(raytrace, FB_SLOT_COLOR0), 2);
    put(images, "sRaytraceHitInfo", slotTexture(raytrace, FB_SLOT_COLOR1), 3);
    // The depth the trace started from (its half-size depth), read by the reduced trace's upsample.
    put(images, "sRaytraceDepth", renderer->depthHalfRes[current], 3);
    TextureDesc* reduced = reducedOcclusion(renderer);
    put(images, "sScreenSpaceOcclusion", reduced ? reduced : slotTexture(renderer->fbHbao, FB_SLOT_COLOR0), 3);
    put(images, "sVoxelOcclusion", slotTexture(renderer->fbVoxelLighting[current], FB_SLOT_COLOR1), 3);

    ResourceSet buffers = bindSceneMaterialsAndLights();
    bindGeometryAttributes(rendererShared.projectionPlaneQuad, &buffers);
    const float pair[2] = {0.0f, 0.0f};
    bindGlobalVariables(&buffers, pair);
    buffers["DeferredRenderLightsParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
    buffers["BasicDeferredParamsBuffer"] = BufferBinding::constants(&basic, sizeof basic);
    buffers["DeferredCompositeSetupBuffer"] = BufferBinding::constants(settings, sizeof(SceneShadingSettings));

    BindBuffers(context, buffers);
    BindImages(context, images);
    BindLightSamplers(context, lightSamplerEntries());
    const GeometrySurface* surface = rendererShared.projectionPlaneQuad->surfaces[0];
    DrawIndexed(context, surface->indexBuffer, surface->triangleCount * 3, 1);
    RenderState unmarked = state;
    unmarked.stencilReference = 0;
    if (background && ChangeProgramGfx(context, background, unmarked)) {
      TextureSet sky;
      if (cube) sky["sEnviromentMap"] = ImageBinding::fromTexture(cube, 4);
      BindBuffers(context, buffers);
      BindImages(context, sky);
      DrawIndexed(context, surface->indexBuffer, surface->triangleCount * 3, 1);
    }
    EndRender(context);
  };
  if (everyLight) draw(everyLight);
  draw(program);
  gpuMarkerEnd();
  GpuProfilerEnd(timing);
}
