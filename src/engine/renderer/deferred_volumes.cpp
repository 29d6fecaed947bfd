// Entry points of the volume and screen-space stages. Until each stage is built it takes its
// "off" path: ambient occlusion writes no occlusion, fog and voxel lighting leave their targets
// neutral.
#include "engine/renderer/deferred_volumes.h"

#include "engine/renderer/deferred.h"
#include "engine/renderer/deferred_composite.h"

void RenderGTAO(GFXAPI::Framebuffer* fbDeep, TextureDesc* output, float radius) {}

void RenderVolumetricFog(RaytracePartition* partition, const VoxelVolumeSettings* settings) {}

void RenderVoxelizationLighting(RaytracePartition* partition, const VoxelVolumeSettings* settings) {
  deferredClearVoxelLighting(currentDeferredRenderer);
}

void voxelLightingInitShaders() {}
