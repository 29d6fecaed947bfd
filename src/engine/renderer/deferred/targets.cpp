// The deferred renderer's targets.
//
// Sections: clears and the shared targets (deferredCreateSharedTargets); target sets (a layer's set
// made when it first draws a scene, its surface images shared and cleared until a frame of it may
// draw surfaces, feature sets when their pass first runs, the stand-ins, spare images and
// release); binding and clearing per frame; the fallback environment map.
#include "engine/renderer/deferred/targets.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"

namespace {
constexpr float kBlackOpaque[4] = {0, 0, 0, 1};
constexpr float kZero[4] = {0, 0, 0, 0};
constexpr uint32_t kNormalCleared[4] = {0x80000000u, 0, 0, 0};
constexpr uint32_t kZeroUint[4] = {0, 0, 0, 0};

// Validates a framebuffer, making it current for the moment when it is not.
void validate(GFXAPI::Framebuffer* fb) {
  if (!fb) return;
  if (fb == currentFramebuffer) {
    setcurrent(fb);
    return;
  }
  fbPush();
  currentFramebuffer = fb;
  setcurrent(fb);
  fbPop();
}

// A full- or half-size 2D target, cleared to its cleared value.
enum class Cleared { Zero, BlackOpaque, Depth, NormalEmpty, ZeroUint };

// Clears a new target and orders the clear before whatever comes next: a target made in the
// middle of a frame records into the frame's context, where its pass may clear or write it again.
void clearTarget(TextureDesc* t, Cleared cleared) {
  if (!t || !t->id) return;
  RenderContext context;
  BeginRender(context);
  switch (cleared) {
    case Cleared::Zero:
      ClearColorMip(context, t->id, 0, kZero);
      targetContentsCleared(t, TargetValue::Zero);
      break;
    case Cleared::BlackOpaque:
      ClearColorMip(context, t->id, 0, kBlackOpaque);
      targetContentsCleared(t, TargetValue::BlackOpaque);
      break;
    case Cleared::Depth:
      ClearDepth(context, t->id, 1.0f);
      break;
    case Cleared::NormalEmpty:
      ClearColorMipUint(context, t->id, -1, kNormalCleared);
      break;
    case Cleared::ZeroUint:
      ClearColorMipUint(context, t->id, -1, kZeroUint);
      break;
  }
  BarrierImage(context, t->id);
  EndRender(context);
}

TextureDesc* makeTargetSized(const char* name, int type, uint32_t w, uint32_t h, Cleared cleared) {
  TextureDesc* t = txtCreate(name, TEXTURE_2D, w, h, type);
  clearTarget(t, cleared);
  return t;
}

TextureDesc* makeTarget(const char* name, int type, bool half, Cleared cleared) {
  const uint32_t w = (uint32_t)(half ? referenceWidth / 2 : referenceWidth);
  const uint32_t h = (uint32_t)(half ? referenceHeight / 2 : referenceHeight);
  return makeTargetSized(name, type, w, h, cleared);
}

// Whether the framebuffer's colour target has the reference size.
bool fullSize(GFXAPI::Framebuffer* fb) {
  const TextureDesc* t = fb ? fb->slots[FB_SLOT_COLOR0].texture : nullptr;
  return t && t->width == (uint32_t)referenceWidth && t->height == (uint32_t)referenceHeight;
}

// Puts a new target in the framebuffer's slot, the one it held going to the release ring.
void replaceTarget(GFXAPI::Framebuffer* fb, int slot, TextureDesc* made) {
  TextureDesc* old = fb->slots[slot].texture;
  fbAttach(fb, slot, made);
  txtRelease(old);
}

// Attaches and validates at once when the framebuffer is the current one (fbAttach does).
void attach(GFXAPI::Framebuffer* fb, int slot, TextureDesc* texture) { fbAttach(fb, slot, texture); }

}  // namespace

