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
// What a slot held when the framebuffer was last validated: the size follows its textures, so a
// texture given a new image of another size under the same description (a renderer's kept target
// at a new reference size), or a slot changed without an attach, makes the framebuffer stale.
struct ValidatedSlot {
  const TextureDesc* texture = nullptr;
  uint32_t width = 0, height = 0;
  int mipShift = 0;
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
  ValidatedSlot validated[6];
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
// Validates a stale framebuffer (fbStale); true, also for a null one or one that is not stale.
bool setcurrent(GFXAPI::Framebuffer* fb);
// Whether the framebuffer needs validating before it is used: dirty, or a slot's texture, its size
// or its mip shift is not what the last validation saw.
bool fbStale(const GFXAPI::Framebuffer* fb);
GFXAPI::Framebuffer* fbPush();
void fbPop();
// The size the framebuffer renders at (capped by its limits): the validated one, or for a stale
// framebuffer the one its textures give now (validation would give it).
uint32_t fbGetWidth(const GFXAPI::Framebuffer* fb);
uint32_t fbGetHeight(const GFXAPI::Framebuffer* fb);
int fbStackDepth();
