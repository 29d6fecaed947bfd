// The renderer's process-wide shared targets.
#include "engine/renderer/renderer_shared.h"

#include "engine/api/grd_framebuffer.h"
#include "engine/pipeline/texture_mips.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/scene/geometry.h"

RendererShared rendererShared;

namespace {
// Frees the framebuffer record; the textures it points at stay with whoever made them.
void dropFramebuffer(GFXAPI::Framebuffer* fb) {
  if (!fb) return;
  if (currentFramebuffer == fb) currentFramebuffer = nullptr;
  delete fb;
}

// Frees the texture in `slot` of `fb`, made for that framebuffer alone.
void releaseSlot(GFXAPI::Framebuffer* fb, int slot) {
  if (!fb) return;
  txtRelease(fb->slots[slot].texture);
  fb->slots[slot].texture = nullptr;
}
}  // namespace

void rendererSharedRelease() {
  RendererShared& s = rendererShared;
  targetContentsForgetAll();
  GeometryDestroy(s.projectionPlaneQuad);
  GeometryDestroy(s.drawQuad);

  // Targets made for the shared framebuffers; the particle framebuffer's depth is a renderer's.
  releaseSlot(s.ssrDestFramebuffer, FB_SLOT_COLOR0);
  releaseSlot(s.particlesFramebuffer, FB_SLOT_COLOR0);
  releaseSlot(s.wireframeFramebuffer, FB_SLOT_COLOR0);
  releaseSlot(s.wireframeFramebuffer, FB_SLOT_DEPTH);
  releaseSlot(s.voxelLightingTempFramebuffer, FB_SLOT_COLOR0);
  for (GFXAPI::Framebuffer* fb : {s.voxelStandInFramebuffer, s.fogStandInFramebuffer, s.raytraceStandInFramebuffer}) {
    releaseSlot(fb, FB_SLOT_COLOR0);
    releaseSlot(fb, FB_SLOT_COLOR1);
    dropFramebuffer(fb);
  }
  for (TextureDesc* t :
       {s.emissiveTexture, s.gtaoDepthPyramid, s.envMapFallback, s.gtaoReduced, s.gtaoFiltered, s.upscaledPicture,
        s.clearedSurface.depth, s.clearedSurface.albedo, s.clearedSurface.normal, s.clearedSurface.tags})
    txtRelease(t);
  // The pass framebuffers only point at renderers' targets.
  for (GFXAPI::Framebuffer* fb :
       {s.ssrDestFramebuffer, s.particlesFramebuffer, s.wireframeFramebuffer, s.voxelLightingTempFramebuffer,
        s.depthDownsampleFramebuffer, s.stencilMaskFramebuffer, s.lightsTargetFramebuffer, s.upscaleFramebuffer})
    dropFramebuffer(fb);
  s = RendererShared{};
  textureMipsRelease();
}
