#pragma once
// DrawQuad: a full-screen quad on a begun graphics context, for passes that shade every pixel of
// their target from a few textures.
//
//   DrawQuad(context, colour, depth, nullptr);
//
// The textures are bound in order under "s_texture0", "s_texture1", ... (mip 0, nearest clamp
// sampler; at most ten; a null ends the list); the quad's attributes ("VTXCoords", "VTXUV0"
// over a 1 x 1 quad centred on the origin), the scene's material and light tables and the
// default instancing buffers are bound by name, and, when the pass bound none, a default
// "BasicDeferredParamsBuffer" whose projection maps the quad onto the whole viewport. Texture
// row 0 (v = 0) lands at the bottom of the target, as y grows upwards.
#include <cstdint>
#include <initializer_list>

struct RenderContext;
struct TextureDesc;

// The 224-byte default "BasicDeferredParamsBuffer": quad view (identity), world (identity),
// quad projection, near/far terms (0, 1, 0, 1), position (0, 0, 0, 0); 16 floats per matrix,
// row by row.
const float* drawQuadDefaultParams();

bool DrawQuadTextures(RenderContext& context, std::initializer_list<const TextureDesc*> textures);
// The quad `instances` times (no textures), for a vertex stage that places each instance itself
// (the ray tracer's bands of rows). With 0 instances the pipeline is made and bound and nothing
// is drawn (what a prewarm asks for); false when the context cannot draw.
bool DrawQuadInstances(RenderContext& context, uint32_t instances);

template <typename... Textures>
bool DrawQuad(RenderContext& context, Textures... textures) {
  return DrawQuadTextures(context, {static_cast<const TextureDesc*>(textures)...});
}
