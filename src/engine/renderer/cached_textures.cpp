// The per-frame pool of render textures.
#include "engine/renderer/cached_textures.h"

#include <fmt/format.h>

#include "engine/api/grd_framebuffer.h"

// The pool is created on first use and kept for the run; entries are only appended, never removed.
std::vector<CachedTexture>& cachedTexturePool() {
  static std::vector<CachedTexture> pool;
  return pool;
}

// First fit: the first entry that is free and matches width, height and imageType is marked used
// and returned. On a miss a new texture is made, named after the pool size (the fourth is
// "CachedTexture 3"), and stored as used.
TextureDesc* get_cached_texture(uint32_t width, uint32_t height, int imageType) {
  std::vector<CachedTexture>& pool = cachedTexturePool();
  for (CachedTexture& entry : pool) {
    const TextureDesc* t = entry.texture;
    if (entry.used || !t) continue;
    if (t->width == width && t->height == height && t->type == imageType) {
      entry.used = true;
      return entry.texture;
    }
  }
  const std::string name = fmt::format("CachedTexture {0}", pool.size());
  TextureDesc* texture = txtCreate(name.c_str(), TEXTURE_2D, width, height, imageType);
  pool.push_back(CachedTexture{texture, true});
  return texture;
}

namespace {
// The pool's entry holding `texture`, or null.
CachedTexture* entryOf(const TextureDesc* texture) {
  if (!texture) return nullptr;
  for (CachedTexture& entry : cachedTexturePool())
    if (entry.texture == texture) return &entry;
  return nullptr;
}
}  // namespace

// The texture is freed for reuse at once and its hold is dropped; false when it is not the pool's.
bool cachedTextureHandBack(const TextureDesc* texture) {
  CachedTexture* entry = entryOf(texture);
  if (!entry) return false;
  entry->used = false;
  entry->held = false;
  return true;
}

// A held texture stays used through cachedTexturesReleaseAll until it is handed back.
bool cachedTextureHold(const TextureDesc* texture) {
  CachedTexture* entry = entryOf(texture);
  if (!entry) return false;
  entry->used = true;
  entry->held = true;
  return true;
}

// Every entry that is not held becomes free for the next frame's requests.
void cachedTexturesReleaseAll() {
  for (CachedTexture& entry : cachedTexturePool())
    if (!entry.held) entry.used = false;
}