void deferredCreateSharedTargets() {
  if (rendererShared.targetsBuilt) return;
  rendererShared.targetsBuilt = true;
  rendererShared.ssrDestFramebuffer = fbCreate("fxr_ssr_dest");
  rendererShared.particlesFramebuffer = fbCreate("deferred_particles");
  rendererShared.wireframeFramebuffer = fbCreate("fbWireframe");
  // The wireframe overlay, the reflections and the blended particles hold their cleared value
  // until something draws into them (the composite then reads a constant in their place): they
  // start at 1 x 1 and get the reference size when first drawn (deferredSizeWireframeTargets,
  // deferredSizeParticlesTarget). Nothing draws into "SSRDest".
  attach(rendererShared.wireframeFramebuffer, FB_SLOT_COLOR0,
         makeTargetSized("txtWireframeColor", IMAGE_TYPE_RGBA8, 1, 1, Cleared::Zero));
  attach(rendererShared.wireframeFramebuffer, FB_SLOT_DEPTH,
         makeTargetSized("txtWireframeDepth", IMAGE_TYPE_DEPTH32, 1, 1, Cleared::Depth));
  rendererShared.emissiveTexture = makeTarget("txtDeferredEmissive", IMAGE_TYPE_RGBA16F, false, Cleared::Zero);
  attach(rendererShared.ssrDestFramebuffer, FB_SLOT_COLOR0,
         makeTargetSized("SSRDest", IMAGE_TYPE_RGBA16F, 1, 1, Cleared::Zero));
  attach(rendererShared.particlesFramebuffer, FB_SLOT_COLOR0,
         makeTargetSized("BlendedParticles", IMAGE_TYPE_RGBA16F, 1, 1, Cleared::BlackOpaque));
  validate(rendererShared.ssrDestFramebuffer);
  validate(rendererShared.particlesFramebuffer);
  validate(rendererShared.wireframeFramebuffer);
}

void deferredSizeWireframeTargets() {
  GFXAPI::Framebuffer* fb = rendererShared.wireframeFramebuffer;
  if (!fb || fullSize(fb)) return;
  replaceTarget(fb, FB_SLOT_COLOR0, makeTarget("txtWireframeColor", IMAGE_TYPE_RGBA8, false, Cleared::Zero));
  replaceTarget(fb, FB_SLOT_DEPTH, makeTarget("txtWireframeDepth", IMAGE_TYPE_DEPTH32, false, Cleared::Depth));
  validate(fb);
}

void deferredSizeParticlesTarget() {
  GFXAPI::Framebuffer* fb = rendererShared.particlesFramebuffer;
  if (!fb || fullSize(fb)) return;
  replaceTarget(fb, FB_SLOT_COLOR0, makeTarget("BlendedParticles", IMAGE_TYPE_RGBA16F, false, Cleared::BlackOpaque));
}

// ---- target sets -----------------------------------------------------------------------------

