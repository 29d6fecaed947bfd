/*
 * Helpers that each post effect calls while it packs its parameter block and draws. Sizes come
 * from the framebuffer, textures from a cvar's text through the resource lookup, and tag masks
 * from the shared componentTagIndices table. The two user-shader effects first call
 * postEffectUserImages to fill a TextureSet and the flip flags. They then hand that set, with
 * their buffers, to postEffectUserPass, which begins the render, binds, draws the quad and ends
 * the context.
 */
#include "fx/image/post_effects_pass.h"

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/render_context.h"
#include "engine/graph/cvar.h"
#include "engine/graph/tags.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/scene/resource_records.h"
#include "fx/image/postprocess_hooks.h"

void postEffectFramebufferSize(const GFXAPI::Framebuffer* framebuffer, float out[4]) {
  const float w = framebuffer ? float(fbGetWidth(framebuffer)) : 0.0f;
  const float h = framebuffer ? float(fbGetHeight(framebuffer)) : 0.0f;
  out[0] = w;
  out[1] = h;
  // Guarded so that a zero-sized or absent framebuffer gives 0 rather than inf; a width of 1920
  // gives 1/1920, about 0.00052.
  out[2] = w > 0.0f ? 1.0f / w : 0.0f;
  out[3] = h > 0.0f ? 1.0f / h : 0.0f;
}

TextureDesc* postEffectTexture(const Cvar& cvar) {
  if (cvar.text.empty()) return nullptr;
  auto* record = static_cast<TextureResource*>(get_by_name_type(cvar.text, ResourceType_Texture));
  // A record whose texture has id 0 counts as no image, so callers fall back exactly as for an
  // unknown name.
  return record && record->texture && record->texture->id ? record->texture : nullptr;
}

uint32_t postEffectTagMask(const std::string& text) {
  auto found = componentTagIndices.find(text);
  int index = 0;
  // A name not yet in the table is inserted with index 0, so it yields the same mask as tag 0,
  // which is 1.
  if (found != componentTagIndices.end()) index = found->second;
  else componentTagIndices[text] = 0;
  // The index is masked to 0..31 so the shift stays within 32 bits; index 33 gives 1 << 1 = 2.
  return 1u << (uint32_t(index) & 31u);
}

int32_t postEffectFlip(const TextureDesc* texture) { return texture ? int32_t(texture->previewOrientation) : 0; }

void postEffectUserImages(const Cvar* const (&names)[3], TextureSet& images, int32_t (&flips)[3]) {
  static const char* const kNames[3] = {"sImage1", "sImage2", "sImage3"};
  for (int i = 0; i < 3; ++i) {
    const TextureDesc* texture = postEffectTexture(*names[i]);
    flips[i] = texture ? (postEffectFlip(texture) ? 1 : 0) : 0;
    // The white fallback keeps all three samplers bound, so a shader may sample every name
    // whatever the cvars hold.
    images[kNames[i]] = ImageBinding::fromTextureMip0(texture ? texture : txtFallbackWhite(), SAMPLER_LINEAR_CLAMP);
  }
}

void postEffectUserPass(const std::string& label, ShaderProgram* program, TextureDesc* sourceColour,
                        GFXAPI::Framebuffer* destination, const ResourceSet& buffers, const TextureSet& images) {
  RenderContext context;
  if (BeginRenderGfx(context, program, destination, postPassRenderState())) {
    GpuProfilerScope scope;
    GpuProfilerBeginInContext(scope, context, label.c_str());
    BindBuffers(context, buffers);
    BindImages(context, images);
    DrawQuad(context, sourceColour);
    GpuProfilerEnd(scope);
  }
  // EndRender is called whether or not BeginRenderGfx succeeded.
  EndRender(context);
}
