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
  // What the frame draws, the view aside: a count that goes up in every frame in which anything
  // drawn may differ from the frame before (deferredSetContent: a placement, a variable, a light,
  // a material or texture, what moves on the GPU while the show's time runs, a cut). A pass's
  // history holds for this frame only while it was computed at this count and, where the pass
  // reads the view, from this view; otherwise the pass computes every texel again.
  uint64_t contentStamp = 1;
  uint64_t contentSignature = 0;  // the signature the count was last kept or raised for
  // Whether this frame's content was told (deferredSetContent; cleared as the frame begins): a
  // frame whose drawer tells nothing keeps no history.
  bool contentKnown = false;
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
  // fbHbao holds it at full size. Set by RenderGTAO (the filtered gtaoGrid, or the grid itself),
  // cleared with the occlusion off.
  TextureDesc* hbaoReduced = nullptr;
  // The renderer's reduced occlusion grid (rg16f, as hbaoReduced before its filter; RenderGTAO
  // makes it, released with the targets), kept with the content count it was computed at (0:
  // none), what it was computed with (radius and cost) and the view and projection it saw: a
  // frame that draws the same from the same view shows it again.
  TextureDesc* gtaoGrid = nullptr;
  uint64_t gtaoGridStamp = 0;
  uint64_t gtaoGridKey = 0;
  Matrix gtaoGridView;
  Matrix gtaoGridProjection;
  bool voxelOcclusionNeutral[2] = {};
  // The voxel lighting's last trace: the id of the occlusion image it wrote, the content count it
  // was traced at (0: none kept), what it read besides (the voxel volume, its settings and size:
  // a hash) and the view and projection it traced with. A frame that draws the same from there
  // shows it again: it swaps the two fbVoxelLighting elements, so that the current one holds it.
  uint32_t voxelTracedOcclusion = 0;
  uint64_t voxelTraceStamp = 0;
  uint64_t voxelTraceKey = 0;
  Matrix voxelTraceView;
  Matrix voxelTraceProjection;
  // The fog's last march: the id of the image it wrote, the content count it was marched at (0:
  // none kept), what it read besides (the voxel volume, the fog's settings and size: a hash), the
  // view and projection it marched from, and how many marches of still frames were blended into
  // it. A frame that draws the same from there blends another march into it, or shows it again.
  uint32_t fogMarchedImage = 0;
  uint64_t fogMarchStamp = 0;
  uint64_t fogMarchKey = 0;
  Matrix fogMarchView;
  Matrix fogMarchProjection;
  uint32_t fogStillMarches = 0;
  bool raytraceNeutral[2] = {};
  // The last composite: the id of the final image it wrote, the content count it was drawn at (0:
  // none) and its view and projection. The temporal resolve blends with it only while a frame
  // draws the same from there.
  uint32_t compositeImage = 0;
  uint64_t compositeStamp = 0;
  Matrix compositeView;
  Matrix compositeProjection;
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
