// The ray tracer's depth preparations on the current renderer: the half-resolution depth and the
// stencil mask of the pixels whose material asks for ray tracing, at half resolution and (when
// the trace runs at full size) at full resolution.
// Each owns a depth-stencil-only framebuffer ("temp_fb"), made on its first call and kept.
//
// The downsample clears the half-resolution depth (and with it its stencil) before it draws, so
// it runs before the mask in a frame; the ray tracer calls them in that order. On a device whose
// fragment stages may write the stencil (VK_EXT_shader_stencil_export) the downsample writes the
// half-resolution mask itself (GenerateDownsampledDepthAndMask), one pass in place of two; that
// pass writes every texel's depth and stencil outright, so it clears nothing first.
#include <cstdint>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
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

namespace {
// The downsample pass: `program` over the half-resolution depth (cleared first, with its stencil)
// from the full one; with the mask (a program that writes the stencil) the material bits too.
bool downsample(ShaderProgram* program, bool withMask) {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r) return false;
  const int cur = r->pingPong & 1;
  TextureDesc* half = r->depthHalfRes[cur];
  TextureDesc* full = r->depth[cur];
  if (!half || !full || (withMask && !r->metalnessRoughnessMaterialTags)) return false;
  if (!rendererShared.depthDownsampleFramebuffer) rendererShared.depthDownsampleFramebuffer = fbCreate("temp_fb");
  attachDepthStencil(rendererShared.depthDownsampleFramebuffer, half);

  RenderState state = downsampleState();
  if (withMask) {
    // Every texel takes the fragment's depth and stencil, whatever the image held: no compare
    // against an earlier value and no clear before the draw.
    state.depthCompare = 1;  // always
    // The stencil takes the fragment's own value wherever it lands.
    state.stencilTest = 1;
    state.stencilCompare = 1;                                                  // always
    state.stencilFailOp = state.stencilPassOp = state.stencilDepthFailOp = 2;  // replace
    state.stencilOpsGiven = 1;
    state.stencilMask = 0xFFu;
  }
  RenderContext context;
  if (!BeginRenderGfx(context, program, rendererShared.depthDownsampleFramebuffer, state)) {
    EndRender(context);
    return false;
  }
  gpuMarkerBeginInContext(context, withMask ? "GenerateDownsampledDepthAndMask" : "GenerateDownsampledDept");
  static BasicDeferredParamsGPU basic;
  deferredCameraConstants(&basic, nullptr);
  ResourceSet buffers = bindSceneMaterialsAndLights();
  buffers["BasicDeferredParamsBuffer"] = BufferBinding::constants(&basic, sizeof basic);
  TextureSet images;
  images["sDepth"] = ImageBinding::fromTextureMip0(full, SAMPLER_NEAREST_CLAMP);
  if (withMask)
    images["imMetalnessRoughnessMaterialTags"] =
        ImageBinding::fromTextureMip0(r->metalnessRoughnessMaterialTags, SAMPLER_NEAREST_CLAMP);
  if (!withMask) ClearDepth(context, half->id, 1.0f);
  BindBuffers(context, buffers);
  BindImages(context, images);
  const bool drew = DrawQuad(context, nullptr);
  gpuMarkerEndInContext(context);
  EndRender(context);
  return drew;
}
}  // namespace

void GenerateDownsampledDept() { downsample(rendererProgram(RendererProgram::DownsampleDepth), false); }

bool GenerateDownsampledDepthAndMask() {
  if (!gfxContext().stencilExport) return false;
  static const ProgramDesc desc = programDescGraphics(
      "shaders/basic_composite.vsh", "shaders/deferred/downsample_depth.fsh", {{"RT_STENCIL_MASK", "1"}});
  return downsample(programLibraryGet(desc), true);
}

void CopyRTMaterialPropertyToStencil(bool fullResolution, bool halfResolution) {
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
  if (!half || !halfResolution) return;
  attachDepthStencil(rendererShared.stencilMaskFramebuffer, half);
  pass("CopyRTMaterialPropertyToStencil::HalfRes", 2);
}
