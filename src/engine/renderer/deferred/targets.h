#pragma once
// The render targets of the deferred renderer: per-renderer G-buffer, history pairs and pass
// outputs (fields of DeferredRenderer, deferred.h), and the targets all renderers share.
//
// Every target has the reference size (referenceWidth x referenceHeight, or half of it) and is
// cleared to its cleared value when it is created, so nothing ever reads an unwritten image.
//
// Cleared values: normal attribute (0x80000000, 0, 0, 0); depth 1.0, stencil 0; colour,
// "BlendedParticles" and Raytrace (0, 0, 0, 1); everything else 0.
//
// Frame start (deferredRenderBegin, after flipping pingPong and copying the camera):
// deferredStartFrameTargets.
#include <cstdint>

#include "engine/renderer/renderer_shared.h"

struct DeferredRenderer;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

// The shared targets (deferredCreateGlobalTargets) are fields of rendererShared.
// deferredCreateGlobalTargets and deferredCreateTargets are declared in deferred.h.

// Attaches the current renderer's per-frame targets to fbDeep, fbDeepShadow, fbHbao and the
// particle framebuffer (validating each that is current).
void deferredBindGBufferTargets();
// Clears the current renderer's per-frame targets to their cleared values.
void deferredClearTargets();
// The frame-start steps of the current renderer: deferredBindGBufferTargets, fbDeepShadow made
// the current framebuffer, its size as the output size, deferredClearTargets; then the frame's
// material table and light list restart. A renderer without targets is left alone.
void deferredStartFrameTargets();
// deferredStartFrameTargets without the table restarts: what a renderer whose layer targets
// are made in the middle of its frame (deferredRenderBegin) still needs. The debug images are
// made here while the editor shows a debug view.
void deferredStartLayerTargets();

// The shared wireframe targets ("txtWireframeColor", "txtWireframeDepth") and the blended
// particles' colour ("BlendedParticles") at the reference size, for a pass about to draw into
// them; until then they are 1 x 1 and hold their cleared value.
void deferredSizeWireframeTargets();
void deferredSizeParticlesTarget();

// The 1 x 1 rgba8 cube "EnvMapFallback" (black), made on first use; what the light pass binds
// without an environment map.
TextureDesc* deferredEnvMapFallback();
