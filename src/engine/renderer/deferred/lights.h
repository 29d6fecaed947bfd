#pragma once
// The deferred light pass: one full-screen draw of the projection-plane quad that shades the
// G-buffer with the frame's light list, the environment map and the ray-trace, ambient-occlusion
// and voxel-occlusion results (shaders/basic_defered.vsh, shaders/deferred/basic_multilight_defered.fsh),
// added onto the current framebuffer (during pass execution fbDeepShadow, so into globalShadows).
// Main thread only.
#include <cstdint>

#include "engine/renderer/renderer_shared.h"

struct SceneShadingSettings;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

// "DeferredRenderLightsParamsBuffer", 32 bytes.
struct DeferredRenderLightsParamsGPU {
  uint32_t width = 0;           //  0  G-buffer width (its width limit when smaller)
  uint32_t height = 0;          //  4
  int32_t lightCount = 0;       //  8  lights in lightList
  float envmapIntensity = 0;    // 12
  float raytraceRatio = 0;      // 16  ray-trace width / G-buffer width
  float rtStrength = 0;         // 20
  float reserved[2] = {};       // 24  not written
};
static_assert(sizeof(DeferredRenderLightsParamsGPU) == 32, "DeferredRenderLightsParamsBuffer is 32 bytes");

// The block for a G-buffer framebuffer, the current renderer's ray-trace framebuffer (null: the
// ratio is 1) and the settings.
DeferredRenderLightsParamsGPU deferredLightsParams(const GFXAPI::Framebuffer* gbuffer,
                                                    const GFXAPI::Framebuffer* raytrace,
                                                    const SceneShadingSettings& settings);

// Shades `gbuffer` (the renderer's fbDeep) into the current framebuffer. `envMapName` names an
// environment-map resource of the current project; without one (or with another type) the black
// "EnvMapFallback" is bound. Nothing is drawn without a current framebuffer, a current renderer
// or when the program did not build.
void deferredRenderLights(const char* envMapName, const SceneShadingSettings* settings, GFXAPI::Framebuffer* gbuffer);

// The cube texture the last call bound under "sEnviromentMap" (for tests).
extern uint32_t deferredLightsLastEnvMap;
// The program the last call drew with (for tests) is rendererShared.deferredLightsLastProgram:
// the area-light program when the light list held an area light, else the plain one.
