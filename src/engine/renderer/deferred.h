#pragma once
// The deferred renderer as the frame loop sees it: one renderer per layer position, the
// frame's registrations, and the start-up hooks.
//
// For now the renderer processes the current project's graph and keeps its camera and depth
// pair; the G-buffer, lighting and pass execution join later without changing these calls.
#include <cstdint>
#include <vector>

#include "engine/renderer/timestep.h"
#include "engine/scene/entity.h"

struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

// The frame's collection of pass and function registrations.
struct RenderRegistry {
  int pass = 0;
};

// One scheduled pass for one camera or light.
struct PassInstance {
  int pass = 0;
};

struct DeferredRenderer {
  TextureDesc* depth[2] = {nullptr, nullptr};  // ping-pong pair
  // Targets and framebuffers (deferred_targets.h); pairs are selected by pingPong.
  TextureDesc* depthHalfRes[2] = {};
  TextureDesc* color[2] = {};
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
  int processingPass = 0;  // the number of the last pass this renderer ran (0: none yet)
  RenderRegistry registry;
  std::vector<PassInstance> passes;

  TextureDesc* currentDepth() const { return depth[pingPong]; }
};

extern DeferredRenderer* currentDeferredRenderer;

// Shared targets, once at start-up after the device exists.
void deferredCreateGlobalTargets();
// The compute programs that build indirect arguments, once after the global targets.
void indirectBuildersInit();
// A renderer with its targets at the reference size, once per layer position.
DeferredRenderer* deferredCreateTargets();
// Renders the current project's graph with currentDeferredRenderer for the frame's time.
// Every call is a new processing pass, numbered by one count for the whole process (the first
// pass is 1): components compare their frame stamp with it, and a project drawn by another
// layer's renderer than in the previous frame must never meet a number it has already seen.
void deferredRenderBegin(Timestep timestep);
// Processing passes run so far in this process.
extern int processingPassCount;

// The per-frame pool of render textures reused by size and type.
struct CachedTexture {
  TextureDesc* texture = nullptr;
  bool inUse = false;
};
std::vector<CachedTexture>& cachedTexturePool();
// Marks every pooled texture free for reuse in this frame.
void cachedTexturesReleaseAll();

// Reference size of the render targets (1920 by 1080 in the player; tests may set it smaller
// before targets exist).
extern int referenceWidth;
extern int referenceHeight;
