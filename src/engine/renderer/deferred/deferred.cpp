// The frame driver. Sections: globals and seams; targets; deferredRenderBegin; scene
// hierarchy; building and ordering; labels; execution.
#include "engine/renderer/deferred/deferred.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/graph.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/graph/tags.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/scene/atlas.h"

// ---- globals and seams -----------------------------------------------------------------------

int processingPassCount = 0;

SceneHierarchyMatrices sceneHierarchyMatrices;
std::vector<RenderPassLabel> renderPassLabels;
bool renderPassLabelsShown = false;

RaytracePartition* currentRaytracePartition = nullptr;

namespace {
RendererHooks installedHooks;
}  // namespace

RendererHooks rendererHooksInstall(const RendererHooks& hooks) {
  const RendererHooks previous = installedHooks;
  installedHooks = hooks;
  return previous;
}

RaytracePartition* rendererFramePartition() {
  return installedHooks.framePartition ? installedHooks.framePartition() : nullptr;
}

const std::string& renderPassName(Renderer::Pass pass) {
  static const std::string names[Renderer::kPassCount] = {
      "Deferred",          "Shadowmap",       "Alpha",           "Geometry",          "GeometryPartition",
      "Raytrace",          "Voxelization",    "VoxelLighting",   "VolumetricFog",     "ScreenSpaceAmbientOcclusion",
      "Background",        "Lighting",        "Composite",       "VoxelizationDebug", "RenderBegin",
      "RenderEnd",         "SceneHierarchy",  "RenderWireframe", "Function",          "ShadowmapCleanup",
      "ShadowmapFinalize", "ComponentPicking"};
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

void deferredCreateGlobalTargets() {
  deferredCreateSharedTargets();
  deferredCreateSharedRecords();  // made again when a release dropped them
}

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

  // The graph's ray-trace partition (the installed hook's answer) starts its frame. Without a
  // ray tracer there is no partition this frame: renderers would otherwise keep appending their
  // surfaces to the record of one that was deleted (or of an earlier project), frame after frame.
  // The record a ray tracer left is emptied too: it holds no surface of this frame.
  RaytracePartition* partition = installedHooks.framePartition ? installedHooks.framePartition() : nullptr;
  if (currentRaytracePartition && currentRaytracePartition != partition) currentRaytracePartition->beginFrame();
  currentRaytracePartition = partition;
  if (partition) {
    // Buffers that were too small for the scene's last partition grow before this one.
    raytracePartitionGrowToFit(partition);
    partition->beginFrame();
  }

  // Per-layer tables start again
  curveAtlasResetRows();
  materialCount = 1;

  // Targets
  beginLayerTargets(renderer);
  // Nothing is known of what this frame draws until its drawer tells (deferredSetContent).
  renderer->contentKnown = false;

  // The frame's context: what processing and every callback are handed
  FrameContext frame;
  frame.renderer = renderer;
  frame.target = currentFramebuffer;
  frame.partition = partition;
  frame.project = currentProject;
  frame.timestep = timestep;

  // A fresh registry, tag indices and hierarchy matrices
  RenderRegistry registry;
  update_engine_component_tag_indices();
  sceneHierarchyMatrices.clear();

  // Processing of the roots, then the hierarchy
  {
    RenderContext context;
    BeginRender(context);
    renderer->processingPass = ++processingPassCount;
    // Process may not add or remove components, but index access keeps a growing list safe.
    for (size_t i = 0; i < currentComponents->size(); ++i) {
      EngineComponent* component = (*currentComponents)[i];
      if (!component->IsProcessedOnDemand())
        process_engine_component(&registry, component, &frame, renderer->processingPass);
    }
    renderResolveSceneHierarchy(&registry);
    EndRender(context);
  }

  // The pass instances of every renderer, in order
  std::vector<PassInstance> instances = renderBuildPassInstances(*currentComponents, &registry);
  // A layer draws a scene when anything but plain function registrations runs: its targets are
  // made now, the first time, bound and made current as step 3 does for a renderer that has them.
  // Its own surface images come with the first frame whose passes may draw surfaces; until then
  // it shows the shared cleared ones, which hold what its own would hold in such a frame.
  renderer->drewScene = std::any_of(instances.begin(), instances.end(),
                                    [](const PassInstance& instance) { return instance.pass != Renderer::Function; });
  const bool surfaces = std::any_of(instances.begin(), instances.end(), renderMayDrawSurfaces);
  const bool makeLayer = !renderer->fbDeep;
  const bool makeSurfaces = surfaces && !deferredOwnsSurfaces(renderer);
  if (renderer->drewScene && (makeLayer || makeSurfaces) && gfxReady()) {
    RenderContext context;
    BeginRender(context);
    deferredMakeTargets(renderer, kDeferredLayerTargets | (surfaces ? kDeferredSurfaceTargets : 0u));
    deferredStartLayerTargets();
    EndRender(context);
  }

  // One label a pass instance, named after its owner, when something shows them
  renderPassLabels.clear();
  if (renderPassLabelsShown) {
    renderPassLabels.reserve(instances.size());
    for (const PassInstance& instance : instances) {
      EngineComponent* owner = instance.function       ? nullptr
                               : instance.registration ? instance.registration->owner
                                                       : nullptr;
      renderPassLabels.push_back(RenderPassLabel{owner, renderPassLabelText(instance)});
    }
  }

  // The passes run; the layer's targets come off the stack
  renderer->unmarkedSurfaces = false;
  renderExecutePassInstances(instances, frame);
  fbPop();
  // The instances and the registry go; the registry forgets the hierarchy matrices.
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
  for (size_t i = 0; i < registry->passes.size(); ++i) sceneHierarchyMatrices.entries[registry->passes[i].owner] = i;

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
      LOG_ERROR("This should not happen! Problematic ID : %d UUID:%lld (%s)", c->id, (long long)c->uuid,
                c->name.c_str());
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
  // The node types that draw an object, by their names in the registry's table (the renderer
  // names no node class).
  static const std::vector<int> drawingTypes = [] {
    std::vector<int> types;
    for (const char* name : {"Primitive", "Meshrenderer", "ParticleRendererBlended", "ParticleRendererInstanced",
                             "ParticleRendererRibbon", "ParticleRendererTrails"})
      if (const ComponentTypeInfo* info = component_registry_find(name))
        types.push_back(component_registry_index(info));
    return types;
  }();
  std::vector<EngineComponent*> renderers;
  graphCollectDownstreamOfTypes(drawingTypes, outputPinId, renderers);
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

// The order renderOrderPassInstance gives, found through an index of the instances by owner and
// pass instead of scans of every instance for every dependency. The index's keys live across
// frames: a frame refills the positions of the keys its registrations use and forgets the keys
// of owners that registered nothing for a while.
class PassOrderIndex {
 public:
  // The positions in `all` of the instances in the order of the depth-first placement of every
  // instance in turn (appended to `ordered`).
  void order(std::vector<PassInstance>& all, std::vector<uint32_t>& ordered) {
    ++build_;
    for (Slot& slot : slots_) {
      slot.candidates.clear();
      slot.placed.clear();
    }
    slotOf_.resize(all.size());
    // Instances of one owner and pass mostly come in runs (a node's registrations, in order):
    // the key of the previous instance is tried before the map.
    Key last{nullptr, -1};
    uint32_t lastSlot = kNoSlot;
    for (size_t i = 0; i < all.size(); ++i) {
      slotOf_[i] = kNoSlot;
      if (!all[i].registration) continue;
      const Key key{all[i].registration->owner, all[i].pass};
      if (lastSlot == kNoSlot || !(key == last)) {
        last = key;
        lastSlot = slotFor(key, true);
      }
      slotOf_[i] = lastSlot;
      slots_[lastSlot].candidates.push_back(uint32_t(i));
    }
    sequence_.clear();
    insertions_.clear();
    all_ = &all;
    for (size_t i = 0; i < all.size(); ++i) place(uint32_t(i));
    all_ = nullptr;

    // The placed instances in order; after each, the functions inserted behind it, the latest
    // insertion first (each was inserted right behind its entry).
    std::sort(insertions_.begin(), insertions_.end(), [](const Insertion& a, const Insertion& b) {
      return a.after != b.after ? a.after < b.after : a.number > b.number;
    });
    ordered.reserve(ordered.size() + sequence_.size() + insertions_.size());
    size_t next = 0;
    for (uint32_t k = 0; k < sequence_.size(); ++k) {
      ordered.push_back(sequence_[k]);
      for (; next < insertions_.size() && insertions_[next].after == k; ++next)
        ordered.push_back(insertions_[next].instance);
    }
    forgetIdleKeys();
  }

 private:
  struct Key {
    const EngineComponent* owner;
    int pass;
    bool operator==(const Key& other) const { return owner == other.owner && pass == other.pass; }
  };
  struct KeyHash {
    // Addresses share their low bits (alignment) and the map picks buckets by the low bits: the
    // product's high bits, which every address bit reaches, are folded down.
    size_t operator()(const Key& key) const {
      const uint64_t h =
          (uint64_t(reinterpret_cast<uintptr_t>(key.owner)) * 31 + uint64_t(key.pass)) * 0x9E3779B97F4A7C15ull;
      return size_t(h ^ (h >> 29));
    }
  };
  struct Slot {
    std::vector<uint32_t> candidates;  // instances of the key, in list order
    std::vector<uint32_t> placed;      // their positions in the placed sequence, ascending
    uint64_t lastBuild = 0;            // the last build that had an instance of the key
  };
  struct Insertion {
    uint32_t after;     // position in the placed sequence
    uint32_t number;    // insertion order
    uint32_t instance;  // the function instance
  };
  static constexpr uint32_t kNoSlot = ~0u;
  // Keys unused for this many builds are dropped (several layers share the index).
  static constexpr uint64_t kIdleBuilds = 64;

  uint32_t slotFor(const Key& key, bool create) {
    auto it = keys_.find(key);
    if (it != keys_.end()) {
      if (create) slots_[it->second].lastBuild = build_;
      return it->second;
    }
    if (!create) return kNoSlot;
    uint32_t slot;
    if (!freeSlots_.empty()) {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
    } else {
      slot = uint32_t(slots_.size());
      slots_.emplace_back();
    }
    slots_[slot].lastBuild = build_;
    keys_.emplace(key, slot);
    return slot;
  }

  void append(uint32_t instance) {
    const uint32_t position = uint32_t(sequence_.size());
    sequence_.push_back(instance);
    if (slotOf_[instance] != kNoSlot) slots_[slotOf_[instance]].placed.push_back(position);
  }

  void placeDependencies(const std::vector<PassDependency>& dependencies) {
    std::vector<PassInstance>& all = *all_;
    for (const PassDependency& dependency : dependencies) {
      const uint32_t slot = slotFor({dependency.owner, dependency.pass}, false);
      if (slot == kNoSlot) continue;
      // By position: placing one candidate may place others, which are then skipped. The list
      // does not change while it is walked (slots are only added by the refill).
      const std::vector<uint32_t>& candidates = slots_[slot].candidates;
      for (size_t c = 0; c < candidates.size(); ++c)
        if (all[candidates[c]].visited == kUnvisited) place(candidates[c]);
    }
  }

  void place(uint32_t index) {
    PassInstance& x = (*all_)[index];
    if (x.visited != kUnvisited) return;
    if (x.registration && !x.function) {
      x.visited = kPlacing;
      placeDependencies(x.registration->dependencies);
      x.visited = kPlaced;
      append(index);
      return;
    }
    if (!x.function) return;
    const std::vector<PassDependency>& dependencies = x.function->dependencies;
    if (dependencies.empty()) {
      x.visited = kPlaced;
      append(index);
      return;
    }
    x.visited = kPlacing;
    placeDependencies(dependencies);
    x.visited = kPlaced;
    // Behind the entry at which as many (entry, dependency) matches as there are dependencies
    // have been seen: the n-th smallest of the dependencies' placed positions, counted with the
    // dependencies' repeats. Not inserted when there are fewer.
    const size_t n = dependencies.size();
    heads_.assign(n, 0);
    lists_.resize(n);
    for (size_t d = 0; d < n; ++d) {
      const uint32_t slot = slotFor({dependencies[d].owner, dependencies[d].pass}, false);
      lists_[d] = slot == kNoSlot ? nullptr : &slots_[slot].placed;
    }
    uint32_t position = 0;
    for (size_t taken = 0; taken < n; ++taken) {
      size_t best = n;
      for (size_t d = 0; d < n; ++d) {
        if (!lists_[d] || heads_[d] >= lists_[d]->size()) continue;
        if (best == n || (*lists_[d])[heads_[d]] < (*lists_[best])[heads_[best]]) best = d;
      }
      if (best == n) return;  // not all met this frame
      position = (*lists_[best])[heads_[best]++];
    }
    insertions_.push_back({position, uint32_t(insertions_.size()), index});
  }

  void forgetIdleKeys() {
    if (build_ % kIdleBuilds != 0) return;
    for (auto it = keys_.begin(); it != keys_.end();) {
      if (build_ - slots_[it->second].lastBuild >= kIdleBuilds) {
        Slot& slot = slots_[it->second];
        slot.candidates = {};
        slot.placed = {};
        freeSlots_.push_back(it->second);
        it = keys_.erase(it);
      } else {
        ++it;
      }
    }
  }

  tsl::robin_map<Key, uint32_t, KeyHash> keys_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  uint64_t build_ = 0;
  // Per build:
  std::vector<PassInstance>* all_ = nullptr;
  std::vector<uint32_t> slotOf_;
  std::vector<uint32_t> sequence_;
  std::vector<Insertion> insertions_;
  std::vector<size_t> heads_;
  std::vector<const std::vector<uint32_t>*> lists_;
};

PassOrderIndex& passOrderIndex() {
  static PassOrderIndex index;
  return index;
}

// The order of a project's instances, kept across frames: it depends only on what each instance
// is (a registration's owner and pass, or a function) and on the dependencies, which mostly stay
// the same from frame to frame while the instances themselves (matrices, cameras) are new. A
// build compares that shape with the previous one of the same component list and takes the
// kept order when nothing changed; else it orders again and keeps the new order.
class KeptOrder {
 public:
  // Fills `shape_` from `all` and tells whether it equals the one the kept order was made for.
  bool unchanged(const std::vector<PassInstance>& all) {
    next_.clear();
    nextDependencies_.clear();
    next_.reserve(all.size());
    for (const PassInstance& x : all) {
      Entry e;
      e.pass = int(x.pass);
      e.registration = x.registration != nullptr;
      e.function = x.function != nullptr;
      e.owner = x.registration ? x.registration->owner : nullptr;
      const std::vector<PassDependency>* dependencies = x.registration && !x.function ? &x.registration->dependencies
                                                        : x.function                  ? &x.function->dependencies
                                                                                      : nullptr;
      e.dependencies = dependencies ? uint32_t(dependencies->size()) : 0;
      if (dependencies)
        for (const PassDependency& d : *dependencies) nextDependencies_.push_back({d.owner, int(d.pass)});
      next_.push_back(e);
    }
    return valid_ && next_ == shape_ && nextDependencies_ == dependencies_;
  }
  // The kept order applied to `all`.
  void apply(const std::vector<PassInstance>& all, std::vector<PassInstance>& ordered) const {
    ordered.reserve(order_.size());
    for (uint32_t i : order_) {
      ordered.push_back(all[i]);
      ordered.back().visited = kPlaced;
    }
  }
  // Keeps `order` for the shape the last unchanged() call saw.
  void keep(std::vector<uint32_t>& order) {
    shape_.swap(next_);
    dependencies_.swap(nextDependencies_);
    order_.swap(order);
    valid_ = true;
  }
  const std::vector<uint32_t>& order() const { return order_; }

 private:
  struct Entry {
    const EngineComponent* owner = nullptr;
    int pass = 0;
    uint32_t dependencies = 0;
    bool registration = false, function = false;
    bool operator==(const Entry&) const = default;
  };
  struct Dependency {
    const EngineComponent* owner;
    int pass;
    bool operator==(const Dependency&) const = default;
  };
  bool valid_ = false;
  std::vector<Entry> shape_, next_;
  std::vector<Dependency> dependencies_, nextDependencies_;
  std::vector<uint32_t> order_;
};

// Kept orders by component list (each project's graph has its own); a handful at most.
KeptOrder& keptOrderFor(const std::vector<EngineComponent*>* components) {
  static std::map<const std::vector<EngineComponent*>*, KeptOrder> kept;
  if (kept.size() > 64 && !kept.count(components)) kept.clear();
  return kept[components];
}

uint64_t orderingsBuilt = 0;

// The unordered instances of a build, kept across frames so that thousands of instances do not
// take (and fault in) a new list every frame. A build started while another collects (from a
// component's CollectRenderPasses) uses a list of its own.
struct BuildList {
  std::vector<PassInstance> instances;
  bool inUse = false;
};
BuildList& buildList() {
  static BuildList list;
  return list;
}
}  // namespace

