// The ray tracer's depth preparations on the current renderer: the half-resolution depth and the
// stencil mask of the pixels whose material asks for ray tracing, at half resolution and (when
// the trace runs at full size) at full resolution.
// Each owns a depth-stencil-only framebuffer ("temp_fb"), made on its first call and kept.
//
// The downsample clears the half-resolution depth (and with it its stencil) before it draws, so
// it runs before the mask in a frame; the ray tracer calls them in that order.
#include <cstdint>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"

namespace {
// "CopyRTMaterialPropertyToStencilParamsBuffer": 1 full resolution, 2 half resolution.
struct StencilMaskParamsGPU {
  int32_t resolutionDivisor = 1;
  int32_t unused[3] = {};
};
static_assert(sizeof(StencilMaskParamsGPU) == 16, "CopyRTMaterialPropertyToStencilParamsBuffer is 16 bytes");

// Attaches the texture as depth and stencil and validates the framebuffer (made current for
// the moment when it is not).
void attachDepthStencil(GFXAPI::Framebuffer* fb, TextureDesc* texture) {
  fbAttach(fb, FB_SLOT_DEPTH, texture);
  fbAttach(fb, FB_SLOT_STENCIL, texture);
  if (fb == currentFramebuffer) {
    setcurrent(fb);
    return;
  }
  fbPush();
  currentFramebuffer = fb;
  setcurrent(fb);
  fbPop();
}

RenderState downsampleState() {
  RenderState s;
  s.cull = 2;
  s.depthCompare = 5;
  s.srcBlend = 1;
  s.dstBlend = 1;
  s.blendOp = 0;
  s.stencilCompare = 1;
  s.stencilMask = 0xFFFFFFFFu;
  s.depthTest = 1;
  s.depthWrite = 1;
  s.stencilTest = 0;
  s.colorWrite = 1;
  return s;
}

RenderState stencilMaskState() {
  RenderState s = currentRenderState();
  s.cull = 2;
  s.stencilFailOp = 2;  // replace
  s.stencilPassOp = 2;
  s.stencilDepthFailOp = 2;
  s.stencilReference = 1;
  s.stencilMask = 1;
  s.depthWrite = 0;
  s.depthTest = 0;
  s.stencilTest = 1;
  s.stencilOpsGiven = 1;
  return s;
}

}  // namespace

void GenerateDownsampledDept() {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r) return;
  const int cur = r->pingPong & 1;
  TextureDesc* half = r->depthHalfRes[cur];
  TextureDesc* full = r->depth[cur];
  if (!half || !full) return;
  if (!rendererShared.depthDownsampleFramebuffer) rendererShared.depthDownsampleFramebuffer = fbCreate("temp_fb");
  attachDepthStencil(rendererShared.depthDownsampleFramebuffer, half);

  RenderContext context;
  if (!BeginRenderGfx(context, rendererProgram(RendererProgram::DownsampleDepth),
                      rendererShared.depthDownsampleFramebuffer, downsampleState())) {
    EndRender(context);
    return;
  }
  gpuMarkerBeginInContext(context, "GenerateDownsampledDept");
  static BasicDeferredParamsGPU basic;
  deferredCameraConstants(&basic, nullptr);
  ResourceSet buffers = bindSceneMaterialsAndLights();
  buffers["BasicDeferredParamsBuffer"] = BufferBinding::constants(&basic, sizeof basic);
  TextureSet images;
  images["sDepth"] = ImageBinding::fromTextureMip0(full, SAMPLER_NEAREST_CLAMP);
  ClearDepth(context, half->id, 1.0f);
  BindBuffers(context, buffers);
  BindImages(context, images);
  DrawQuad(context, nullptr);
  gpuMarkerEndInContext(context);
  EndRender(context);
}

void CopyRTMaterialPropertyToStencil(bool fullResolution) {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r) return;
  const int cur = r->pingPong & 1;
  TextureDesc* full = r->depth[cur];
  TextureDesc* half = r->depthHalfRes[cur];
  if (!full || !r->metalnessRoughnessMaterialTags) return;
  if (!rendererShared.stencilMaskFramebuffer) rendererShared.stencilMaskFramebuffer = fbCreate("temp_fb");

  const RenderState state = stencilMaskState();
  static BasicDeferredParamsGPU basic;
  deferredCameraConstants(&basic, nullptr);
  static StencilMaskParamsGPU params;
  ResourceSet buffers = bindSceneMaterialsAndLights();
  buffers["BasicDeferredParamsBuffer"] = BufferBinding::constants(&basic, sizeof basic);
  buffers["CopyRTMaterialPropertyToStencilParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  TextureSet images;
  images["imMetalnessRoughnessMaterialTags"] =
      ImageBinding::fromTextureMip0(r->metalnessRoughnessMaterialTags, SAMPLER_NEAREST_CLAMP);

  auto pass = [&](const char* marker, int divisor) {
    RenderContext context;
    if (BeginRenderGfx(context, rendererProgram(RendererProgram::CopyRtToStencil),
                       rendererShared.stencilMaskFramebuffer, state)) {
      gpuMarkerBeginInContext(context, marker);
      params.resolutionDivisor = divisor;  // read when the buffers are bound
      BindBuffers(context, buffers);
      BindImages(context, images);
      DrawQuad(context, nullptr);
      gpuMarkerEndInContext(context);
    }
    EndRender(context);
  };
  if (fullResolution) {
    attachDepthStencil(rendererShared.stencilMaskFramebuffer, full);
    pass("CopyRTMaterialPropertyToStencil::FullRes", 1);
  }
  if (!half) return;
  attachDepthStencil(rendererShared.stencilMaskFramebuffer, half);
  pass("CopyRTMaterialPropertyToStencil::HalfRes", 2);
}
