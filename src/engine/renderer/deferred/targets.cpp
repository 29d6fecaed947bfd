// The deferred renderer's targets.
#include "engine/renderer/deferred/targets.h"

#include <string>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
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

TextureDesc* makeTarget(const char* name, int type, bool half, Cleared cleared) {
  const uint32_t w = (uint32_t)(half ? referenceWidth / 2 : referenceWidth);
  const uint32_t h = (uint32_t)(half ? referenceHeight / 2 : referenceHeight);
  TextureDesc* t = txtCreate(name, TEXTURE_2D, w, h, type);
  switch (cleared) {
    case Cleared::Zero:
      txtClearColor(t->id, kZero);
      targetContentsCleared(t, TargetValue::Zero);
      break;
    case Cleared::BlackOpaque:
      txtClearColor(t->id, kBlackOpaque);
      targetContentsCleared(t, TargetValue::BlackOpaque);
      break;
    case Cleared::Depth: txtClearDepth(t->id, 1.0f); break;
    case Cleared::NormalEmpty: txtClearColorUint(t, kNormalCleared); break;
    case Cleared::ZeroUint: txtClearColorUint(t, kZeroUint); break;
  }
  return t;
}

// Attaches and validates at once when the framebuffer is the current one (fbAttach does).
void attach(GFXAPI::Framebuffer* fb, int slot, TextureDesc* texture) { fbAttach(fb, slot, texture); }

}  // namespace

void deferredCreateGlobalTargets() {
  if (rendererShared.targetsBuilt) return;
  rendererShared.targetsBuilt = true;
  rendererShared.ssrDestFramebuffer = fbCreate("fxr_ssr_dest");
  rendererShared.particlesFramebuffer = fbCreate("deferred_particles");
  rendererShared.wireframeFramebuffer = fbCreate("fbWireframe");
  attach(rendererShared.wireframeFramebuffer, FB_SLOT_COLOR0,
         makeTarget("txtWireframeColor", IMAGE_TYPE_RGBA8, false, Cleared::Zero));
  attach(rendererShared.wireframeFramebuffer, FB_SLOT_DEPTH,
         makeTarget("txtWireframeDepth", IMAGE_TYPE_DEPTH32, false, Cleared::Depth));
  rendererShared.emissiveTexture = makeTarget("txtDeferredEmissive", IMAGE_TYPE_RGBA16F, false, Cleared::Zero);
  rendererShared.tempCompositeTexture = makeTarget("txtTempRGBA16F", IMAGE_TYPE_RGBA16F, false, Cleared::Zero);
  attach(rendererShared.ssrDestFramebuffer, FB_SLOT_COLOR0,
         makeTarget("SSRDest", IMAGE_TYPE_RGBA16F, false, Cleared::Zero));
  attach(rendererShared.particlesFramebuffer, FB_SLOT_COLOR0,
         makeTarget("BlendedParticles", IMAGE_TYPE_RGBA16F, false, Cleared::BlackOpaque));
  validate(rendererShared.ssrDestFramebuffer);
  validate(rendererShared.particlesFramebuffer);
  validate(rendererShared.wireframeFramebuffer);
  deferredInitShaders();
}

