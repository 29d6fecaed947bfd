#pragma once
// The renderer's screen-space and volume stages that the scene player's pass functions call once
// a frame: ground-truth ambient occlusion, volumetric fog and voxel lighting, and the two depth
// preparations of the ray tracer (half-resolution depth, ray-trace stencil mask). All work on
// currentDeferredRenderer; main thread only. Each does nothing without a current renderer, and
// fog and voxel lighting take their "off" path when there is no partition.
//
// Encodings of the results (the shaders under shaders/deferred/ say the same):
//   hbao            visibility, 0 fully occluded .. 1 open (cleared to 1 while the pass is off)
//   VolumetricFog   rgb the light the fog scatters towards the camera, a its opacity; (1, 1, 1, 1)
//                   while fog is off, which the composite then ignores (strength 0)
//   VXLighting      indirect light, multiplied by the albedo in the composite; 0 while off
//   VXOcclusion     occlusion amount in r (0 none), written 0 while voxel lighting is off; g the
//                   traced pixel's linear depth (-1 without a surface)
//   Both are made at the size the trace runs at (the picture's divided by the resolution
//   divisor); the light pass and the composite read them through the depth-aware upsample of
//   shaders/deferred/vx_upsample.glsl.
#include <cstdint>

#include "engine/renderer/deferred/params.h"
#include "engine/renderer/renderer_shared.h"

namespace GFXAPI {
struct Framebuffer;
}
struct DeferredRenderer;
struct ShaderProgram;
struct TextureDesc;
struct RaytracePartition;

// "VoxelFogParams", 88 bytes.
struct VoxelFogParamsGPU {
  float lightSmoothing[4];        //  0  position, normal, colour factors; light fall-off
  float occlusionFalloff;         // 16
  float lightTraceDistanceScale;  // 20
  float traceMaxRange;            // 24
  float reprojectionTolerance;    // 28
  float scattering;               // 32
  float samplingMip;              // 36
  float traceStep;                // 40
  uint32_t march;                 // 44  the march's turn: 0 for a march of its own, n for the nth
                                  //     march a still frame blends into the last (RenderVolumetricFog)
  float noiseOffset[3];           // 48
  float zero1;                    // 60
  float tint[3];                  // 64
  float noiseBase;                // 76
  float noiseStrength;            // 80
  float temporalAccumulation;     // 84
};
static_assert(sizeof(VoxelFogParamsGPU) == 88, "VoxelFogParams is 88 bytes");

// "VoxelLightingParams", 48 bytes.
struct VoxelLightingParamsGPU {
  float lightSmoothing[4];        //  0  position, normal, colour factors; light fall-off
  float occlusionFalloff;         // 16
  float lightTraceDistanceScale;  // 20
  float traceMaxRange;            // 24
  float reprojectionTolerance;    // 28
  int32_t zero0;                  // 32  0
  int32_t diffuse;                // 36  0 or 1
  int32_t specular;               // 40  0 or 1
  int32_t zero1;                  // 44  0
};
static_assert(sizeof(VoxelLightingParamsGPU) == 48, "VoxelLightingParams is 48 bytes");

VoxelFogParamsGPU voxelFogParams(const VoxelVolumeSettings& settings);
VoxelLightingParamsGPU voxelLightingParams(const VoxelVolumeSettings& settings);

// "GTAO Depth Mip Pyramid" (r32f, full mip chain; levels 0 to 4 written at full size, on a
// reduced grid up to the coarsest the occlusion reads there), made by the first
// RenderGTAO at that framebuffer's size, or on a reduced grid at the grid's size, and kept while
// that size holds (rendererShared.gtaoDepthPyramid).
// "shaders/deferred/basic_voxellight_defered.comp" and the framebuffer
// "deferred_voxel_lighting_temp": the program (RendererProgram::VoxelLighting) and the
// framebuffer made by deferredCreateSharedRecords (rendererShared.voxelLightingTempFramebuffer). The framebuffer is given no target: the trace
// writes the current VXLighting and VXOcclusion themselves, made at the size it traces at.

// Cost of the ambient occlusion: the default is the full cost; the scene player hands its own.
// The occlusion is computed on a grid of the output's size divided by resolutionDivisor (1 to 4)
// and brought back to full size by an upsample that follows depth and normals; each pixel takes
// `slices` slices (1 to 4) of `steps` steps a side (1 to 6). Without `upsample` a reduced grid is
// the renderer's own (DeferredRenderer::gtaoGrid), left as it is for the light pass, which reads
// it through the same upsample (DeferredRenderer::hbaoReduced), and the output is not written;
// that grid is kept, and a frame that draws what it was computed from, from the same view, shows
// it again rather than computing any texel.
struct AmbientOcclusionCost {
  int resolutionDivisor = 1;
  int slices = 4;
  int steps = 6;
  bool upsample = true;
};

// Screen-space ambient occlusion of the G-buffer framebuffer into `output` (the hbao target).
void RenderGTAO(GFXAPI::Framebuffer* fbDeep, TextureDesc* output, float radius, const AmbientOcclusionCost& cost = {});
// Fog of the frame from the partition's voxel textures, every texel marched. A frame that draws
// what the last march saw, from the same view, with the same volume and settings (a still frame)
// blends a few more marches into it, their starts turned, and then shows it as it is; any other
// frame takes nothing from the frames before. Fog off, no settings or no partition (or one
// without voxel textures): the current fog image becomes (1, 1, 1, 1).
void RenderVolumetricFog(RaytracePartition* partition, const VoxelVolumeSettings* settings);
// The voxel-lighting step's branch for "nothing to light" (voxelizer off or no surface): clears
// VXLighting (current) to 0 and writes the neutral occlusion (0: nothing occluded) into
// VXOcclusion (current), so the light pass and the composite never read an older frame's
// occlusion. Null does nothing.
void deferredClearVoxelLighting(DeferredRenderer* renderer);
// Voxel-traced indirect light and occlusion into the current VXLighting and VXOcclusion, every
// texel traced; a frame that draws what the last trace saw, from the same view, with the same
// voxel volume and settings, shows that trace again instead.
// Disabled, no settings, no partition (or one without voxel textures) or no surface this
// frame: both are cleared (deferredClearVoxelLighting), so the occlusion is neutral.
void RenderVoxelizationLighting(RaytracePartition* partition, const VoxelVolumeSettings* settings);

// Half-resolution depth of the current renderer from its full-resolution depth.
void GenerateDownsampledDept();
// The half-resolution depth and, in the same pass, its stencil mask (what
// CopyRTMaterialPropertyToStencil(false) writes), on a device that lets a fragment stage write
// the stencil; false (nothing done) elsewhere, where the two run one after the other.
bool GenerateDownsampledDepthAndMask();
// Stencil 1 where the G-buffer asks for ray tracing, in the full-resolution depth (unless
// `fullResolution` is false: a trace at half size reads only the half mask) and in the half one
// (unless `halfResolution` is false: a trace at full size reads only the full mask).
void CopyRTMaterialPropertyToStencil(bool fullResolution = true, bool halfResolution = true);
