#pragma once
// The deferred renderer's record: one per layer position, the targets it draws into and the
// cameras of its frame. The frame driver (deferred.h) and every pass below it (targets, params,
// composite, volumes, lights, depth preparation) share this header; the passes never include the
// driver's. The targets themselves are made, bound and released in targets.h.
#include <cstdint>

#include "engine/scene/entity.h"

struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

struct DeferredRenderer {
  TextureDesc* depth[2] = {nullptr, nullptr};  // ping-pong pair
  // Targets and framebuffers (deferred/targets.h); pairs are selected by pingPong.
  TextureDesc* depthHalfRes[2] = {};
  TextureDesc* color[2] = {};  // one image for both elements: the albedo has no history
  TextureDesc* normalAttribute = nullptr;
  TextureDesc* metalnessRoughnessMaterialTags = nullptr;
  TextureDesc* globalShadows = nullptr;
  TextureDesc* hbao = nullptr;
  TextureDesc* finalComposite[2] = {};
  TextureDesc* debugImage[2] = {};
  GFXAPI::Framebuffer* fbDeep = nullptr;
  GFXAPI::Framebuffer* fbDeepShadow = nullptr;
  GFXAPI::Framebuffer* fbHbao = nullptr;
  GFXAPI::Framebuffer* fbVoxelLighting[2] = {};
  GFXAPI::Framebuffer* fbVolumetricFog[2] = {};
  GFXAPI::Framebuffer* fbRaytrace[2] = {};
  uint32_t outputWidth = 0, outputHeight = 0;  // size of fbDeepShadow for the frame
  int pingPong = 0;                            // selects the current depth texture
  Camera camera;                               // this frame's camera
  Camera previousCamera;
  // This frame's camera does not continue the previous frame's (another camera was chosen, or it
  // jumped: deferredSetCamera). Nothing kept from earlier frames is shown or blended then: the
  // passes' histories read as absent (their previous view is a zero matrix, so every point lands
  // outside it), and the passes that reuse a last run or trace run again in full.
  bool cameraCut = false;
  bool cameraSet = false;  // a frame before this one had a camera
  int processingPass = 0;  // the number of the last pass this renderer ran (0: none yet)
  // Inputs of the light pass known to hold only their cleared value, because the pass that
  // writes them is off: the ambient-occlusion image (fbHbao) at 1, the voxel occlusion
  // (fbVoxelLighting colour 1, per element) at 0, the ray-trace colour (fbRaytrace colour 0, per
  // element) black. Whatever clears one to that value sets its flag, whatever writes it clears
  // the flag; false means it may hold anything and is read. The light pass leaves neutral inputs
  // out of its program.
  bool hbaoNeutral = false;
  // This frame's ambient occlusion on its reduced grid (visibility, then the view depth of the
  // texel's pixel, -1 without a surface), which the light pass reads in place of fbHbao; null:
  // fbHbao holds it at full size. Set by RenderGTAO, cleared with the occlusion off: the shared
  // GTAOReduced, or a frame between two runs of a reduced update rate the current gtaoHistory.
  TextureDesc* hbaoReduced = nullptr;
  // The interleaved ambient occlusion's copies of its reduced grid, the current one and the
  // previous frame's by pingPong (RenderGTAO makes them; released with the targets): rgba16f,
  // each texel's visibility and depth as in hbaoReduced, then the octahedral world normal the
  // visibility was computed for (a texel is taken again only for a surface of that normal).
  TextureDesc* gtaoHistory[2] = {};
  // The occlusion's reduced update rate: the frames shown since its last run, the id of the
  // history image that run (or a reprojection of it) wrote and the camera's view and projection
  // that image was seen with.
  int gtaoFramesSinceRun = 0;
  uint32_t gtaoRunHistory = 0;
  Matrix gtaoRunView;
  Matrix gtaoRunProjection;
  bool voxelOcclusionNeutral[2] = {};
  // The voxel lighting's reduced update rate: the frames shown since its last trace, the id of
  // the occlusion image that trace wrote and the camera's view and projection it traced with. A
  // frame that does not trace (the view where it was) swaps the two fbVoxelLighting elements, so
  // that the current one holds that trace.
  int voxelFramesSinceTrace = 0;
  uint32_t voxelTracedOcclusion = 0;
  Matrix voxelTraceView;
  Matrix voxelTraceProjection;
  // Where the camera stood for the last traces of the interleaved voxel lighting, the newest
  // first (voxelTraceCount of them, at most twice the largest interleave): its history holds
  // texels traced from there.
  static constexpr int kVoxelTracePlaces = 8;
  float voxelTracePlaces[kVoxelTracePlaces][3] = {};
  int voxelTraceCount = 0;
  // The fog's reduced update rate and interleave: the frames shown since its last march, the id
  // of the image that march wrote, the camera's view and projection it marched with and the
  // count of marches (which turns the march's jitter and chooses the interleaved texels). A frame
  // that does not march (the view where it was) swaps the two fbVolumetricFog elements, so that
  // the current one holds that march.
  int fogFramesSinceMarch = 0;
  uint32_t fogMarchedImage = 0;
  Matrix fogMarchView;
  Matrix fogMarchProjection;
  uint32_t fogMarches = 0;
  bool raytraceNeutral[2] = {};
  // The feature target sets made so far (DeferredTargetSet bits but the layer's); until a
  // feature's set is made its framebuffers are the shared stand-ins, which read as cleared, and
  // until the surface set is made the layer's surface images are the shared cleared ones.
  uint32_t featureTargets = 0;
  bool drewScene = false;  // the last deferredRenderBegin had something to draw
  // A G-buffer writer of this frame drew surfaces without the drawn-surface stencil bit (it had
  // no depth-stencil attachment: kGBufferDrawnStencil, deferred/targets.h), so the light pass
  // tells surface from background by the G-buffer's normals on every pixel. Cleared as the
  // frame's passes begin.
  bool unmarkedSurfaces = false;

