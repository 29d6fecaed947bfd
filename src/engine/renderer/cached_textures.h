#pragma once
// The pool of render textures that passes borrow for part of a frame (shadow-map depths, the
// post chain's colour and depth targets, temporary effect targets).
//
// A texture is taken with get_cached_texture and stays reserved until its entry's `used` flag
// is cleared: by the frame processing for every entry once per frame (before the first layer,
// so textures taken by one layer stay reserved for the later layers of the frame), or earlier
// by its user (cachedTextureHandBack). Entries are only appended; a texture once created stays
// in the pool and on the GPU for the rest of the run, so after the first frames no texture is
// created. A texture taken is not cleared. Main thread only.
#include <cstdint>
#include <vector>

struct TextureDesc;

struct CachedTexture {
  TextureDesc* texture = nullptr;
  bool used = false;
  bool held = false;  // reserved across frames until handed back (cachedTextureHold)
};

// The pool in creation order.
std::vector<CachedTexture>& cachedTexturePool();
// The first free texture of exactly this width, height and image type, in pool order, now
// reserved; else a new 2D texture (one layer, one mip) named "CachedTexture {n}", n being the
// number of entries before it, appended reserved.
TextureDesc* get_cached_texture(uint32_t width, uint32_t height, int imageType);
// Frees the entry holding `texture` for the next matching request; false when no entry does.
bool cachedTextureHandBack(const TextureDesc* texture);
// Keeps the taken `texture` reserved across frames (its contents are kept from frame to frame)
// until it is handed back; false when no entry holds it.
bool cachedTextureHold(const TextureDesc* texture);
// Frees every entry but the held ones (once per frame).
void cachedTexturesReleaseAll();
