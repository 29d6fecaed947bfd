#pragma once
// The deferred light pass: one full-screen draw of the projection-plane quad that shades the
// G-buffer with the frame's light list, the environment map and the ray-trace, ambient-occlusion
// and voxel-occlusion results (shaders/basic_defered.vsh, shaders/deferred/basic_multilight_defered.fsh),
// added onto the current framebuffer (during pass execution fbDeepShadow, so into globalShadows).
// The frame's variant draws only where the G-buffer's stencil marks a drawn surface, and the
// background beside it (deferredLightsSplitBackground below). Main thread only.
#include <cstdint>

#include "engine/renderer/renderer_shared.h"
#include "engine/shaders/shader.h"

struct DeferredRenderer;
struct GpuLightRecord;
struct TextureDesc;
struct SceneShadingSettings;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

// "DeferredRenderLightsParamsBuffer", 32 bytes.
struct DeferredRenderLightsParamsGPU {
  uint32_t width = 0;         //  0  G-buffer width (its width limit when smaller)
  uint32_t height = 0;        //  4
  int32_t lightCount = 0;     //  8  lights in lightList
  float envmapIntensity = 0;  // 12
  float raytraceRatio = 0;    // 16  ray-trace width / G-buffer width
  float rtStrength = 0;       // 20
  float reserved[2] = {};     // 24  not written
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
// The program the last call drew with (for tests; null before the first).
const ShaderProgram* deferredLightsLastProgram();
// The background program the last call drew with (null: it shaded every pixel).
const ShaderProgram* deferredLightsLastBackground();

// true (the default): the frame's variant (below) draws only where the G-buffer's stencil has
// kGBufferDrawnStencil (deferred/targets.h), and shaders/deferred/background.fsh writes the
// background (the environment cube along the view ray, or the fog colour) on the other pixels in
// the same rendering instance. The pixels' values are those of one draw over every pixel, which
// the general programs (and false) draw; it needs a G-buffer depth with stencil of the light
// target's size.
extern bool deferredLightsSplitBackground;

// ---- variants ---------------------------------------------------------------------------------
// The pass draws with a program specialised to what the frame uses: the light list unrolled with
// each light's kind, shadow-map elements and projector element as constants (LIGHT_SET), the
// rectangle shading only when a light is an area light (AREA_LIGHTS), and the reads of inputs
// whose pass is off left out (NO_SCREEN_SPACE_OCCLUSION, NO_VOXEL_OCCLUSION, NO_RAYTRACE; see
// DeferredRenderer::hbaoNeutral), as is the environment when it is the black fallback
// (NO_ENVIRONMENT); an environment cube whose smallest level is one texel a face gives its diffuse
// term from that level's six texels, which the vertex stage reads (ENVIRONMENT_FACES, while
// deferredLightsEnvironmentFaces). The defines depend only on which lights the frame has and which
// passes ran, never on positions, colours or settings, so a show's frames meet a few variants,
// each built on first use and kept by the program library.

// true (the default): draw with the frame's variant; false: with the general programs
// (RendererProgram::DeferredLight, or DeferredLightArea for frames with an area light), which give
// the same picture; tests and benchmarks compare the two.
extern bool deferredLightsSpecialise;
// true (the default): variants for an environment cube whose smallest level is 1 x 1 filter that
// level along the normal from its six texels (ENVIRONMENT_FACES) instead of a cube read a pixel,
// as the sampler filters it; false: the cube read (tests compare the two).
extern bool deferredLightsEnvironmentFaces;
// Table reads of the area lights' horizon clipping per integral: 0 (the default) a rational fit
// of the clipped sphere instead (LTC_HORIZON_FIT), 2 the two reads of the table; always 2 under
// renderQuality.fullCost.
extern int deferredAreaHorizonReads;

// The defines of the variant for the current light list (lightList, lightRecords), the inputs of
// renderer `r` (null: every input read) and the environment cube the pass binds. Lights keyed to
// zero (deferredLightAddsNothing) are left out of LIGHT_SET unless `everyLight`.
ShaderDefines deferredLightsVariantDefines(const DeferredRenderer* r, const TextureDesc* environment,
                                           bool everyLight = false);
// A light of zero intensity or black colour: it adds nothing to any pixel.
bool deferredLightAddsNothing(const GpuLightRecord& record);
// The cache key of a define set: "NAME=value" lines in name order.
std::string deferredLightsVariantKey(const ShaderDefines& defines);
// The variant for `defines`, built on the first request and kept; null when it does not build
// (the pass then draws with the general program).
ShaderProgram* deferredLightsVariant(const ShaderDefines& defines);