DeferredRenderer* deferredCreateTargets() {
  auto* r = new DeferredRenderer;
  r->pingPong = 0;
  r->fbDeep = fbCreate("deferred_deep");
  r->fbDeepShadow = fbCreate("deferred_deep_shadow");
  r->fbHbao = fbCreate("deferred_hbao");
  r->fbVoxelLighting[0] = fbCreate("deferred_voxel_lighting0");
  r->fbVoxelLighting[1] = fbCreate("deferred_voxel_lighting1");
  r->fbVolumetricFog[0] = fbCreate("deferred_volumetric_fog_0");
  r->fbVolumetricFog[1] = fbCreate("deferred_volumetric_fog_1");
  r->fbRaytrace[0] = fbCreate("deferred_raytrace0");
  r->fbRaytrace[1] = fbCreate("deferred_raytrace1");

  r->depth[0] = makeTarget("txtDeferredDepth0", IMAGE_TYPE_DEPTH32_STENCIL8, false, Cleared::Depth);
  r->depth[1] = makeTarget("txtDeferredDepth1", IMAGE_TYPE_DEPTH32_STENCIL8, false, Cleared::Depth);
  r->depthHalfRes[0] = makeTarget("txtDeferredDepthHalfRes0", IMAGE_TYPE_DEPTH32_STENCIL8, true, Cleared::Depth);
  r->depthHalfRes[1] = makeTarget("txtDeferredDepthHalfRes1", IMAGE_TYPE_DEPTH32_STENCIL8, true, Cleared::Depth);
  r->color[0] = makeTarget("txtDeferredColor0", IMAGE_TYPE_RGBA16F, false, Cleared::BlackOpaque);
  r->color[1] = makeTarget("txtDeferredColor1", IMAGE_TYPE_RGBA16F, false, Cleared::BlackOpaque);
  r->normalAttribute = makeTarget("txtDeferredNormalAttribute", IMAGE_TYPE_R32UI, false, Cleared::NormalEmpty);
  r->metalnessRoughnessMaterialTags =
      makeTarget("txtDeferredMetalnessRoughnessMaterialTags", IMAGE_TYPE_RGBA16UI, false, Cleared::ZeroUint);
  r->metalnessRoughnessMaterialTags->hint = 7;
  r->globalShadows = makeTarget("txtDeferredGlobalShadows", IMAGE_TYPE_RGBA16F, false, Cleared::Zero);
  r->hbao = makeTarget("txtDeferredHBAO", IMAGE_TYPE_R16F, false, Cleared::Zero);
  r->finalComposite[0] = makeTarget("FinalComposite0", IMAGE_TYPE_RGBA16F, false, Cleared::Zero);
  r->finalComposite[1] = makeTarget("FinalComposite1", IMAGE_TYPE_RGBA16F, false, Cleared::Zero);
  r->debugImage[0] = makeTarget("Debug0", IMAGE_TYPE_RGBA8, false, Cleared::Zero);
  r->debugImage[1] = makeTarget("Debug1", IMAGE_TYPE_RGBA8, false, Cleared::Zero);
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    attach(r->fbVoxelLighting[i], FB_SLOT_COLOR0,
           makeTarget(("VXLighting" + n).c_str(), IMAGE_TYPE_RGBA16F, false, Cleared::Zero));
    attach(r->fbVoxelLighting[i], FB_SLOT_COLOR1,
           makeTarget(("VXOcclusion" + n).c_str(), IMAGE_TYPE_RG16F, false, Cleared::Zero));
  }
  for (int i = 0; i < 2; ++i)
    attach(r->fbVolumetricFog[i], FB_SLOT_COLOR0,
           makeTarget(("VolumetricFog" + std::to_string(i)).c_str(), IMAGE_TYPE_RGBA16F, false, Cleared::Zero));
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    attach(r->fbRaytrace[i], FB_SLOT_COLOR0,
           makeTarget(("Raytrace" + n).c_str(), IMAGE_TYPE_RGBA16F, false, Cleared::BlackOpaque));
    attach(r->fbRaytrace[i], FB_SLOT_COLOR1,
           makeTarget(("RaytraceHitInfo" + n).c_str(), IMAGE_TYPE_RGBA8UI, false, Cleared::ZeroUint));
  }
  for (int i = 0; i < 2; ++i) {
    validate(r->fbVolumetricFog[i]);
    validate(r->fbRaytrace[i]);
  }
  return r;
}

void deferredBindGBufferTargets() {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r || !r->fbDeep) return;
  const int p = r->pingPong & 1;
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
  if (r->color[p]) txtClearColor(r->color[p]->id, kBlackOpaque);
  if (r->depth[p]) txtClearDepth(r->depth[p]->id, 1.0f);
  if (rendererShared.particlesFramebuffer && rendererShared.particlesFramebuffer->slots[FB_SLOT_COLOR0].texture) {
    TextureDesc* particles = rendererShared.particlesFramebuffer->slots[FB_SLOT_COLOR0].texture;
    txtClearColor(particles->id, kBlackOpaque);
    targetContentsCleared(particles, TargetValue::BlackOpaque);
  }
  if (rendererShared.emissiveTexture) txtClearColor(rendererShared.emissiveTexture->id, kZero);
  if (r->normalAttribute) txtClearColorUint(r->normalAttribute, kNormalCleared);
  if (r->metalnessRoughnessMaterialTags) txtClearColorUint(r->metalnessRoughnessMaterialTags, kZeroUint);
  if (r->fbDeepShadow) validate(r->fbDeepShadow);
  if (r->globalShadows) txtClearColor(r->globalShadows->id, kZero);
  if (r->fbRaytrace[p])
    if (TextureDesc* raytrace = r->fbRaytrace[p]->slots[FB_SLOT_COLOR0].texture) {
      txtClearColor(raytrace->id, kBlackOpaque);
      r->raytraceNeutral[p] = true;  // until a ray tracer writes it this frame
      targetContentsCleared(raytrace, TargetValue::BlackOpaque);
    }
}

void deferredStartFrameTargets() {
  DeferredRenderer* r = currentDeferredRenderer;
  materialTableBeginFrame();
  lightListBeginFrame();
  if (!r || !r->fbDeep) return;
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
