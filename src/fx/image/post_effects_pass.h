#pragma once
// What the built-in post effects (simple image 2D, depth of field, displace, aberration) share:
// a framebuffer's size for their parameter blocks, the texture a texture cvar names, and the tag
// mask of an "included tags" text. Main thread only.
#include <cstdint>
#include <string>

#include "engine/api/render_context.h"

struct Cvar;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

// The framebuffer's size in pixels (limits applied) and its reciprocal: (w, h, 1/w, 1/h). A
// framebuffer without a size gives zeros, never inf.
void postEffectFramebufferSize(const GFXAPI::Framebuffer* framebuffer, float out[4]);

// The image of the texture resource the cvar names, or null when the name names nothing, a
// resource without an image, or a resource of another type (the lookup warns then).
TextureDesc* postEffectTexture(const Cvar& cvar);

// 1 << (index & 31) of the whole text as one tag name in this frame's tag table; a text the
// table lacks is entered with index 0.
uint32_t postEffectTagMask(const std::string& text);

// The flip flag of a texture (its rows run bottom-up); 0 for null.
int32_t postEffectFlip(const TextureDesc* texture);
