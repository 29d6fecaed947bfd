#pragma once
// The reference the compute benchmarks stand beside: one 8 x 8-tile dispatch (rounded up) of
// bench/plain_compute.comp, which writes each texel of a storage image and reads nothing. A
// compute pass's time over this one's, measured in the same run on the same target, is its
// cost over a plain pass that writes the same texels. Run from the repository root (the asset
// base "assets/", so the shader is "../bench/plain_compute.comp").
#include <cstdint>
#include <string>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/shaders/shader.h"

// The plain compute program for a target of that ImageType (its storage format as the define).
inline ShaderProgram* plainComputeProgram(int imageType) {
  return shaderProgramCompute("../bench/plain_compute.comp",
                              {{"OUTPUT_FORMAT", GFXAPI::imgGetInternalImageTypeName(imageType)}});
}

// One plain dispatch over `target` inside the GPU timing scope `scopeName`; false when the
// program does not begin.
inline bool plainComputeDispatch(ShaderProgram* program, TextureDesc* target, const char* scopeName) {
  GpuProfilerScope timing(scopeName);
  RenderContext context;
  if (!BeginRenderCompute(context, program)) return false;
  TextureSet images;
  images["imTarget"] = ImageBinding::fromTextureMip(target, 0);
  BindImages(context, images);
  const bool ok = Dispatch(context, (target->width + 7) / 8, (target->height + 7) / 8, 1);
  EndRender(context);
  return ok;
}
