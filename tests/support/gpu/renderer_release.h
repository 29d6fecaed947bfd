#pragma once
// Frees a renderer made by deferredCreateTargets: its own targets, its framebuffers (with the
// targets only they hold) and the record. Global framebuffers that still point at one of its
// depth targets are detached first. Tests own the renderers they make; the engine keeps its own
// for the run.
#include "engine/api/grd_framebuffer.h"
#include "engine/renderer/deferred/deferred.h"

inline void releaseDeferredRenderer(DeferredRenderer* r) {
  if (!r) return;
  if (currentDeferredRenderer == r) currentDeferredRenderer = nullptr;
  if (rendererShared.particlesFramebuffer)
    for (TextureDesc* d : r->depth)
      if (d && rendererShared.particlesFramebuffer->slots[FB_SLOT_DEPTH].texture == d)
        fbAttach(rendererShared.particlesFramebuffer, FB_SLOT_DEPTH, nullptr);
  if (r->color[1] == r->color[0]) r->color[1] = nullptr;  // the albedo pair is one texture
  TextureDesc* own[] = {r->depth[0],      r->depth[1],      r->depthHalfRes[0],   r->depthHalfRes[1],
                        r->color[0],      r->color[1],      r->normalAttribute,   r->metalnessRoughnessMaterialTags,
                        r->globalShadows, r->hbao,          r->finalComposite[0], r->finalComposite[1],
                        r->debugImage[0], r->debugImage[1], r->gtaoGrid};
  for (TextureDesc* t : own) txtRelease(t);
  // These framebuffers alias the targets above (and the global emissive target).
  GFXAPI::Framebuffer* aliasing[] = {r->fbDeep, r->fbDeepShadow, r->fbHbao};
  // These hold targets made for them alone.
  GFXAPI::Framebuffer* owning[] = {r->fbVoxelLighting[0], r->fbVoxelLighting[1], r->fbVolumetricFog[0],
                                   r->fbVolumetricFog[1], r->fbRaytrace[0],       r->fbRaytrace[1]};
  for (GFXAPI::Framebuffer* fb : aliasing) {
    if (fb == currentFramebuffer) currentFramebuffer = nullptr;
    delete fb;
  }
  for (GFXAPI::Framebuffer* fb : owning) {
    if (!fb) continue;
    for (GFXAPI::FramebufferSlot& slot : fb->slots) txtRelease(slot.texture);
    if (fb == currentFramebuffer) currentFramebuffer = nullptr;
    delete fb;
  }
  delete r;
}