namespace {
// Layer images a released renderer gave back during this frame, for a layer position that makes
// its set in the same frame to take instead of allocating: a layer that moves to another position
// then never holds two sets, not even while the release ring waits. What nobody took is
// released at the frame's end (deferredEndFrameTargets).
struct SpareImage {
  uint32_t id;
  int type;
  uint32_t width, height;
};
std::vector<SpareImage> spareImages;

uint32_t takeSpareImage(int type, uint32_t width, uint32_t height) {
  for (auto it = spareImages.begin(); it != spareImages.end(); ++it)
    if (it->type == type && it->width == width && it->height == height) {
      const uint32_t id = it->id;
      spareImages.erase(it);
      return id;
    }
  return 0;
}

// Queues an image for release as txtRelease does.
void releaseImage(uint32_t id) {
  if (!id) return;
  auto* holder = new TextureDesc;
  holder->id = id;
  txtRelease(holder);
}

// The description of a layer target: made the first time, kept after (records point at it).
void layerDesc(TextureDesc*& slot, const char* name) {
  if (slot) return;
  slot = new TextureDesc;
  txtDescInit(*slot, TEXTURE_2D);
  slot->name = name;
}

// Gives a layer target a GPU image: the first time a new description, after a release the kept
// one (id 0 meanwhile), so records that point at it see the new image. A spare image of the same
// kind is taken before a new one is made.
void makeLayerTarget(TextureDesc*& slot, const char* name, int type, Cleared cleared) {
  layerDesc(slot, name);
  if (slot->id) return;
  slot->width = (uint32_t)referenceWidth;
  slot->height = (uint32_t)referenceHeight;
  slot->type = type;
  if (const uint32_t spare = takeSpareImage(type, slot->width, slot->height)) slot->id = spare;
  else txtCreateGPU(*slot);
  txtSetDebugName(slot->id, name);
  clearTarget(slot, cleared);
}

// Takes the GPU image from `t` (keeping the description, id 0): into the frame's spares, or
// straight to the release ring.
void releaseImageKeepDesc(TextureDesc* t, bool toSpares) {
  if (!t || !t->id) return;
  if (toSpares) spareImages.push_back({t->id, t->type, t->width, t->height});
  else releaseImage(t->id);
  t->id = 0;
}

// The shared 1 x 1 framebuffers a renderer's feature framebuffers point at until the feature
// first runs: every texel reads the value the feature's targets are cleared to, so the passes
// that sample them see what they saw of a target that was made and never written.
GFXAPI::Framebuffer* standIn(GFXAPI::Framebuffer*& fb, const char* name,
                             std::initializer_list<std::pair<int, int>> slotsAndTypes, Cleared colour0,
                             Cleared colour1) {
  if (fb) return fb;
  fb = fbCreate(name);
  for (const auto& [slot, type] : slotsAndTypes) {
    TextureDesc* t = txtCreate((std::string(name) + "_" + std::to_string(slot)).c_str(), TEXTURE_2D, 1, 1, type);
    clearTarget(t, slot == FB_SLOT_COLOR0 ? colour0 : colour1);
    attach(fb, slot, t);
  }
  validate(fb);
  return fb;
}

void pointFeaturesAtStandIns(DeferredRenderer* r) {
  RendererShared& s = rendererShared;
  GFXAPI::Framebuffer* voxel =
      standIn(s.voxelStandInFramebuffer, "deferred_voxel_lighting_unmade",
              {{FB_SLOT_COLOR0, IMAGE_TYPE_RGBA16F}, {FB_SLOT_COLOR1, IMAGE_TYPE_RG16F}}, Cleared::Zero, Cleared::Zero);
  GFXAPI::Framebuffer* fog = standIn(s.fogStandInFramebuffer, "deferred_volumetric_fog_unmade",
                                     {{FB_SLOT_COLOR0, IMAGE_TYPE_RGBA16F}}, Cleared::Zero, Cleared::Zero);
  GFXAPI::Framebuffer* raytrace = standIn(s.raytraceStandInFramebuffer, "deferred_raytrace_unmade",
                                          {{FB_SLOT_COLOR0, IMAGE_TYPE_RGBA16F}, {FB_SLOT_COLOR1, IMAGE_TYPE_RGBA8UI}},
                                          Cleared::BlackOpaque, Cleared::ZeroUint);
  for (int i = 0; i < 2; ++i) {
    if (!(r->featureTargets & kDeferredVoxelTargets)) r->fbVoxelLighting[i] = voxel;
    if (!(r->featureTargets & kDeferredFogTargets)) r->fbVolumetricFog[i] = fog;
    if (!(r->featureTargets & kDeferredRaytraceTargets)) r->fbRaytrace[i] = raytrace;
  }
}

// ---- the surface images ----
// The layer set's depth pair, albedo, normals and material tags: the renderer's own images once a
// frame of it draws surfaces, until then the shared cleared ones, which every renderer that draws
// none shows. Nothing draws into those: the frame driver gives a renderer its own before the
// first frame whose passes may draw surfaces (deferredRenderBegin).

constexpr const char* kDepthNames[2] = {"txtDeferredDepth0", "txtDeferredDepth1"};
constexpr const char* kAlbedoName = "txtDeferredColor";
constexpr const char* kNormalName = "txtDeferredNormalAttribute";
constexpr const char* kTagsName = "txtDeferredMetalnessRoughnessMaterialTags";

// The renderer's surface descriptions, the albedo once (both elements of the pair name it).
std::vector<TextureDesc*> surfaceDescs(const DeferredRenderer* r) {
  return {r->depth[0], r->depth[1], r->color[0], r->normalAttribute, r->metalnessRoughnessMaterialTags};
}

// Gives the shared cleared surface images back.
void releaseClearedSurfaces() {
  RendererShared::ClearedSurface& c = rendererShared.clearedSurface;
  for (TextureDesc** t : {&c.depth, &c.albedo, &c.normal, &c.tags}) {
    txtRelease(*t);
    *t = nullptr;
  }
}

// The shared cleared surface images at the reference size, made when missing; null when they
// exist at another size for renderers that still show them (a renderer then makes its own).
RendererShared::ClearedSurface* clearedSurface() {
  RendererShared::ClearedSurface& c = rendererShared.clearedSurface;
  const uint32_t w = (uint32_t)referenceWidth, h = (uint32_t)referenceHeight;
  if (c.depth && (c.depth->width != w || c.depth->height != h)) {
    if (c.users > 0) return nullptr;
    releaseClearedSurfaces();
  }
  if (!c.depth) {
    c.depth = makeTargetSized("SharedClearedDepth", IMAGE_TYPE_DEPTH32_STENCIL8, w, h, Cleared::Depth);
    c.albedo = makeTargetSized("SharedClearedAlbedo", IMAGE_TYPE_RGBA16F, w, h, Cleared::BlackOpaque);
    c.normal = makeTargetSized("SharedClearedNormal", IMAGE_TYPE_R32UI, w, h, Cleared::NormalEmpty);
    c.tags = makeTargetSized("SharedClearedTags", IMAGE_TYPE_RGBA16UI, w, h, Cleared::ZeroUint);
  }
  const bool made =
      c.depth && c.depth->id && c.albedo && c.albedo->id && c.normal && c.normal->id && c.tags && c.tags->id;
  return made ? &c : nullptr;
}

// Points a surface description at a shared image (the description stays the renderer's).
void showShared(TextureDesc*& slot, const char* name, const TextureDesc* shared) {
  layerDesc(slot, name);
  slot->width = shared->width;
  slot->height = shared->height;
  slot->type = shared->type;
  slot->id = shared->id;
}

// The renderer's surface descriptions on the shared cleared images; false when there are none
// to show (the renderer then needs its own).
bool showClearedSurfaces(DeferredRenderer* r) {
  RendererShared::ClearedSurface* c = clearedSurface();
  if (!c) return false;
  for (int i = 0; i < 2; ++i) showShared(r->depth[i], kDepthNames[i], c->depth);
  showShared(r->color[0], kAlbedoName, c->albedo);
  r->color[1] = r->color[0];
  showShared(r->normalAttribute, kNormalName, c->normal);
  showShared(r->metalnessRoughnessMaterialTags, kTagsName, c->tags);
  ++c->users;
  return true;
}

// Takes the renderer's surface descriptions off the shared images (id 0). The shared images stay
// to the frame's end when no renderer shows them any more (deferredEndFrameTargets): a layer that
// moves lets them go and takes them again in the same frame.
void stopShowingClearedSurfaces(DeferredRenderer* r) {
  for (TextureDesc* t : surfaceDescs(r))
    if (t) t->id = 0;
  RendererShared::ClearedSurface& c = rendererShared.clearedSurface;
  c.users = std::max(c.users - 1, 0);
}

// The renderer's own surface images, cleared (spare images of the frame first).
void makeSurfaceImages(DeferredRenderer* r) {
  for (int i = 0; i < 2; ++i) makeLayerTarget(r->depth[i], kDepthNames[i], IMAGE_TYPE_DEPTH32_STENCIL8, Cleared::Depth);
  // No pass reads the previous frame's albedo: both elements of the pair name one image.
  makeLayerTarget(r->color[0], kAlbedoName, IMAGE_TYPE_RGBA16F, Cleared::BlackOpaque);
  r->color[1] = r->color[0];
  makeLayerTarget(r->normalAttribute, kNormalName, IMAGE_TYPE_R32UI, Cleared::NormalEmpty);
  makeLayerTarget(r->metalnessRoughnessMaterialTags, kTagsName, IMAGE_TYPE_RGBA16UI, Cleared::ZeroUint);
  r->featureTargets |= kDeferredSurfaceTargets;
}

void makeLayerSet(DeferredRenderer* r, bool ownSurfaces) {
  r->fbDeep = fbCreate("deferred_deep");
  r->fbDeepShadow = fbCreate("deferred_deep_shadow");
  r->fbHbao = fbCreate("deferred_hbao");
  if (ownSurfaces || !showClearedSurfaces(r)) makeSurfaceImages(r);
  r->metalnessRoughnessMaterialTags->hint = 7;
  makeLayerTarget(r->globalShadows, "txtDeferredGlobalShadows", IMAGE_TYPE_RGBA16F, Cleared::Zero);
  makeLayerTarget(r->hbao, "txtDeferredHBAO", IMAGE_TYPE_R16F, Cleared::Zero);
  makeLayerTarget(r->finalComposite[0], "FinalComposite0", IMAGE_TYPE_RGBA16F, Cleared::Zero);
  makeLayerTarget(r->finalComposite[1], "FinalComposite1", IMAGE_TYPE_RGBA16F, Cleared::Zero);
}

// The size deferredMakeRaytraceTargets asks the ray-trace set for (0: the reference size).
uint32_t raytraceWidth = 0, raytraceHeight = 0;

// fbRaytrace[0] and [1] with their Raytrace and RaytraceHitInfo images of the given size.
void makeRaytracePair(DeferredRenderer* r, uint32_t width, uint32_t height) {
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    r->fbRaytrace[i] = fbCreate(("deferred_raytrace" + n).c_str());
    attach(r->fbRaytrace[i], FB_SLOT_COLOR0,
           makeTargetSized(("Raytrace" + n).c_str(), IMAGE_TYPE_RGBA16F, width, height, Cleared::BlackOpaque));
    attach(r->fbRaytrace[i], FB_SLOT_COLOR1,
           makeTargetSized(("RaytraceHitInfo" + n).c_str(), IMAGE_TYPE_RGBA8UI, width, height, Cleared::ZeroUint));
    validate(r->fbRaytrace[i]);
  }
}

