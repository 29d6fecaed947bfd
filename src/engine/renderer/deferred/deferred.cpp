// The frame driver. Sections: globals and seams; targets; deferredRenderBegin; scene
// hierarchy; building and ordering; labels; execution.
#include "engine/renderer/deferred/deferred.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/graph.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/graph/tags.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/scene/atlas.h"

// ---- globals and seams -----------------------------------------------------------------------

DeferredRenderer* currentDeferredRenderer = nullptr;
int processingPassCount = 0;
int referenceWidth = 1920;
int referenceHeight = 1080;

SceneHierarchyMatrices sceneHierarchyMatrices;
std::vector<RenderPassLabel> renderPassLabels;

RaytracePartition* currentRaytracePartition = nullptr;

namespace {
RendererHooks installedHooks;
}  // namespace

RendererHooks rendererHooksInstall(const RendererHooks& hooks) {
  const RendererHooks previous = installedHooks;
  installedHooks = hooks;
  return previous;
}

const std::string& renderPassName(Renderer::Pass pass) {
  static const std::string names[Renderer::kPassCount] = {
      "Deferred",   "Shadowmap", "Alpha",     "Geometry",          "GeometryPartition", "Raytrace",
      "Voxelization", "VoxelLighting", "VolumetricFog", "ScreenSpaceAmbientOcclusion", "Background",
      "Lighting",   "Composite", "VoxelizationDebug", "RenderBegin", "RenderEnd",         "SceneHierarchy",
      "RenderWireframe", "Function", "ShadowmapCleanup", "ShadowmapFinalize", "ComponentPicking"};
  return names[int(pass)];
}

RenderRegistry::~RenderRegistry() {
  if (sceneHierarchyMatrices.registry == this) sceneHierarchyMatrices.clear();
}

Matrix* SceneHierarchyMatrices::find(EngineComponent* owner) const {
  if (!registry) return nullptr;
  auto it = entries.find(owner);
  if (it == entries.end() || it->second >= registry->passes.size()) return nullptr;
  return &registry->passes[it->second].matrix;
}

void SceneHierarchyMatrices::clear() {
  registry = nullptr;
  entries.clear();
}

// ---- targets ---------------------------------------------------------------------------------
// The targets themselves are made, bound and cleared in deferred/targets.cpp.

// ---- deferredRenderBegin ---------------------------------------------------------------------

namespace {
// Flips the history, binds and clears the targets and leaves fbDeepShadow current (pushed).
void beginLayerTargets(DeferredRenderer* renderer) {
  RenderContext context;
  BeginRender(context);
  renderer->pingPong = 1 - renderer->pingPong;
  renderer->previousCamera.CopyFrom(&renderer->camera);
  fbPush();
  deferredStartFrameTargets();  // binds and clears the targets, fbDeepShadow current, tables restart
  EndRender(context);
}
}  // namespace

void deferredRenderBegin(const Timestep* timestep) { deferredRenderBegin(timestep ? *timestep : Timestep{}); }

