#pragma once
// The renderer's process-wide programs and shared targets, in one record. Everything in it is
// made by rendererSharedCreate (or, for the few built on first use, by the pass that needs it)
// and freed by rendererSharedRelease, which leaves the record as at start: the next create builds
// it all again. The per-renderer targets live in DeferredRenderer (deferred.h).
#include <map>
#include <string>

struct Geometry;
struct ShaderProgram;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

struct RendererShared {
  // ---- programs (deferredInitShaders) ----
  // The unit quad the light pass draws, with the custom attribute "VTXDeferredProjectionPlane"
  // (three floats per vertex).
  Geometry* projectionPlaneQuad = nullptr;
  ShaderProgram* deferredLightProgram = nullptr;
  // The light pass with AREA_LIGHTS: chosen for frames whose light list holds an area light.
  ShaderProgram* deferredLightAreaProgram = nullptr;
  ShaderProgram* downsampleDepthProgram = nullptr;
  ShaderProgram* compositeProgram = nullptr;
  ShaderProgram* compositeSimpleProgram = nullptr;
  ShaderProgram* taaResolveProgram = nullptr;
  ShaderProgram* copyRtToStencilProgram = nullptr;
  ShaderProgram* volumetricFogProgram = nullptr;
  ShaderProgram* gtaoDepthMipProgram = nullptr;
  ShaderProgram* gtaoProgram = nullptr;
  bool programsBuilt = false;                     // deferredInitShaders ran
  ShaderProgram* voxelLightingProgram = nullptr;  // voxelLightingInitShaders, with its temp target below
  bool voxelLightingBuilt = false;

  // ---- indirect-argument builders (indirectBuildersInit) ----
  ShaderProgram* buildDrawElementsIndirectProgram = nullptr;
  ShaderProgram* buildDrawArraysIndirectProgram = nullptr;
  ShaderProgram* buildDispatchIndirectProgram = nullptr;
  bool buildersBuilt = false;

  // ---- ray-trace partition (raytracePartitionInitShaders, raytracerInitShaders) ----
  ShaderProgram* partitionDrawIndirectProgram = nullptr;    // mainGenerateDrawIndirectCommands
  ShaderProgram* partitionInitializeProgram = nullptr;      // mainInitializeRTStructures
  ShaderProgram* partitionSubmitPrologProgram = nullptr;    // mainSubmitSurfaceProlog
  ShaderProgram* partitionSubmitProgram = nullptr;          // mainSubmitSurface
  ShaderProgram* partitionSurfaceBoundsProgram = nullptr;   // mainCalculateBoundingBoxForSurface
  ShaderProgram* partitionFinalizeBoundsProgram = nullptr;  // mainFinalizeBoundingBox
  ShaderProgram* partitionAllocateCellsProgram = nullptr;   // mainAllocateMemoryForCells
  bool partitionShadersReady = false;                       // the partition passes all built
  bool drawIndirectReady = false;                           // and the draw-indirect pass

  // ---- skinning (built on the first skinned draw) ----
  ShaderProgram* skinningProgram = nullptr;

  // ---- shared targets (deferredCreateGlobalTargets) ----
  GFXAPI::Framebuffer* ssrDestFramebuffer = nullptr;    // "fxr_ssr_dest", colour 0 "SSRDest"
  GFXAPI::Framebuffer* particlesFramebuffer = nullptr;  // "deferred_particles", colour 0 "BlendedParticles"
  GFXAPI::Framebuffer* wireframeFramebuffer = nullptr;  // "fbWireframe": "txtWireframeColor", "txtWireframeDepth"
  TextureDesc* emissiveTexture = nullptr;               // "txtDeferredEmissive", G-buffer colour 3
  TextureDesc* tempCompositeTexture = nullptr;          // "txtTempRGBA16F"
  bool targetsBuilt = false;                            // deferredCreateGlobalTargets ran

  // ---- targets the passes make on first use ----
  TextureDesc* gtaoDepthPyramid = nullptr;                      // "GTAO Depth Mip Pyramid"
  GFXAPI::Framebuffer* voxelLightingTempFramebuffer = nullptr;  // "deferred_voxel_lighting_temp"
  GFXAPI::Framebuffer* depthDownsampleFramebuffer = nullptr;    // half-size depth copy
  GFXAPI::Framebuffer* stencilMaskFramebuffer = nullptr;        // ray-trace stencil mask
  GFXAPI::Framebuffer* lightsTargetFramebuffer = nullptr;       // "deferred_lights_target"
  TextureDesc* envMapFallback = nullptr;                        // "EnvMapFallback"
  Geometry* drawQuad = nullptr;                                 // the quad of DrawQuadTextures
  // 1 x 1 stand-ins for a renderer's feature framebuffers until the feature first runs
  // (deferredMakeTargets): "deferred_voxel_lighting_unmade", "deferred_volumetric_fog_unmade",
  // "deferred_raytrace_unmade", their textures at the cleared values.
  GFXAPI::Framebuffer* voxelStandInFramebuffer = nullptr;
  GFXAPI::Framebuffer* fogStandInFramebuffer = nullptr;
  GFXAPI::Framebuffer* raytraceStandInFramebuffer = nullptr;

  // Light-pass variants by their define set (deferred/lights.h), built when a frame first
  // needs one and kept for the run.
  std::map<std::string, ShaderProgram*> deferredLightVariants;
  // Variants of the volume passes (voxel lighting, its upsample, fog, ambient occlusion) by
  // their file and define set, built when a frame first needs one and kept for the run.
  std::map<std::string, ShaderProgram*> volumePassVariants;
  // Reduced-size voxel lighting and occlusion ("VXLightingReduced", "VXOcclusionReduced"),
  // made for the divisor of the frame that first needs them and made again when it changes.
  TextureDesc* voxelLightingReduced = nullptr;
  TextureDesc* voxelOcclusionReduced = nullptr;
  TextureDesc* gtaoReduced = nullptr;  // "GTAOReduced", the same for the ambient occlusion

  // The program the last light pass drew with (a variant or one of the two above; not owned).
  ShaderProgram* deferredLightsLastProgram = nullptr;
};

extern RendererShared rendererShared;

// Builds the shared targets, the renderer's programs and the indirect-argument builders, each
// part once (what is already built stays). Needs a device.
void rendererSharedCreate();
// Frees every program and target in the record, and the mip generator's (textureMipsRelease),
// waiting for nothing: call it with no frame in flight. Resets the record, so the next create
// starts from nothing. Safe on an empty record.
void rendererSharedRelease();