void makeFeatureSet(DeferredRenderer* r, uint32_t set) {
  switch (set) {
    case kDeferredSurfaceTargets:
      // The shared images hold the cleared values, as new images do: the frame reads the same.
      stopShowingClearedSurfaces(r);
      makeSurfaceImages(r);
      break;
    case kDeferredVoxelTargets:
      // 1 x 1 until the voxel lighting traces: the trace gives the pair the (reduced) size it
      // runs at, and while nothing is traced the readers take the cleared value as a constant.
      for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        r->fbVoxelLighting[i] = fbCreate(("deferred_voxel_lighting" + n).c_str());
        attach(r->fbVoxelLighting[i], FB_SLOT_COLOR0,
               makeTargetSized(("VXLighting" + n).c_str(), IMAGE_TYPE_RGBA16F, 1, 1, Cleared::Zero));
        attach(r->fbVoxelLighting[i], FB_SLOT_COLOR1,
               makeTargetSized(("VXOcclusion" + n).c_str(), IMAGE_TYPE_RG16F, 1, 1, Cleared::Zero));
        validate(r->fbVoxelLighting[i]);
      }
      break;
    case kDeferredFogTargets:
      // 1 x 1 until the fog runs: the fog pass gives the pair the (reduced) size it runs at, and
      // while the fog is off the composite reads the off value as a constant.
      for (int i = 0; i < 2; ++i) {
        r->fbVolumetricFog[i] = fbCreate(i ? "deferred_volumetric_fog_1" : "deferred_volumetric_fog_0");
        attach(r->fbVolumetricFog[i], FB_SLOT_COLOR0,
               makeTargetSized(("VolumetricFog" + std::to_string(i)).c_str(), IMAGE_TYPE_RGBA16F, 1, 1, Cleared::Zero));
        validate(r->fbVolumetricFog[i]);
      }
      break;
    case kDeferredRaytraceTargets:
      r->depthHalfRes[0] = makeTarget("txtDeferredDepthHalfRes0", IMAGE_TYPE_DEPTH32_STENCIL8, true, Cleared::Depth);
      r->depthHalfRes[1] = makeTarget("txtDeferredDepthHalfRes1", IMAGE_TYPE_DEPTH32_STENCIL8, true, Cleared::Depth);
      makeRaytracePair(r, raytraceWidth ? raytraceWidth : (uint32_t)referenceWidth,
                       raytraceHeight ? raytraceHeight : (uint32_t)referenceHeight);
      break;
    case kDeferredDebugTargets:
      r->debugImage[0] = makeTarget("Debug0", IMAGE_TYPE_RGBA8, false, Cleared::Zero);
      r->debugImage[1] = makeTarget("Debug1", IMAGE_TYPE_RGBA8, false, Cleared::Zero);
      break;
    default:
      break;
  }
  r->featureTargets |= set;
}

