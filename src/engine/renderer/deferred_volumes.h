#pragma once
// The renderer's screen-space and volume stages that the scene player's pass functions call once
// a frame: ground-truth ambient occlusion, volumetric fog and voxel lighting, and the two depth
// preparations of the ray tracer (half-resolution depth, ray-trace stencil mask). All work on
// currentDeferredRenderer; main thread only. Each does nothing without a current renderer, and
// fog and voxel lighting take their "off" path when there is no partition.
#include "engine/renderer/deferred_params.h"

namespace GFXAPI {
struct Framebuffer;
}
struct TextureDesc;
struct RaytracePartition;

// Screen-space ambient occlusion of the G-buffer framebuffer into `output` (the hbao target).
void RenderGTAO(GFXAPI::Framebuffer* fbDeep, TextureDesc* output, float radius);
// Fog of the frame from the partition's voxel textures, blended with the previous frame's.
void RenderVolumetricFog(RaytracePartition* partition, const VoxelVolumeSettings* settings);
// Voxel-traced indirect light and occlusion into the current VXLighting and VXOcclusion.
void RenderVoxelizationLighting(RaytracePartition* partition, const VoxelVolumeSettings* settings);
// Builds the voxel-lighting program and its temporary target once (deferredInitShaders calls it).
void voxelLightingInitShaders();

// Half-resolution depth of the current renderer from its full-resolution depth.
void GenerateDownsampledDept();
// Stencil 1 where the G-buffer asks for ray tracing, in the full- and half-resolution depth.
void CopyRTMaterialPropertyToStencil();
