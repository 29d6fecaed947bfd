// The full-screen quad.
#include "engine/renderer/deferred/draw_quad.h"

#include <string>

#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_shared.h"
#include "engine/scene/geometry.h"

namespace {
constexpr int kMaxQuadTextures = 10;
const char* const kTextureNames[kMaxQuadTextures] = {"s_texture0", "s_texture1", "s_texture2", "s_texture3",
                                                     "s_texture4", "s_texture5", "s_texture6", "s_texture7",
                                                     "s_texture8", "s_texture9"};
const float kDefaultParams[56] = {
    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,          // quad view
    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,          // world
    2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -0.005f, 0.5f, 0, 0, 0, 1,  // quad projection
    0, 1, 0, 1,                                              // near/far terms without a camera
    0, 0, 0, 0,                                              // position
};
static_assert(sizeof(kDefaultParams) == 224, "BasicDeferredParamsBuffer is 224 bytes");

// Made on first use and kept in rendererShared, so every quad draw shares one geometry.
Geometry* quad() {
  Geometry*& q = rendererShared.drawQuad;
  if (!q) q = GeometryCreateQuad(1.0f, 1.0f);
  return q;
}
}  // namespace

const float* drawQuadDefaultParams() { return kDefaultParams; }

namespace {
bool drawQuad(RenderContext& context, std::initializer_list<const TextureDesc*> textures, uint32_t instances) {
  // An inactive context binds and draws nothing and reports false.
  if (!context.active) return false;
  Geometry* q = quad();
  ResourceSet buffers = bindSceneMaterialsAndLights();
  bindGeometryAttributes(q, &buffers);
  instancingBindDefaultBuffers(&buffers, std::string());

  TextureSet images;
  int n = 0;
  // Textures go to s_texture0, s_texture1, … in order, and the first null ends the list: {a,
  // nullptr, b} binds only a to s_texture0.
  for (const TextureDesc* t : textures) {
    if (!t) break;
    // An eleventh texture logs a warning, and it and the rest stay unbound.
    if (n == kMaxQuadTextures) {
      LOG_WARN_AS("DrawQuad", "At most %d textures; the rest are not bound", kMaxQuadTextures);
      break;
    }
    ImageBinding b;
    b.imageType = t->type;
    b.textures.push_back({t->id, 0});
    images[kTextureNames[n++]] = std::move(b);
  }

  static const std::string kParams = "BasicDeferredParamsBuffer";
  // A params buffer already bound in the context, or supplied by the scene bindings, wins; the
  // defaults fill in only when neither has one, and their 56 floats must stay 224 bytes to match
  // the shader's buffer.
  if (!context.boundNames.count(kParams) && !buffers.count(kParams))
    buffers[kParams] = BufferBinding::constants(kDefaultParams, sizeof(kDefaultParams));

  BindImages(context, images);
  BindBuffers(context, buffers);
  GeometrySurface* s = q->surfaces[0];
  // Three indices per triangle of the quad's first surface, drawn `instances` times.
  return DrawIndexed(context, s->indexBuffer, s->triangleCount * 3, instances);
}
}  // namespace

bool DrawQuadTextures(RenderContext& context, std::initializer_list<const TextureDesc*> textures) {
  return drawQuad(context, textures, 1);
}

// No textures are bound here, so the program's samplers keep whatever the context already holds.
bool DrawQuadInstances(RenderContext& context, uint32_t instances) { return drawQuad(context, {}, instances); }