// Drops a framebuffer of the renderer; `withTextures` also frees what it alone holds.
void dropFramebuffer(GFXAPI::Framebuffer*& fb, bool withTextures) {
  if (!fb) return;
  if (withTextures)
    for (GFXAPI::FramebufferSlot& slot : fb->slots) txtRelease(slot.texture);
  if (fb == currentFramebuffer) currentFramebuffer = nullptr;
  delete fb;
  fb = nullptr;
}
}  // namespace

DeferredRenderer* deferredCreateRenderer() { return new DeferredRenderer; }

DeferredRenderer* deferredCreateTargets() {
  DeferredRenderer* r = deferredCreateRenderer();
  deferredMakeTargets(r, kDeferredAllTargets);
  return r;
}

void deferredMakeTargets(DeferredRenderer* r, uint32_t sets) {
  if (!r) return;
  if (!r->fbDeep) {
    // Features draw over a layer's scene: without one (or its request) there is nothing to make.
    if (!(sets & kDeferredLayerTargets)) return;
    makeLayerSet(r, (sets & kDeferredSurfaceTargets) != 0);
    pointFeaturesAtStandIns(r);
  }
  for (uint32_t set : {kDeferredSurfaceTargets, kDeferredVoxelTargets, kDeferredFogTargets, kDeferredRaytraceTargets,
                       kDeferredDebugTargets})
    if ((sets & set) && !(r->featureTargets & set)) makeFeatureSet(r, set);
}

