#pragma once
// The renderer's process-wide shared targets, in one record. Everything in it is made by
// deferredCreateGlobalTargets (or, for the few made on first use, by the pass that needs it) and
// freed by rendererSharedRelease, which leaves the record as at start: the next creation makes it
// all again. The per-renderer targets live in DeferredRenderer (deferred_renderer.h); the renderer's
// programs are the program library's (renderer_programs.h).

struct Geometry;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

struct RendererShared {
  // The unit quad the light pass draws, with the custom attribute "VTXDeferredProjectionPlane"
  // (three floats per vertex); made by deferredCreateSharedRecords.
  Geometry* projectionPlaneQuad = nullptr;

  // ---- shared targets (deferredCreateGlobalTargets) ----
  GFXAPI::Framebuffer* ssrDestFramebuffer = nullptr;    // "fxr_ssr_dest", colour 0 "SSRDest"
  GFXAPI::Framebuffer* particlesFramebuffer = nullptr;  // "deferred_particles", colour 0 "BlendedParticles"
  GFXAPI::Framebuffer* wireframeFramebuffer = nullptr;  // "fbWireframe": "txtWireframeColor", "txtWireframeDepth"
  TextureDesc* emissiveTexture = nullptr;               // "txtDeferredEmissive", G-buffer colour 3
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
  // Reduced-size ambient occlusion ("GTAOReduced"), made for the divisor of the frame that first
  // needs it and made again when it changes.
  TextureDesc* gtaoReduced = nullptr;
  // That occlusion after its spatial filter ("GTAOFiltered", the same size), which the light pass
  // reads.
  TextureDesc* gtaoFiltered = nullptr;
  // The surface images of every layer set whose renderer has none of its own yet
  // (kDeferredSurfaceTargets, deferred_renderer.h), at their cleared values and never drawn into:
  // depth 1 and stencil 0, albedo (0, 0, 0, 1), normals (0x80000000, 0, 0, 0), material tags 0.
  // Made at the reference size with the first such layer set, given back when the last renderer
  // that shows them lets them go.
  struct ClearedSurface {
    TextureDesc* depth = nullptr;   // "SharedClearedDepth"
    TextureDesc* albedo = nullptr;  // "SharedClearedAlbedo"
    TextureDesc* normal = nullptr;  // "SharedClearedNormal"
    TextureDesc* tags = nullptr;    // "SharedClearedTags"
    int users = 0;                  // renderers whose layer set shows them
  } clearedSurface;
  // The presented picture at the size it is presented at ("Upscaled Picture", picture_scale.h),
  // made at the first frame drawn below that size and made again when the size changes.
  TextureDesc* upscaledPicture = nullptr;
  GFXAPI::Framebuffer* upscaleFramebuffer = nullptr;  // "Picture Upscale", colour 0 the picture above
};

extern RendererShared rendererShared;

// Frees every target in the record, waiting for nothing: call it with no frame in flight. Resets
// the record, so the next creation (deferredCreateGlobalTargets) starts from nothing. Safe on an
// empty record. The programs stay with the program library.
void rendererSharedRelease();