uint64_t renderOrderingsBuilt() { return orderingsBuilt; }

std::vector<PassInstance> renderBuildPassInstances(const std::vector<EngineComponent*>& components,
                                                   RenderRegistry* registry) {
  std::vector<PassInstance> ordered;
  if (!registry) return ordered;
  BuildList& kept = buildList();
  std::vector<PassInstance> own;
  const bool useKept = !kept.inUse;
  std::vector<PassInstance>& working = useKept ? kept.instances : own;
  working.clear();
  kept.inUse = true;

  registry->passes.insert(registry->passes.end(), registry->appendedPasses.begin(), registry->appendedPasses.end());
  // The functions without dependencies that read nothing the layer draws come first, so what they
  // make is there for every draw of the frame; then the scene player's instances; then the other
  // functions (one with dependencies, placed first, would place what it waits for ahead of the
  // player's instances).
  const auto appendFunctions = [&](bool first) {
    for (FunctionRegistration& function : registry->functions) {
      if ((function.beforeDraws && function.dependencies.empty()) != first) continue;
      PassInstance instance;
      MatrixIdentity(&instance.view);
      MatrixIdentity(&instance.projection);
      instance.function = &function;
      instance.pass = Renderer::Function;
      working.push_back(instance);
    }
  };
  appendFunctions(true);
  for (size_t i = 0; i < components.size(); ++i) components[i]->CollectRenderPasses(registry, working);
  appendFunctions(false);

  // An instance that is both a function and a draw could meet a dependency from a place the
  // index does not follow (functions are inserted, not appended): such a list takes the scans.
  const bool mixed = std::any_of(working.begin(), working.end(), [](const PassInstance& instance) {
    return instance.registration && instance.function;
  });
  if (mixed) {
    ordered.reserve(working.size());
    for (size_t i = 0; i < working.size(); ++i) renderOrderPassInstance(working[i], working, ordered);
    ++orderingsBuilt;
  } else if (useKept) {
    KeptOrder& keptOrder = keptOrderFor(&components);
    if (!keptOrder.unchanged(working)) {
      static std::vector<uint32_t> order;
      order.clear();
      passOrderIndex().order(working, order);
      keptOrder.keep(order);
      ++orderingsBuilt;
    }
    keptOrder.apply(working, ordered);
  } else {
    std::vector<uint32_t> order;
    passOrderIndex().order(working, order);
    ordered.reserve(order.size());
    for (uint32_t i : order) ordered.push_back(working[i]);
    ++orderingsBuilt;
  }
  if (useKept) kept.inUse = false;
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

bool renderMayDrawSurfaces(const PassInstance& instance) {
  if (instance.function) return instance.function->drawsSurfaces;
  const PassRegistration* r = instance.registration;
  if (!r || r->placesOnly || !r->drawsSurfaces) return false;
  // Shadow-map instances draw into the light's maps; the executor runs no other pass.
  return instance.pass == Renderer::Deferred || instance.pass == Renderer::Geometry;
}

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

void runShadowmap(const PassInstance& instance, const FrameContext& frame) {
  FrameContext face = frame;
  fbPush();
  auto* light = static_cast<Light*>(instance.camera);
  if (light && light->castsShadow) {
    RenderState state;
    state.cull = light->shadowCulling;
    pushRenderState(state);
    const uint32_t faces = std::min<uint32_t>(light->shadowFaceCount, 4);
    for (uint32_t f = 0; f < faces; ++f) {
      if (!(instance.shadowFaces & (1u << f))) continue;
      currentFramebuffer = light->shadowFramebuffers[f];
      setcurrent(currentFramebuffer);
      face.target = currentFramebuffer;
      light->view = instance.view;
      // Each face renders with its own projection (cascade or cube face); the instance carries
      // the first face's.
      light->projection = f == 0 ? instance.projection : light->cascadeProjection[f];
      instance.registration->callback(light, &instance.registration->matrix, Renderer::Shadowmap, face);
    }
    popRenderState();
  }
  fbPop();
}

void runDeferred(const PassInstance& instance, const FrameContext& frame) {
  fbPush();
  DeferredRenderer* renderer = frame.renderer;
  const bool particles = instance.registration->kind == kPassKindBlendedParticles;
  if (particles) deferredSizeParticlesTarget();
  currentFramebuffer = particles ? rendererShared.particlesFramebuffer : renderer ? renderer->fbDeep : nullptr;
  if (particles && currentFramebuffer) targetContentsDrawn(currentFramebuffer->slots[FB_SLOT_COLOR0].texture);
  setcurrent(currentFramebuffer);
  RenderState state;
  state.cull = 0;
  // G-buffer writers mark the pixels they draw (the blended particles' target is no G-buffer).
  if (!particles) state = deferredGBufferWriterState(state);
  pushRenderState(state);
  if (instance.camera) {
    instance.camera->view = instance.view;
    instance.camera->projection = instance.projection;
  }
  FrameContext drawn = frame;
  drawn.target = currentFramebuffer;
  instance.registration->callback(instance.camera, &instance.registration->matrix, Renderer::Deferred, drawn);
  popRenderState();
  fbPop();
}

// Function and Geometry callbacks draw, if at all, into the framebuffer current when they run.
FrameContext atCurrentTarget(const FrameContext& frame) {
  FrameContext here = frame;
  here.target = currentFramebuffer;
  return here;
}

void runInstance(const PassInstance& instance, const FrameContext& frame) {
  if (instance.function) {
    if (instance.function->callback) instance.function->callback(instance.camera, atCurrentTarget(frame));
    return;
  }
  if (!instance.registration) return;
  switch (instance.pass) {
    case Renderer::Shadowmap:
      if (callable(instance)) runShadowmap(instance, frame);
      break;
    case Renderer::Deferred:
      if (callable(instance)) runDeferred(instance, frame);
      break;
    case Renderer::Geometry:
      if (callable(instance)) {
        // Who puts surfaces into the partition: their placements decide when its grid is made.
        RaytracePartition* partition = frame.partition;
        const uint32_t before = partition ? partition->surfaceCount : 0;
        if (partition) partition->beginSubmitter(instance.registration->owner);
        instance.registration->callback(instance.camera, &instance.registration->matrix, Renderer::Geometry,
                                        atCurrentTarget(frame));
        if (partition) partition->endSubmitter();
        if (partition && partition->surfaceCount != before) partition->noteSubmitter(instance.registration->owner);
      }
      break;
    default:
      break;
  }
}
}  // namespace

