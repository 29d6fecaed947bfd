#include "engine/renderer/deferred.h"

#include <fmt/format.h>

#include "engine/api/grd_framebuffer.h"
#include "engine/graph/component.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/tags.h"

DeferredRenderer* currentDeferredRenderer = nullptr;
int processingPassCount = 0;
int referenceWidth = 1920;
int referenceHeight = 1080;

void deferredCreateGlobalTargets() {}

void indirectBuildersInit() {}

DeferredRenderer* deferredCreateTargets() {
  static int counter = 0;
  auto* renderer = new DeferredRenderer;
  for (int i = 0; i < 2; ++i) {
    std::string name = fmt::format("Deferred{0}/Depth{1}", counter, i);
    renderer->depth[i] = txtCreate(name.c_str(), TEXTURE_2D, referenceWidth, referenceHeight, 3);
  }
  ++counter;
  return renderer;
}

void deferredRenderBegin(Timestep timestep) {
  DeferredRenderer* renderer = currentDeferredRenderer;
  if (!renderer || !currentComponents) return;
  renderer->pingPong ^= 1;
  renderer->previousCamera.CopyFrom(&renderer->camera);
  renderer->processingPass = ++processingPassCount;
  renderer->passes.clear();
  process_engine_components(&renderer->registry, &timestep, renderer->processingPass);
  for (EngineComponent* component : *currentComponents)
    component->CollectRenderPasses(&renderer->registry, renderer->passes);
}

std::vector<CachedTexture>& cachedTexturePool() {
  static std::vector<CachedTexture> pool;
  return pool;
}

void cachedTexturesReleaseAll() {
  for (auto& entry : cachedTexturePool()) entry.inUse = false;
}