  TextureDesc* currentDepth() const { return depth[pingPong]; }
};

// The renderer's targets come in sets, each made on first need (deferredMakeTargets). The
// layer's set (depth, colour, normal, material tags, shadows, ambient occlusion, composite and
// the framebuffers fbDeep, fbDeepShadow, fbHbao) is there when fbDeep is. Its surface images (the
// depth pair, the albedo, the normals and the material tags, which only the G-buffer's writers
// draw into) are images of the renderer's own once kDeferredSurfaceTargets is made; until then
// they are the shared cleared ones (rendererShared.clearedSurface), which nothing writes: a layer
// whose frames draw no surface (a scene of nothing but its background) holds none of its own.
enum DeferredTargetSet : uint32_t {
  kDeferredLayerTargets = 1u << 0,
  kDeferredVoxelTargets = 1u << 1,     // fbVoxelLighting: VXLighting0/1, VXOcclusion0/1
  kDeferredFogTargets = 1u << 2,       // fbVolumetricFog: VolumetricFog0/1
  kDeferredRaytraceTargets = 1u << 3,  // fbRaytrace: Raytrace0/1, RaytraceHitInfo0/1; depthHalfRes
  kDeferredDebugTargets = 1u << 4,     // debugImage: Debug0/1
  kDeferredSurfaceTargets = 1u << 5,   // own depth0/1, albedo, normals, material tags
  kDeferredAllTargets = 0x3Fu,
};

// Whether `r`'s surface images are its own (kDeferredSurfaceTargets made): only then may a pass
// draw into them. False for null.
inline bool deferredOwnsSurfaces(const DeferredRenderer* r) {
  return r && (r->featureTargets & kDeferredSurfaceTargets) != 0;
}

// The renderer the frame's passes draw with (null: none).
extern DeferredRenderer* currentDeferredRenderer;

// Reference size of the render targets (1920 by 1080 in the player; tests may set it smaller
// before targets exist).
extern int referenceWidth;
extern int referenceHeight;

// The editor's viewport image choice (0 "Composite", 1 "Albedo", ... 15 "Debug Image"): the
// composite shows that input, and while it is not 0 the renderers make their debug images.
extern int viewportImageBuffer;
