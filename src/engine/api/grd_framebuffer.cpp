// Framebuffers: attachments, validation and the framebuffer stack.
#include "engine/api/grd_framebuffer.h"

#include <algorithm>

#include "engine/core/log.h"

// ---- framebuffers -------------------------------------------------------------------------------

GFXAPI::Framebuffer* currentFramebuffer = nullptr;

namespace {
GFXAPI::Framebuffer* g_fbStack[8] = {};
int g_fbDepth = 0;
const char* fbName(const GFXAPI::Framebuffer* fb) { return fb ? fb->name.c_str() : "<default>"; }
}  // namespace

GFXAPI::Framebuffer* fbCreate(const char* name) {
  auto* fb = new GFXAPI::Framebuffer();
  fb->name = name;
  return fb;
}

bool fbAttach(GFXAPI::Framebuffer* fb, int slot, TextureDesc* texture) {
  if (!fb || slot < 0 || slot > 5) return false;
  fb->slots[slot].texture = texture;
  fb->slots[slot].mipShift = 0;
  fb->dirty = 1;
  if (fb == currentFramebuffer) return setcurrent(fb);
  return true;
}

bool setcurrent(GFXAPI::Framebuffer* fb) {
  if (!fb || !fb->dirty) return true;
  fb->activeColorCount = 0;
  uint32_t minW = 2147483647u, minH = 2147483647u;
  bool any = false;
  for (int s = 0; s < 6; ++s) {
    TextureDesc* t = fb->slots[s].texture;
    if (!t) continue;
    any = true;
    if (s == FB_SLOT_DEPTH) {
      if (!imgIsDepthType(t->type))
        LOG_ERROR_AS("setcurrent", "Trying to bind COLOR texture to DEPTH attachment:%s", fb->name.c_str());
      minW = std::min(minW, t->width);
      minH = std::min(minH, t->height);
    } else if (s == FB_SLOT_STENCIL) {
      if (t->type != IMAGE_TYPE_STENCIL8 && t->type != IMAGE_TYPE_DEPTH32_STENCIL8)
        LOG_ERROR_AS("setcurrent", "Trying to bind texturetype %d to STENCIL attachment:%s", t->type, fb->name.c_str());
      minW = std::min(minW, t->width);
      minH = std::min(minH, t->height);
    } else {
      if (imgIsDepthStencilType(t->type))
        LOG_ERROR_AS("setcurrent", "Trying to bind DEPTH/STENCIL texture to COLOR attachment:%s", fb->name.c_str());
      const int shift = fb->slots[s].mipShift;
      minW = std::min(minW, t->width >> shift);
      minH = std::min(minH, t->height >> shift);
      fb->activeColorSlots[fb->activeColorCount++] = s;
    }
  }
  if (any) {
    fb->width = minW;
    fb->height = minH;
  }
  fb->dirty = 0;
  return true;
}

GFXAPI::Framebuffer* fbPush() {
  if (g_fbDepth < 7) {
    g_fbStack[g_fbDepth++] = currentFramebuffer;
  } else {
    LOG_ERROR_AS("fbPush", "Framebuffer stack overflow! (current top:%s)", fbName(g_fbStack[g_fbDepth - 1]));
  }
  return currentFramebuffer;
}

void fbPop() {
  if (g_fbDepth > 0) {
    currentFramebuffer = g_fbStack[--g_fbDepth];
    setcurrent(currentFramebuffer);
  } else {
    LOG_ERROR_AS("fbPop", "Framebuffer stack underflow! (current bottom:%s)", fbName(g_fbStack[0]));
  }
}

uint32_t fbGetWidth(const GFXAPI::Framebuffer* fb) {
  if (!fb) return 0;
  return (fb->widthLimit && fb->widthLimit < fb->width) ? fb->widthLimit : fb->width;
}

uint32_t fbGetHeight(const GFXAPI::Framebuffer* fb) {
  if (!fb) return 0;
  return (fb->heightLimit && fb->heightLimit < fb->height) ? fb->heightLimit : fb->height;
}

int fbStackDepth() { return g_fbDepth; }
