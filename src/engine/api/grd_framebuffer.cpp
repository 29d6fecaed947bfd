// Framebuffers: attachments, validation and the framebuffer stack.
#include "engine/api/grd_framebuffer.h"

#include <algorithm>

#include "engine/core/log.h"

// ---- framebuffers -------------------------------------------------------------------------------

GFXAPI::Framebuffer* currentFramebuffer = nullptr;

namespace {
// Holds the currentFramebuffer values that fbPush saved, newest at g_fbDepth - 1; since fbPush
// stores only while the depth is below 7, at most 7 entries are ever used.
GFXAPI::Framebuffer* g_fbStack[8] = {};
int g_fbDepth = 0;
const char* fbName(const GFXAPI::Framebuffer* fb) { return fb ? fb->name.c_str() : "<default>"; }
}  // namespace

// The new framebuffer starts dirty, so the first setcurrent or size query works its size out from
// its slots.
GFXAPI::Framebuffer* fbCreate(const char* name) {
  auto* fb = new GFXAPI::Framebuffer();
  fb->name = name;
  return fb;
}

// Attaching a null texture empties the slot. If fb is the current framebuffer, it is validated
// again at once, so draws see the new size.
bool fbAttach(GFXAPI::Framebuffer* fb, int slot, TextureDesc* texture) {
  if (!fb || slot < 0 || slot > 5) return false;
  fb->slots[slot].texture = texture;
  fb->slots[slot].mipShift = 0;
  fb->dirty = 1;
  if (fb == currentFramebuffer) return setcurrent(fb);
  return true;
}

namespace {
// The size the filled slots give: the smallest, a colour slot's texture divided by its mip shift;
// false (nothing written) when every slot is empty.
bool slotsSize(const GFXAPI::Framebuffer* fb, uint32_t* width, uint32_t* height) {
  // The minimum starts at INT_MAX; when every slot is empty, width and height are left as they
  // were. Example: colour 1920x1080 with mipShift 1 and depth 1920x1080 give 960x540.
  uint32_t minW = 2147483647u, minH = 2147483647u;
  bool any = false;
  for (int s = 0; s < 6; ++s) {
    const TextureDesc* t = fb->slots[s].texture;
    if (!t) continue;
    any = true;
    const int shift = s >= FB_SLOT_COLOR0 ? fb->slots[s].mipShift : 0;
    minW = std::min(minW, t->width >> shift);
    minH = std::min(minH, t->height >> shift);
  }
  if (any) *width = minW, *height = minH;
  return any;
}
}  // namespace

// A null framebuffer is never stale.
bool fbStale(const GFXAPI::Framebuffer* fb) {
  if (!fb) return false;
  if (fb->dirty) return true;
  for (int s = 0; s < 6; ++s) {
    const GFXAPI::FramebufferSlot& slot = fb->slots[s];
    const GFXAPI::ValidatedSlot& seen = fb->validated[s];
    if (slot.texture != seen.texture) return true;
    if (slot.texture &&
        (slot.texture->width != seen.width || slot.texture->height != seen.height || slot.mipShift != seen.mipShift))
      return true;
  }
  return false;
}

// A wrong texture type is only logged; the slot is still taken. The snapshot also covers empty
// slots, so fbStale compares like with like afterwards.
bool setcurrent(GFXAPI::Framebuffer* fb) {
  if (!fbStale(fb)) return true;
  fb->activeColorCount = 0;
  for (int s = 0; s < 6; ++s) {
    TextureDesc* t = fb->slots[s].texture;
    fb->validated[s] = {t, t ? t->width : 0, t ? t->height : 0, fb->slots[s].mipShift};
    if (!t) continue;
    if (s == FB_SLOT_DEPTH) {
      if (!imgIsDepthType(t->type))
        LOG_ERROR_AS("setcurrent", "Trying to bind COLOR texture to DEPTH attachment:%s", fb->name.c_str());
    } else if (s == FB_SLOT_STENCIL) {
      if (t->type != IMAGE_TYPE_STENCIL8 && t->type != IMAGE_TYPE_DEPTH32_STENCIL8)
        LOG_ERROR_AS("setcurrent", "Trying to bind texturetype %d to STENCIL attachment:%s", t->type, fb->name.c_str());
    } else {
      if (imgIsDepthStencilType(t->type))
        LOG_ERROR_AS("setcurrent", "Trying to bind DEPTH/STENCIL texture to COLOR attachment:%s", fb->name.c_str());
      // Colour slot numbers are listed in slot order; there are at most four of them.
      fb->activeColorSlots[fb->activeColorCount++] = s;
    }
  }
  slotsSize(fb, &fb->width, &fb->height);
  fb->dirty = 0;
  return true;
}

// The current framebuffer is not changed; the caller sets the new one. At depth 7 the push is only
// logged and nothing is saved.
GFXAPI::Framebuffer* fbPush() {
  if (g_fbDepth < 7) {
    g_fbStack[g_fbDepth++] = currentFramebuffer;
  } else {
    LOG_ERROR_AS("fbPush", "Framebuffer stack overflow! (current top:%s)", fbName(g_fbStack[g_fbDepth - 1]));
  }
  return currentFramebuffer;
}

// The restored framebuffer (null allowed) is validated again, because its textures may have
// changed while it was saved.
void fbPop() {
  if (g_fbDepth > 0) {
    currentFramebuffer = g_fbStack[--g_fbDepth];
    setcurrent(currentFramebuffer);
  } else {
    LOG_ERROR_AS("fbPop", "Framebuffer stack underflow! (current bottom:%s)", fbName(g_fbStack[0]));
  }
}

// A stale framebuffer is measured on local copies, so this query never validates it. A limit of 0
// means no cap: 1920 with widthLimit 1280 gives 1280.
uint32_t fbGetWidth(const GFXAPI::Framebuffer* fb) {
  if (!fb) return 0;
  uint32_t width = fb->width, height = fb->height;
  if (fbStale(fb)) slotsSize(fb, &width, &height);
  return (fb->widthLimit && fb->widthLimit < width) ? fb->widthLimit : width;
}

uint32_t fbGetHeight(const GFXAPI::Framebuffer* fb) {
  if (!fb) return 0;
  uint32_t width = fb->width, height = fb->height;
  if (fbStale(fb)) slotsSize(fb, &width, &height);
  return (fb->heightLimit && fb->heightLimit < height) ? fb->heightLimit : height;
}

int fbStackDepth() { return g_fbDepth; }