void deferredMakeRaytraceTargets(DeferredRenderer* r, uint32_t width, uint32_t height) {
  if (!r || !width || !height) return;
  if (r->featureTargets & kDeferredRaytraceTargets) {
    const TextureDesc* made = r->fbRaytrace[0] ? r->fbRaytrace[0]->slots[FB_SLOT_COLOR0].texture : nullptr;
    if (made && made->width == width && made->height == height) return;
    for (int i = 0; i < 2; ++i) dropFramebuffer(r->fbRaytrace[i], true);
    makeRaytracePair(r, width, height);
    // As after a trace: read by the passes (the current one is traced next).
    for (int i = 0; i < 2; ++i) r->raytraceNeutral[i] = false;
    return;
  }
  raytraceWidth = width;
  raytraceHeight = height;
  deferredMakeTargets(r, kDeferredRaytraceTargets);
  raytraceWidth = raytraceHeight = 0;
}

float deferredRaytraceShare(const GFXAPI::Framebuffer* raytrace) {
  const TextureDesc* image = raytrace ? raytrace->slots[FB_SLOT_COLOR0].texture : nullptr;
  if (!image || !image->width) return 1.0f;
  return std::min(1.0f, float(fbGetWidth(raytrace)) / float(image->width));
}

namespace {
void releaseTargets(DeferredRenderer* r, bool toSpares) {
  if (!r) return;
  // Every texture of the renderer, for the shared framebuffers that may still point at one.
  std::vector<TextureDesc*> own = {
      r->depth[0],      r->depth[1],     r->depthHalfRes[0],   r->depthHalfRes[1],
      r->color[0],      r->color[1],     r->normalAttribute,   r->metalnessRoughnessMaterialTags,
      r->globalShadows, r->hbao,         r->finalComposite[0], r->finalComposite[1],
      r->debugImage[0], r->debugImage[1]};
  const uint32_t features = r->featureTargets;
  const bool showsCleared = r->fbDeep && !(features & kDeferredSurfaceTargets);
  GFXAPI::Framebuffer** featureFramebuffers[] = {features & kDeferredVoxelTargets ? r->fbVoxelLighting : nullptr,
                                                 features & kDeferredFogTargets ? r->fbVolumetricFog : nullptr,
                                                 features & kDeferredRaytraceTargets ? r->fbRaytrace : nullptr};
  for (GFXAPI::Framebuffer** pair : featureFramebuffers)
    if (pair)
      for (int i = 0; i < 2; ++i)
        if (pair[i])
          for (const GFXAPI::FramebufferSlot& slot : pair[i]->slots)
            if (slot.texture) own.push_back(slot.texture);
  RendererShared& s = rendererShared;
  for (GFXAPI::Framebuffer* fb :
       {s.particlesFramebuffer, s.depthDownsampleFramebuffer, s.stencilMaskFramebuffer, s.lightsTargetFramebuffer})
    if (fb)
      for (int slot = 0; slot < 6; ++slot)
        for (TextureDesc* t : own)
          if (t && fb->slots[slot].texture == t) fbAttach(fb, slot, nullptr);

  // Feature sets: framebuffers and textures go whole.
  for (GFXAPI::Framebuffer** pair : featureFramebuffers)
    if (pair)
      for (int i = 0; i < 2; ++i) dropFramebuffer(pair[i], true);
  for (int i = 0; i < 2; ++i) {
    r->fbVoxelLighting[i] = r->fbVolumetricFog[i] = r->fbRaytrace[i] = nullptr;
    txtRelease(r->depthHalfRes[i]);
    txtRelease(r->debugImage[i]);
    r->depthHalfRes[i] = r->debugImage[i] = nullptr;
  }
  txtRelease(r->gtaoGrid);
  r->gtaoGrid = nullptr;
  r->gtaoGridStamp = 0;
  r->featureTargets = 0;
  // Whatever the next set holds is unknown until it is cleared again.
  r->hbaoNeutral = false;
  r->hbaoReduced = nullptr;
  for (int i = 0; i < 2; ++i) r->voxelOcclusionNeutral[i] = r->raytraceNeutral[i] = false;
  // The histories go with the targets: the next frame drawn is a cut.
  r->cameraSet = false;

  // The layer set: the images go, the descriptions stay for the records that show them; the
  // shared cleared images stay with the renderers that still show them.
  dropFramebuffer(r->fbDeep, false);
  dropFramebuffer(r->fbDeepShadow, false);
  dropFramebuffer(r->fbHbao, false);
  if (showsCleared) stopShowingClearedSurfaces(r);
  for (TextureDesc* t :
       {r->depth[0], r->depth[1], r->color[0], r->color[1], r->normalAttribute, r->metalnessRoughnessMaterialTags,
        r->globalShadows, r->hbao, r->finalComposite[0], r->finalComposite[1]})
    releaseImageKeepDesc(t, toSpares);
  r->outputWidth = r->outputHeight = 0;
}
}  // namespace

