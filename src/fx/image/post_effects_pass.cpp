#include "fx/image/post_effects_pass.h"

#include "engine/api/grd_framebuffer.h"
#include "engine/graph/cvar.h"
#include "engine/graph/tags.h"
#include "engine/scene/resource_records.h"

void postEffectFramebufferSize(const GFXAPI::Framebuffer* framebuffer, float out[4]) {
  const float w = framebuffer ? float(fbGetWidth(framebuffer)) : 0.0f;
  const float h = framebuffer ? float(fbGetHeight(framebuffer)) : 0.0f;
  out[0] = w;
  out[1] = h;
  out[2] = w > 0.0f ? 1.0f / w : 0.0f;
  out[3] = h > 0.0f ? 1.0f / h : 0.0f;
}

TextureDesc* postEffectTexture(const Cvar& cvar) {
  if (cvar.text.empty()) return nullptr;
  auto* record = static_cast<TextureResource*>(get_by_name_type(cvar.text, ResourceType_Texture));
  return record && record->texture && record->texture->id ? record->texture : nullptr;
}

uint32_t postEffectTagMask(const std::string& text) {
  auto found = componentTagIndices.find(text);
  int index = 0;
  if (found != componentTagIndices.end()) index = found->second;
  else componentTagIndices[text] = 0;
  return 1u << (uint32_t(index) & 31u);
}

int32_t postEffectFlip(const TextureDesc* texture) { return texture ? int32_t(texture->previewOrientation) : 0; }