void deferredRenderBegin(Timestep timestep) {
  DeferredRenderer* renderer = currentDeferredRenderer;
  if (!renderer || !currentComponents) return;

  // 1. the graph's ray-trace partition (the installed hook's answer) starts its frame. Without a
  // ray tracer there is no partition this frame: renderers would otherwise keep appending their
  // surfaces to the record of one that was deleted (or of an earlier project), frame after frame.
  // The record a ray tracer left is emptied too: it holds no surface of this frame.
  RaytracePartition* partition = installedHooks.framePartition ? installedHooks.framePartition() : nullptr;
  if (currentRaytracePartition && currentRaytracePartition != partition) currentRaytracePartition->beginFrame();
  currentRaytracePartition = partition;
  if (partition) partition->beginFrame();

  // 2. per-layer tables start again
  curveAtlasResetRows();
  materialCount = 1;

  // 3. targets
  beginLayerTargets(renderer);

  // 4. a fresh registry, tag indices and hierarchy matrices
  RenderRegistry registry;
  update_engine_component_tag_indices();
  sceneHierarchyMatrices.clear();

  // 5. processing of the roots, then the hierarchy
  {
    RenderContext context;
    BeginRender(context);
    renderer->processingPass = ++processingPassCount;
    // Process may not add or remove components, but index access keeps a growing list safe.
    for (size_t i = 0; i < currentComponents->size(); ++i) {
      EngineComponent* component = (*currentComponents)[i];
      if (!component->IsProcessedOnDemand())
        process_engine_component(&registry, component, &timestep, renderer->processingPass);
    }
    renderResolveSceneHierarchy(&registry);
    EndRender(context);
  }

  // 6. the pass instances of every renderer, in order
  std::vector<PassInstance> instances = renderBuildPassInstances(*currentComponents, &registry);
  // A layer draws a scene when anything but plain function registrations runs: its targets are
  // made now, the first time, bound and made current as step 3 does for a renderer that has them.
  renderer->drewScene = std::any_of(instances.begin(), instances.end(),
                                    [](const PassInstance& instance) { return instance.pass != Renderer::Function; });
  if (renderer->drewScene && !renderer->fbDeep && gfxReady()) {
    RenderContext context;
    BeginRender(context);
    deferredMakeTargets(renderer, kDeferredLayerTargets);
    deferredStartLayerTargets();
    EndRender(context);
  }

  // 7. one label a pass instance, named after its owner
  renderPassLabels.clear();
  renderPassLabels.reserve(instances.size());
  for (const PassInstance& instance : instances) {
    EngineComponent* owner = instance.function ? nullptr : instance.registration ? instance.registration->owner : nullptr;
    renderPassLabels.push_back(RenderPassLabel{owner, renderPassLabelText(instance)});
  }

  // 8., 9. the passes run; the layer's targets come off the stack
  renderExecutePassInstances(instances, timestep);
  fbPop();
  // 10. the instances and the registry go; the registry forgets the hierarchy matrices.
}

// ---- scene hierarchy -------------------------------------------------------------------------

namespace {
// Each report is logged on its first occurrence and then every 50th.
struct ReportCountdown {
  int left = 1;
  bool due() {
    if (--left > 0) return false;
    left = 50;
    return true;
  }
};
ReportCountdown missingOwnEntry;
ReportCountdown missingParentEntry;

// Components whose parents are being resolved now: a parent among them closes a loop of
// "child" links, which has no order; the component then keeps its local matrix.
tsl::robin_set<EngineComponent*> hierarchyInProgress;
}  // namespace

void renderHierarchyReportsReset() {
  missingOwnEntry = ReportCountdown{};
  missingParentEntry = ReportCountdown{};
}

void renderResolveSceneHierarchy(RenderRegistry* registry) {
  sceneHierarchyMatrices.clear();
  if (!registry) return;
  sceneHierarchyMatrices.registry = registry;
  for (size_t i = 0; i < registry->passes.size(); ++i)
    sceneHierarchyMatrices.entries[registry->passes[i].owner] = i;

  tsl::robin_set<EngineComponent*> resolved;
  hierarchyInProgress.clear();
  // Keys are taken first: resolving only reads the map.
  std::vector<EngineComponent*> owners;
  owners.reserve(sceneHierarchyMatrices.entries.size());
  for (const auto& [owner, index] : sceneHierarchyMatrices.entries) owners.push_back(owner);
  for (EngineComponent* owner : owners)
    if (owner && !resolved.contains(owner)) process_engine_component_for_scene_hierarchy(owner, resolved);
}

void process_engine_component_for_scene_hierarchy(EngineComponent* c, tsl::robin_set<EngineComponent*>& resolved) {
  if (!c || resolved.contains(c) || !c->entityPin) return;
  EngineComponent* parent = find_parent_engine_component(c);
  if (!parent) return;

  hierarchyInProgress.insert(c);
  const bool loop = hierarchyInProgress.contains(parent);
  if (!loop && !resolved.contains(parent)) process_engine_component_for_scene_hierarchy(parent, resolved);
  hierarchyInProgress.erase(c);

  Matrix* own = sceneHierarchyMatrices.find(c);
  Matrix* parentWorld = sceneHierarchyMatrices.find(parent);
  if (!own) {
    if (missingOwnEntry.due())
      LOG_ERROR("This should not happen! Problematic ID : %d UUID:%lld (%s)", c->id, (long long)c->uuid, c->name.c_str());
  } else if (!parentWorld) {
    if (missingParentEntry.due())
      LOG_ERROR("This should not happen! Problematic Parent ID : %d UUID:%lld (%s)", parent->id,
                (long long)parent->uuid, parent->name.c_str());
  } else if (!loop) {
    MatrixMultiply(*own, own, *parentWorld);  // parent world x local
  }
  resolved.insert(c);
}

