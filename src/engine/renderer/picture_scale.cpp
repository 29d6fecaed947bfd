// The render scale's sizes and the presented picture's upscale.
#include "engine/renderer/picture_scale.h"

#include <algorithm>
#include <cmath>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/renderer/renderer_shared.h"

void renderScaledSize(int width, int height, float scale, int* drawnWidth, int* drawnHeight) {
  // A ratio of 1 or more keeps the presented size; below that each side is scaled.
  const float ratio = renderResolutionRatio(scale, 0.5f);
  auto side = [ratio](int full) {
    if (ratio >= 1.0f) return full;
    // Rounds half the scaled side, then doubles it to get an even number. For example, 1081 at 0.5
    // gives 270.25, rounded to 270, so 540; and 1920 at 0.75 gives 1440.
    const int even = 2 * int(std::lround(double(full) * double(ratio) / 2.0));
    // Kept within 2 .. full; the upper bound is raised to 2 when the full side is below 2.
    return std::clamp(even, 2, std::max(full, 2));
  };
  *drawnWidth = side(width);
  *drawnHeight = side(height);
}

TextureDesc* pictureUpscale(TextureDesc* picture, uint32_t width, uint32_t height) {
  if (!picture || !picture->id) return nullptr;
  // Same size: no pass is run and the input itself is returned.
  if (picture->width == width && picture->height == height) return picture;
  ShaderProgram* program = rendererProgram(RendererProgram::PictureUpscale);
  if (!program || program->error) return nullptr;
  TextureDesc*& target = rendererShared.upscaledPicture;
  GFXAPI::Framebuffer*& framebuffer = rendererShared.upscaleFramebuffer;
  if (!framebuffer) framebuffer = fbCreate("Picture Upscale");
  // A target of another size is released and made again at the new size.
  if (target && (target->width != width || target->height != height)) {
    txtRelease(target);
    target = nullptr;
  }
  if (!target) {
    target = txtCreate("Upscaled Picture", TEXTURE_2D, width, height, IMAGE_TYPE_RGBA16F);
    if (!target || !target->id) return nullptr;
    fbAttach(framebuffer, FB_SLOT_COLOR0, target);
    // Marked dirty after the new target is attached.
    framebuffer->dirty = 1;
  }

  RenderContext context;
  // EndRender runs even when the pass cannot begin.
  if (!BeginRenderGfx(context, program, framebuffer, fullScreenPassRenderState())) {
    EndRender(context);
    return nullptr;
  }
  GpuProfilerScope scope;
  GpuProfilerBeginInContext(scope, context, "Picture Upscale");
  // The source-to-target size ratio on each axis. For example, 960 drawn to 1920 gives 0.5.
  const float params[4] = {float(picture->width) / float(width), float(picture->height) / float(height), 0.0f, 0.0f};
  ResourceSet buffers;
  buffers["PictureUpscaleParamsBuffer"] = BufferBinding::constants(params, sizeof params);
  BindBuffers(context, buffers);
  TextureSet images;
  images["sPicture"] = ImageBinding::fromTextureMip0(picture, SAMPLER_LINEAR_CLAMP);
  BindImages(context, images);
  const bool drawn = DrawQuad(context, nullptr);
  // The barrier on the target comes before the pass ends, so later readers see the drawn pixels.
  BarrierImage(context, target->id);
  GpuProfilerEnd(scope);
  EndRender(context);
  // A failed draw returns null, but the target stays allocated for the next call.
  return drawn ? target : nullptr;
}
