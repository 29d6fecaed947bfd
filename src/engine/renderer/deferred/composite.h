#pragma once
// The composite: one compute dispatch that combines the current renderer's per-frame images into
// finalComposite (current), and, while the scene's new-frame blend factor is below 1, a temporal
// resolve that blends it with the previous final image (shaders/deferred/composite.fsh,
// shaders/deferred/taa_resolve.comp). Main thread only.
#include <cstdint>

struct Project;
struct SceneShadingSettings;

// "CompositeParamsBuffer", 16 bytes.
struct CompositeParamsGPU {
  float one = 1.0f;         //  0
  int32_t debugView = 0;    //  4  0 composite, 1 .. 15 one input (the editor's viewport choice)
  float raytraceRatio = 1;  //  8  ray-trace width / G-buffer width
  float reserved = 0;       // 12  not written
};
static_assert(sizeof(CompositeParamsGPU) == 16, "CompositeParamsBuffer is 16 bytes");

// "TAAResolveParamsBuffer", 16 bytes.
struct TAAResolveParamsGPU {
  float newFrameBlend = 1.0f;  // 0
  float clampGamma = 0.0f;     // 4
  float reserved[2] = {};      // 8  not written
};
static_assert(sizeof(TAAResolveParamsGPU) == 16, "TAAResolveParamsBuffer is 16 bytes");

// The editor's viewport image choice (0 "Composite", 1 "Albedo", ... 15 "Debug Image").
extern int viewportImageBuffer;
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

// The voxel-lighting step's branch for "nothing to light" (voxelizer off or no surface): clears
// VXLighting (current) to 0 and writes the neutral occlusion (0: nothing occluded) into
// VXOcclusion (current), so the light pass and the composite never read an older frame's
// occlusion. Null does nothing.
struct DeferredRenderer;
void deferredClearVoxelLighting(DeferredRenderer* renderer);

// The block for the current project and renderer.
CompositeParamsGPU compositeParams();

// Composites the current renderer's frame with the scene player's settings.
void DeferredComposite(const SceneShadingSettings* settings);