std::vector<Matrix> graphCollectRendererTransforms(int outputPinId) {
  // "Primitive", "Meshrenderer", "ParticleRendererBlended", "ParticleRendererInstanced",
  // "ParticleRendererRibbon", "ParticleRendererTrails".
  static const std::vector<int> kDrawingTypes = {44, 1, 17, 16, 18, 19};
  std::vector<EngineComponent*> renderers;
  graphCollectDownstreamOfTypes(kDrawingTypes, outputPinId, renderers);
  std::vector<Matrix> matrices;
  for (EngineComponent* renderer : renderers)
    if (const Matrix* world = sceneHierarchyMatrices.find(renderer)) matrices.push_back(*world);
  return matrices;
}

// ---- building and ordering -------------------------------------------------------------------

namespace {
constexpr uint8_t kUnvisited = 0;
constexpr uint8_t kPlaced = 1;
// Under placement: its dependencies are being placed. It matches no dependency, so a cycle of
// dependencies ends instead of recursing for ever.
constexpr uint8_t kPlacing = 2;

bool matches(const PassInstance& candidate, const PassDependency& dependency) {
  return candidate.visited == kUnvisited && candidate.registration &&
         candidate.registration->owner == dependency.owner && candidate.pass == dependency.pass;
}

bool satisfies(const PassInstance& entry, const PassDependency& dependency) {
  return entry.registration && entry.registration->owner == dependency.owner && entry.pass == dependency.pass;
}

void placeDependencies(const std::vector<PassDependency>& dependencies, std::vector<PassInstance>& all,
                       std::vector<PassInstance>& ordered) {
  for (const PassDependency& dependency : dependencies)
    for (size_t i = 0; i < all.size(); ++i)
      if (matches(all[i], dependency)) renderOrderPassInstance(all[i], all, ordered);
}
}  // namespace

std::vector<PassInstance> renderBuildPassInstances(const std::vector<EngineComponent*>& components,
                                                   RenderRegistry* registry) {
  std::vector<PassInstance> working;
  std::vector<PassInstance> ordered;
  working.reserve(1024);
  ordered.reserve(1024);
  if (!registry) return ordered;

  registry->passes.insert(registry->passes.end(), registry->appendedPasses.begin(), registry->appendedPasses.end());
  for (size_t i = 0; i < components.size(); ++i) components[i]->CollectRenderPasses(registry, working);
  for (FunctionRegistration& function : registry->functions) {
    PassInstance instance;
    MatrixIdentity(&instance.view);
    MatrixIdentity(&instance.projection);
    instance.function = &function;
    instance.pass = Renderer::Function;
    working.push_back(instance);
  }

  ordered.reserve(working.size());
  for (size_t i = 0; i < working.size(); ++i) renderOrderPassInstance(working[i], working, ordered);
  return ordered;
}

void renderOrderPassInstance(PassInstance& x, std::vector<PassInstance>& all, std::vector<PassInstance>& ordered) {
  if (x.visited != kUnvisited) return;

  if (x.registration && !x.function) {
    x.visited = kPlacing;
    placeDependencies(x.registration->dependencies, all, ordered);
    x.visited = kPlaced;
    ordered.push_back(x);
    return;
  }

  if (!x.function) return;
  const std::vector<PassDependency>& dependencies = x.function->dependencies;
  if (dependencies.empty()) {
    x.visited = kPlaced;
    ordered.push_back(x);
    return;
  }
  x.visited = kPlacing;
  placeDependencies(dependencies, all, ordered);
  x.visited = kPlaced;
  // Right after the entry with which as many matching entries as there are dependencies have
  // been seen; never when they are not all met this frame.
  long n = long(dependencies.size());
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (const PassDependency& dependency : dependencies)
      if (satisfies(ordered[i], dependency)) --n;
    if (n <= 0) {
      ordered.insert(ordered.begin() + long(i) + 1, x);
      return;
    }
  }
}

