#pragma once
// What the post effects share: a framebuffer's size for their parameter blocks, the texture a
// texture cvar names, the tag mask of an "included tags" text, and for the two effects whose
// shader the user writes (the custom and the external-shader post effects) their three user
// images and their one full-screen pass. Main thread only.
#include <cstdint>
#include <string>

#include "engine/api/render_context.h"

struct Cvar;
struct ResourceSet;
struct ShaderProgram;
struct TextureDesc;
struct TextureSet;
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

// The user images of the custom post effects: "sImage1", "sImage2", "sImage3" bound (mip 0,
// linear clamp) to the textures the three cvars name, white (txtFallbackWhite) where a name gives
// none; `flips` receives each texture's flip flag, 0 for white.
void postEffectUserImages(const Cvar* const (&names)[3], TextureSet& images, int32_t (&flips)[3]);

// The pass of the custom post effects: the program over the full-screen quad into the
// destination, with the buffers and images given and the source colour as "s_texture0", inside a
// GPU timing scope named `label`. Nothing is recorded when the program cannot begin.
void postEffectUserPass(const std::string& label, ShaderProgram* program, TextureDesc* sourceColour,
                        GFXAPI::Framebuffer* destination, const ResourceSet& buffers, const TextureSet& images);
