// The drawn copy of one depth image into another of the same size, for images that take no
// transfer copy: one full-target triangle whose fragments write the depth of the same texel of
// "sTextureDepth", tested "always" by the caller's state.
#pragma once

struct ShaderProgram;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

// The copy's program (built once by the program library; check its error before drawing).
ShaderProgram* drawnDepthCopyProgram();
// Draws `source` into the depth attachment of `target` (of the same size); false when the program
// is not built or nothing was drawn.
bool drawDepthCopy(GFXAPI::Framebuffer* target, const TextureDesc* source);