size_t renderPassRunEnd(const std::vector<PassInstance>& ordered, size_t first) {
  if (first >= ordered.size()) return ordered.size();
  const bool function = ordered[first].function != nullptr;
  size_t end = first + 1;
  while (end < ordered.size() && (ordered[end].function != nullptr) == function &&
         (!function || ordered[end].pass == ordered[first].pass))
    ++end;
  return end;
}

std::string renderPassRunName(const std::vector<PassInstance>& ordered, size_t first, size_t end) {
  std::string name;
  uint32_t named = 0;
  static_assert(Renderer::kPassCount <= 32, "one bit a pass");
  for (size_t i = first; i < end && i < ordered.size(); ++i) {
    const uint32_t bit = 1u << int(ordered[i].pass);
    if (named & bit) continue;
    named |= bit;
    if (!name.empty()) name += '+';
    name += renderPassName(ordered[i].pass);
  }
  return name;
}

void renderExecutePassInstances(const std::vector<PassInstance>& ordered, const FrameContext& frame) {
  RenderContext context;
  BeginRender(context);
  // Timed only with a device: without one nothing would ever read the scopes back.
  const bool timed = gfxReady();
  for (size_t i = 0; i < ordered.size();) {
    const size_t end = renderPassRunEnd(ordered, i);
    GpuProfilerScope scope;
    if (timed) {
      scope.context = &context;
      GpuProfilerRegisterScope(gfxContext().profiler, context, scope, renderPassRunName(ordered, i, end).c_str(), true);
    }
    bool prepared = false;
    for (; i < end; ++i) {
      // What the run's G-buffer draws need done first, before the first of them opens the pass.
      if (!prepared && ordered[i].pass == Renderer::Deferred && !ordered[i].function) {
        prepared = true;
        for (size_t k = i; k < end; ++k) {
          const PassInstance& instance = ordered[k];
          if (instance.pass == Renderer::Deferred && !instance.function && instance.registration &&
              instance.registration->beforeDeferred)
            instance.registration->beforeDeferred();
        }
      }
      runInstance(ordered[i], frame);
    }
    GpuProfilerEnd(scope);
  }
  EndRender(context);
}
