/*
 * Keeps the frame loop's renderer state: the current renderer, the process-wide pass counter and
 * the reference target size. Each frame begin flips the renderer's ping-pong pair, keeps last
 * frame's camera, restarts the targets, numbers a new processing pass, runs the components with
 * it, then gathers their render passes.
 */
#include "engine/renderer/deferred.h"

#include <fmt/format.h>

#include "engine/api/grd_framebuffer.h"
#include "engine/graph/component.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/tags.h"
#include "engine/renderer/deferred_targets.h"

DeferredRenderer* currentDeferredRenderer = nullptr;
int processingPassCount = 0;
int referenceWidth = 1920;
int referenceHeight = 1080;

void indirectBuildersInit() {}

void deferredRenderBegin(Timestep timestep) {
  DeferredRenderer* renderer = currentDeferredRenderer;
  if (!renderer || !currentComponents) return;
  renderer->pingPong ^= 1;
  // Copied before anything updates this frame's camera.
  renderer->previousCamera.CopyFrom(&renderer->camera);
  deferredStartFrameTargets();  // bind and clear the targets, restart the frame's tables
  renderer->processingPass = ++processingPassCount;
  renderer->passes.clear();
  process_engine_components(&renderer->registry, &timestep, renderer->processingPass);
  // Runs after processing, so passes reflect this frame's component state.
  for (EngineComponent* component : *currentComponents)
    component->CollectRenderPasses(&renderer->registry, renderer->passes);
}

std::vector<CachedTexture>& cachedTexturePool() {
  // Created on first use.
  static std::vector<CachedTexture> pool;
  return pool;
}

void cachedTexturesReleaseAll() {
  for (auto& entry : cachedTexturePool()) entry.inUse = false;
}