void deferredReleaseTargets(DeferredRenderer* r) { releaseTargets(r, true); }

void deferredEndFrameTargets() {
  for (const SpareImage& spare : spareImages) releaseImage(spare.id);
  spareImages.clear();
  if (rendererShared.clearedSurface.users == 0) releaseClearedSurfaces();
}

void deferredDestroyRenderer(DeferredRenderer* r) {
  if (!r) return;
  releaseTargets(r, false);
  if (rendererShared.clearedSurface.users == 0) releaseClearedSurfaces();
  if (currentDeferredRenderer == r) currentDeferredRenderer = nullptr;
  if (r->color[1] == r->color[0]) r->color[1] = nullptr;  // one description for the pair
  for (TextureDesc* t :
       {r->depth[0], r->depth[1], r->color[0], r->color[1], r->normalAttribute, r->metalnessRoughnessMaterialTags,
        r->globalShadows, r->hbao, r->finalComposite[0], r->finalComposite[1]})
    delete t;  // descriptions only: their images went with the release
  delete r;
}

RenderState deferredGBufferWriterState(RenderState state) {
  state.stencilTest = 1;
  state.stencilOpsGiven = 1;
  state.stencilCompare = 1;  // always
  state.stencilFailOp = 0;   // keep
  state.stencilDepthFailOp = 0;
  state.stencilPassOp = 2;  // replace
  state.stencilReference = int(kGBufferDrawnStencil);
  state.stencilMask = kGBufferDrawnStencil;
  return state;
}

void deferredBindGBufferTargets() {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r || !r->fbDeep) return;
  const int p = r->pingPong & 1;
  // The shared emissive target has the size of the renderers' targets: made again when the
  // reference size changed since it was made (the player's render scale, the prewarm's size).
  TextureDesc*& emissive = rendererShared.emissiveTexture;
  if (emissive && r->color[p] && (emissive->width != r->color[p]->width || emissive->height != r->color[p]->height)) {
    txtRelease(emissive);
    emissive = makeTargetSized("txtDeferredEmissive", IMAGE_TYPE_RGBA16F, r->color[p]->width, r->color[p]->height,
                               Cleared::Zero);
  }
  attach(r->fbDeep, FB_SLOT_DEPTH, r->depth[p]);
  attach(r->fbDeep, FB_SLOT_COLOR0, r->color[p]);
  attach(r->fbDeep, FB_SLOT_COLOR1, r->normalAttribute);
  attach(r->fbDeep, FB_SLOT_COLOR2, r->metalnessRoughnessMaterialTags);
  attach(r->fbDeep, FB_SLOT_COLOR3, rendererShared.emissiveTexture);
  attach(r->fbDeepShadow, FB_SLOT_DEPTH, r->depth[p]);
  attach(r->fbDeepShadow, FB_SLOT_COLOR0, r->globalShadows);
  attach(r->fbHbao, FB_SLOT_COLOR0, r->hbao);
  if (rendererShared.particlesFramebuffer) attach(rendererShared.particlesFramebuffer, FB_SLOT_DEPTH, r->depth[p]);
}