// ---- labels ----------------------------------------------------------------------------------

std::string renderPassLabelText(const PassInstance& instance) {
  if (instance.function) {
    const EngineComponent* owner = instance.function->owner;
    return fmt::format("RFI:{0} / {1}", owner ? owner->name : std::string(), renderPassName(instance.pass));
  }
  if (!instance.registration) return std::string();
  const EngineComponent* owner = instance.registration->owner;
  const Matrix& m = instance.registration->matrix;
  // fmt writes a float in the shortest form that reads back exactly.
  return fmt::format("RPI:{0} / {1}   {2}", owner ? owner->name : std::string(), renderPassName(instance.pass),
                     fmt::format("{0} {1} {2}", m[3], m[7], m[11]));
}

// ---- execution -------------------------------------------------------------------------------

namespace {
bool callable(const PassInstance& instance) {
  if (instance.registration && instance.registration->callback) return true;
  static bool reported = false;
  if (!reported) {
    reported = true;
    const EngineComponent* owner = instance.registration ? instance.registration->owner : nullptr;
    LOG_ERROR("Pass registration of <%s> has no callback; its passes are skipped", owner ? owner->name.c_str() : "");
  }
  return false;
}

void runShadowmap(const PassInstance& instance, const Timestep& ts) {
  fbPush();
  auto* light = static_cast<Light*>(instance.camera);
  if (light && light->castsShadow) {
    RenderState state;
    state.cull = light->shadowCulling;
    pushRenderState(state);
    const uint32_t faces = std::min<uint32_t>(light->shadowFaceCount, 4);
    for (uint32_t f = 0; f < faces; ++f) {
      currentFramebuffer = light->shadowFramebuffers[f];
      setcurrent(currentFramebuffer);
      light->view = instance.view;
      // Each face renders with its own projection (cascade or cube face); the instance carries
      // the first face's.
      light->projection = f == 0 ? instance.projection : light->cascadeProjection[f];
      instance.registration->callback(light, &instance.registration->matrix, Renderer::Shadowmap, ts);
    }
    popRenderState();
  }
  fbPop();
}

void runDeferred(const PassInstance& instance, const Timestep& ts) {
  fbPush();
  DeferredRenderer* renderer = currentDeferredRenderer;
  currentFramebuffer = instance.registration->kind == kPassKindBlendedParticles ? rendererShared.particlesFramebuffer
                       : renderer                                               ? renderer->fbDeep
                                                                                : nullptr;
  setcurrent(currentFramebuffer);
  RenderState state;
  state.cull = 0;
  pushRenderState(state);
  if (instance.camera) {
    instance.camera->view = instance.view;
    instance.camera->projection = instance.projection;
  }
  instance.registration->callback(instance.camera, &instance.registration->matrix, Renderer::Deferred, ts);
  popRenderState();
  fbPop();
}
}  // namespace

void renderExecutePassInstances(const std::vector<PassInstance>& ordered, Timestep ts) {
  RenderContext context;
  BeginRender(context);
  for (const PassInstance& instance : ordered) {
    if (instance.function) {
      if (instance.function->callback) instance.function->callback(instance.camera, ts);
      continue;
    }
    if (!instance.registration) continue;
    switch (instance.pass) {
      case Renderer::Shadowmap:
        if (callable(instance)) runShadowmap(instance, ts);
        break;
      case Renderer::Deferred:
        if (callable(instance)) runDeferred(instance, ts);
        break;
      case Renderer::Geometry:
        if (callable(instance))
          instance.registration->callback(instance.camera, &instance.registration->matrix, Renderer::Geometry, ts);
        break;
      default:
        break;
    }
  }
  EndRender(context);
}
