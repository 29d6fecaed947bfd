#pragma once
// Framebuffers: a framebuffer is a named set of attachment slots (0 depth, 1 stencil, 2..5
// colour) with a validated render size; graphics passes render into currentFramebuffer.
#include <cstdint>
#include <string>

#include "engine/api/grd_texture.h"

// ---- framebuffers ---------------------------------------------------------------------------

namespace GFXAPI {
struct FramebufferSlot {
  int mipShift = 0;
  TextureDesc* texture = nullptr;
};
struct Framebuffer {
  uint8_t dirty = 1;
  int activeColorSlots[8] = {};
  int activeColorCount = 0;
  uint32_t widthLimit = 0;
  uint32_t heightLimit = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  FramebufferSlot slots[6];
  std::string name;
};
}  // namespace GFXAPI

enum FramebufferSlotIndex : int {
  FB_SLOT_DEPTH = 0,
  FB_SLOT_STENCIL = 1,
  FB_SLOT_COLOR0 = 2,
  FB_SLOT_COLOR1 = 3,
  FB_SLOT_COLOR2 = 4,
  FB_SLOT_COLOR3 = 5,
};

extern GFXAPI::Framebuffer* currentFramebuffer;

GFXAPI::Framebuffer* fbCreate(const char* name);
bool fbAttach(GFXAPI::Framebuffer* fb, int slot, TextureDesc* texture);
// Validates a dirty framebuffer; true, also for null or clean ones.
bool setcurrent(GFXAPI::Framebuffer* fb);
GFXAPI::Framebuffer* fbPush();
void fbPop();
uint32_t fbGetWidth(const GFXAPI::Framebuffer* fb);
uint32_t fbGetHeight(const GFXAPI::Framebuffer* fb);
int fbStackDepth();
