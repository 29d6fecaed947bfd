#pragma once
// The composite: one compute dispatch that combines the current renderer's per-frame images into
// finalComposite (current); while the scene's new-frame blend factor is below 1 the same dispatch
// also does the temporal resolve that blends it with the previous final image
// (shaders/deferred/composite.fsh with TAA_FUSED). Main thread only.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/renderer/deferred/deferred_renderer.h"

struct Project;
struct SceneShadingSettings;

// "CompositeParamsBuffer", 64 bytes.
struct CompositeParamsGPU {
  float one = 1.0f;             //  0
  int32_t debugView = 0;        //  4  0 composite, 1 .. 15 one input (the editor's viewport choice)
  float raytraceRatio = 1;      //  8  ray-trace width / G-buffer width
  float reserved = 0;           // 12  not written
  float reprojection[12] = {};  // 16  compositeReprojection's three rows (the temporal resolve's)
};
static_assert(sizeof(CompositeParamsGPU) == 64, "CompositeParamsBuffer is 64 bytes");

struct DeferredParamsGPU;
// The temporal resolve's reprojection for the cameras of `params`, folded into one affine map of
// three rows (x, y, z, w): a pixel at (u, v) of linear view depth d lands at h.xy / h.z on the
// previous picture, h_i = d (row_i.xyz . (u, v, 1)) + row_i.w, in front of the previous camera
// while h.z > 0. The same point as rebuilding the view position from depth, taking it through
// the camera's world and the previous view, and projecting it; all zero (no pixel lands) when the
// projection's scale is 0.
void compositeReprojection(const DeferredParamsGPU& params, float out[12]);

// "TAAResolveParamsBuffer", 16 bytes.
struct TAAResolveParamsGPU {
  float newFrameBlend = 1.0f;  // 0
  float clampGamma = 0.0f;     // 4
  float reserved[2] = {};      // 8  not written
};
static_assert(sizeof(TAAResolveParamsGPU) == 16, "TAAResolveParamsBuffer is 16 bytes");

// The editor's viewport image choice, viewportImageBuffer, is the renderer record's
// (deferred_renderer.h): the targets read it too.
// Pixels of the neighbourhood the composite's temporal resolve clamps the history to: 4 (the block
// of 2 x 2 pixels on even coordinates that holds the pixel: no pixel is shared between the
// composite's invocations, the cheapest, about 1-2 dB further from the full cost in the sample),
// 5 (the pixel and its direct neighbours, the default) or 9 (the 3 x 3 block, and always under
// renderQuality.fullCost).
extern int compositeResolveNeighbourhood;
// On (the default): the temporal resolve runs in the composite's own dispatch (TAA_FUSED). Off:
// the composite writes a temporary image that a second dispatch, deferred/taa_resolve.comp,
// resolves (kept for the benchmark's comparison).
extern bool compositeFusedResolve;
// What the composite asks of the layer that owns the timeline (the program installs it at
// start-up; tests install their own).
struct CompositeHooks {
  // The project the timeline shows, or null.
  Project* (*timelineProject)() = nullptr;
};
// Makes `hooks` the ones answering from now on; returns the previous ones (for a test to put back).
CompositeHooks compositeHooksInstall(const CompositeHooks& hooks);
const CompositeHooks& compositeHooks();
// The installed hook's answer, null without one. The debug view (and the scene player's picking)
// applies only while the project being drawn is that one (null: never).
Project* compositeTimelineProject();

// The block for the current project and renderer.
CompositeParamsGPU compositeParams();
// The debug view the composite shows this frame: the editor's viewport choice while it shows the
// project being drawn, else 0 (the composite itself, as the player always shows).
int compositeShownDebugView();

// ---- what the composite reads ----------------------------------------------------------------
// The optional inputs of the composite, one bit each. A pass that was off leaves its target at
// the value it was last cleared to (target_contents.h); the composite then reads that constant
// instead of the image (a program variant without the sampler), so it pays only for the images
// something drew. The volumetric fog target has two such values: 0 as made, (1, 1, 1, 1) as the
// fog step's off branch leaves it.
enum CompositeInput : uint32_t {
  kCompositeVoxelLighting = 1u << 0,     // VXLighting and VXOcclusion (current) hold 0
  kCompositeReflections = 1u << 1,       // "SSRDest" holds 0
  kCompositeRaytrace = 1u << 2,          // Raytrace (current) holds (0, 0, 0, 1)
  kCompositeVolumetricFog = 1u << 3,     // VolumetricFog (current) holds 0
  kCompositeVolumetricFogOff = 1u << 4,  // VolumetricFog (current) holds (1, 1, 1, 1)
  kCompositeParticles = 1u << 5,         // "BlendedParticles" holds (0, 0, 0, 1)
  kCompositeWireframe = 1u << 6,         // the wireframe overlay's colour holds 0
  kCompositeAllInputs = (1u << 7) - 1,
  // Not an input: the Raytrace target covers a reduced region, read through the depth- and
  // mask-aware upsample (RAYTRACE_UPSAMPLE). Dropped when the ray trace is a constant.
  kCompositeRaytraceUpsample = 1u << 7,
  // Not an input: no material of the frame's table is transparent, so no pixel carries the
  // transparent surface flag and the transparency step is left out (NO_TRANSPARENT).
  kCompositeNoTransparent = 1u << 8,
  // Not an input: the fog was marched on a reduced grid, read through the depth-aware upsample
  // (VOLUMETRIC_FOG_UPSAMPLE). Dropped when the fog is a constant.
  kCompositeFogUpsample = 1u << 10,
};
// The inputs of the current renderer that hold a known constant (after the composite's own
// clear of the reflections while they are off); an input whose target is not made counts as
// holding its cleared value.
uint32_t compositeConstantInputs();

// The composite program for the inputs that hold constants (`constants`, CompositeInput bits; the
// two fog bits never together), with the debug views (the editor showing one) or without: from
// the program library, by its define set. `resolveTaps` 5 or 9: the program that also does the
// temporal resolve over that neighbourhood (TAA_FUSED), writing the final image in the same pass;
// 0: the composite alone.
struct ShaderProgram;
ShaderProgram* compositeVariant(bool debugViews, uint32_t constants, int resolveTaps = 0);
// The defines of that variant.
std::unordered_map<std::string, std::string> compositeVariantDefines(bool debugViews, uint32_t constants,
                                                                     int resolveTaps = 0);
// The program the last composite dispatched with (null before the first).
const ShaderProgram* compositeLastProgram();
// On: every composite reads every input, whatever it holds (the two programs built at start-up),
// so that a benchmark or a test can set the variants beside them. Off at start.
void compositeReadEveryInput(bool on);

// Composites the current renderer's frame with the scene player's settings.
void DeferredComposite(const SceneShadingSettings* settings);
