/*
 * Copies one depth image into another by drawing. drawDepthCopy begins a render into the target
 * with colour writes off, binds the source with nearest, clamped sampling, and draws one triangle
 * whose fragments each write their own texel's depth.
 */
#include "fx/scene/depth_copy.h"

#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/shaders/shader.h"

namespace {
// Vertex 0 lands at (-1,-1), vertex 1 at (3,-1) and vertex 2 at (-1,3), so the part of the
// triangle inside clip space covers the whole target with three vertices and no vertex buffer.
constexpr const char* kCopyVertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4 - 1, (gl_VertexIndex & 2) * 2 - 1);
  gl_Position = vec4(p, 0.5, 1.0);
}
)";
// The fetch uses the fragment's own pixel coordinates, so a target larger than the source would
// read outside it.
constexpr const char* kCopyFragment = R"(#version 460
uniform sampler2D sTextureDepth;
void main() {
  gl_FragDepth = texelFetch(sTextureDepth, ivec2(gl_FragCoord.xy), 0).r;
}
)";
}  // namespace

ShaderProgram* drawnDepthCopyProgram() { return programLibraryText("fx:DrawnDepthCopy", kCopyVertex, kCopyFragment); }

bool drawDepthCopy(GFXAPI::Framebuffer* target, const TextureDesc* source) {
  ShaderProgram* program = drawnDepthCopyProgram();
  if (!program || program->error || !target || !source) return false;
  RenderState state;
  state.cull = 2;
  state.depthTest = 1;
  state.depthCompare = 1;  // always
  state.depthWrite = 1;
  state.colorWrite = 0;
  RenderContext context;
  if (!BeginRenderGfx(context, program, target, state)) return false;
  TextureSet images;
  images["sTextureDepth"] = ImageBinding::fromTextureMip0(source, SAMPLER_NEAREST_CLAMP);
  BindImages(context, images);
  const bool drawn = Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1);
  EndRender(context);
  return drawn;
}