void deferredClearTargets() {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r || !r->fbDeep) return;
  const int p = r->pingPong & 1;
  // A renderer may hold framebuffers without every target (tests, a renderer being built):
  // each target is cleared when it is there.
  validate(r->fbDeep);
  // The frame's clears in one list: the targets of one size are cleared together.
  std::vector<TargetClear> clears;
  auto colour = [&clears](const TextureDesc* t, const float value[4]) {
    TargetClear c;
    c.textureId = t->id;
    for (int i = 0; i < 4; ++i) c.color[i] = value[i];
    clears.push_back(c);
  };
  auto colourUint = [&clears](const TextureDesc* t, const uint32_t value[4]) {
    TargetClear c;
    c.textureId = t->id;
    c.kind = TargetClear::Uint;
    for (int i = 0; i < 4; ++i) c.colorUint[i] = value[i];
    clears.push_back(c);
  };
  // The shared cleared surface images hold their values: nothing draws into them.
  const bool surfaces = deferredOwnsSurfaces(r);
  if (surfaces && r->color[p]) colour(r->color[p], kBlackOpaque);
  if (surfaces && r->depth[p]) {
    TargetClear c;
    c.textureId = r->depth[p]->id;
    c.kind = TargetClear::Depth;
    c.depth = 1.0f;
    clears.push_back(c);
  }
  if (rendererShared.particlesFramebuffer && rendererShared.particlesFramebuffer->slots[FB_SLOT_COLOR0].texture) {
    TextureDesc* particles = rendererShared.particlesFramebuffer->slots[FB_SLOT_COLOR0].texture;
    colour(particles, kBlackOpaque);
    targetContentsCleared(particles, TargetValue::BlackOpaque);
  }
  if (rendererShared.emissiveTexture) colour(rendererShared.emissiveTexture, kZero);
  if (surfaces && r->normalAttribute) colourUint(r->normalAttribute, kNormalCleared);
  if (surfaces && r->metalnessRoughnessMaterialTags) colourUint(r->metalnessRoughnessMaterialTags, kZeroUint);
  if (r->fbDeepShadow) validate(r->fbDeepShadow);
  if (r->globalShadows) colour(r->globalShadows, kZero);
  // A renderer whose ray tracer has not run yet points at the shared stand-in, never written.
  if (r->fbRaytrace[p])
    if (TextureDesc* raytrace = r->fbRaytrace[p]->slots[FB_SLOT_COLOR0].texture) {
      if (r->fbRaytrace[p] != rendererShared.raytraceStandInFramebuffer) colour(raytrace, kBlackOpaque);
      r->raytraceNeutral[p] = true;  // until a ray tracer writes it this frame
      targetContentsCleared(raytrace, TargetValue::BlackOpaque);
    }
  txtClearTogether(clears);
}

void deferredStartFrameTargets() {
  materialTableBeginFrame();
  lightListBeginFrame();
  deferredStartLayerTargets();
}

void deferredStartLayerTargets() {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r || !r->fbDeep) return;
  // The debug images are read only by the composite's debug views.
  if (viewportImageBuffer != 0) deferredMakeTargets(r, kDeferredDebugTargets);
  deferredBindGBufferTargets();
  currentFramebuffer = r->fbDeepShadow;
  setcurrent(r->fbDeepShadow);
  r->outputWidth = fbGetWidth(r->fbDeepShadow);
  r->outputHeight = fbGetHeight(r->fbDeepShadow);
  deferredClearTargets();
}

TextureDesc* deferredEnvMapFallback() {
  TextureDesc*& cube = rendererShared.envMapFallback;
  if (cube) return cube;
  cube = txtCreate("EnvMapFallback", TEXTURE_CUBE, 1, 1, IMAGE_TYPE_RGBA8);
  // Each face written (a clear reaches layer 0 only).
  uint8_t black[4] = {0, 0, 0, 255};
  CpuImage face;
  face.pixels = black;
  face.width = face.height = 1;
  face.type = IMAGE_TYPE_RGBA8;
  for (uint32_t layer = 0; layer < 6; ++layer) txtUpdate(cube, &face, layer);
  return cube;
}
