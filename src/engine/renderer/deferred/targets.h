#pragma once
// The render targets of the deferred renderer: per-renderer G-buffer, history pairs and pass
// outputs (fields of DeferredRenderer, deferred_renderer.h), and the targets all renderers share.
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

#include "engine/api/render_context.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/renderer_shared.h"

struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

// ---- shared targets ---------------------------------------------------------------------------

// Makes the shared targets (fields of rendererShared) once: the next call does nothing until
// rendererSharedRelease empties the record. deferredCreateGlobalTargets (deferred.h) calls it and
// then makes the shared records.
void deferredCreateSharedTargets();

// ---- renderers and their target sets ----------------------------------------------------------

// A renderer with every target at the reference size (all sets of deferredMakeTargets).
DeferredRenderer* deferredCreateTargets();
// A renderer without targets: cameras and history index only. The frame driver makes its
// layer targets when it first draws a scene, and its own surface images when a frame's passes
// may first draw surfaces; the passes make their feature targets.
DeferredRenderer* deferredCreateRenderer();
// Makes the sets of `sets` (DeferredTargetSet bits) that `r` does not hold yet, each cleared to
// its cleared value. Feature sets (the surface set among them) are made only for a renderer that
// has its layer set or is asked for it in the same call; a layer set made without the surface set
// shows the shared cleared surface images (made at the reference size when missing; at another
// size that renderers still show, the renderer gets its own). Needs only the device and the
// shared targets: callable on its own, ahead of the first frame.
void deferredMakeTargets(DeferredRenderer* r, uint32_t sets);
// The ray-trace set (kDeferredRaytraceTargets) at the size the trace runs at: made at that size
// when the renderer has none yet, made again (cleared) when its size differs, so a trace at half
// size keeps no full-size images. Needs the renderer's layer set.
void deferredMakeRaytraceTargets(DeferredRenderer* r, uint32_t width, uint32_t height);
// Releases every target of `r` (GPU images go with the release ring, as txtRelease). The layer
// textures' descriptions stay, with id 0, for whoever still points at them (published records);
// the framebuffers go, and `r` is again as deferredCreateRenderer made it. The layer images wait
// as spares until deferredEndFrameTargets: a renderer that makes its layer set meanwhile takes
// them instead of new ones; so do the shared cleared surface images once no renderer shows them.
// Null does nothing.
void deferredReleaseTargets(DeferredRenderer* r);
// Releases the spare layer images no renderer took, and the shared cleared surface images when no
// renderer shows them; the frame processing calls it after the frame's last layer.
void deferredEndFrameTargets();
// Releases the targets and frees the renderer (and the shared cleared surface images when it was
// the last to show them).
void deferredDestroyRenderer(DeferredRenderer* r);

// ---- the drawn-surface stencil bit ------------------------------------------------------------

// The bit of the G-buffer depth's stencil that every G-buffer writer sets where its fragments
// land, whether or not it writes depth (blended particles do not); cleared to 0 with the depth.
// The light pass shades the pixels that have it and gives the others the background in a cheaper
// draw. The other bits belong to the ray tracer's full-size mask (bit 0).
inline constexpr uint32_t kGBufferDrawnStencil = 0x80u;
// `state` with that marking: the stencil test always passes and its pass op sets the bit (the
// bit alone is written). The frame driver pushes it for the G-buffer pass; a writer that makes
// its own state for fbDeep takes it through here.
RenderState deferredGBufferWriterState(RenderState state);

// ---- per frame --------------------------------------------------------------------------------

// Attaches the current renderer's per-frame targets to fbDeep, fbDeepShadow, fbHbao and the
// particle framebuffer (validating each that is current).
void deferredBindGBufferTargets();
// Clears the current renderer's per-frame targets to their cleared values (the shared cleared
// surface images hold theirs).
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

// The share of the ray-trace image's width that holds the trace: its framebuffer's width (the
// ray tracer limits it to the columns it traced) over the image's own. The passes that read the
// image scale the picture's uv by it. 1 without a framebuffer or an image.
float deferredRaytraceShare(const GFXAPI::Framebuffer* raytrace);

// The 1 x 1 rgba8 cube "EnvMapFallback" (black), made on first use; what the light pass binds
// without an environment map.
TextureDesc* deferredEnvMapFallback();
