// The frame driver's CPU cost for one layer: components push 5 registrations each (400 and 4,000
// components: 2,000 and 20,000 registrations) and every second one a function; a stand-in scene
// player makes a Geometry and a Deferred instance of every registration. Every tenth
// registration and every fourth function wait for the previous component's geometry.
// Measured at both sizes, in the same run:
// - BM_OrderByScans: the instances built and placed one by one with renderOrderPassInstance,
//   which scans every instance for every dependency, and a label made for each (what every
//   frame did before the index);
// - BM_BuildOrder: renderBuildPassInstances as the frame driver runs it, frame after frame with
//   the same registrations (the kept order), without labels, as when nothing shows them;
// - BM_BuildOrderChanging: the same with one dependency changing every frame, so that every
//   frame orders again through the index by owner and pass (what every frame did before the
//   order was kept);
// - BM_BuildOrderLabel: the same with the labels, as when the editor's list shows them;
// - BM_DeferredRenderBeginNoDevice: the whole layer without a device;
// - BM_ProcessingPassReference: one processing pass over the same components pushing the same
//   registrations, the reference.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"

namespace {

constexpr int kRegistrationsEach = 5;

class Node : public EngineComponent {
 public:
  Node(const std::string& name, int index) : EngineComponent(1, name), index(index) {
    tree = new CvarTreeNode(name, nullptr);
    tree->owner = this;
  }
  ~Node() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return false; }
  void Process(RenderRegistry* registry, const FrameContext*) override {
    Matrix local;
    MatrixIdentity(&local);
    local[3] = float(index);
    for (int r = 0; r < kRegistrationsEach; ++r) {
      PassRegistration registration(
          [](Camera*, Matrix const* m, Renderer::Pass, const FrameContext&) { benchmark::DoNotOptimize(m); }, this,
          local);
      // Every tenth waits for the previous component's geometry.
      if (r == 0 && index % 10 == 9) registration.dependencies.push_back({previous, Renderer::Geometry});
      registry->passes.push_back(registration);
    }
    if (index % 2 == 0) {
      FunctionRegistration function;
      function.callback = [](Camera* c, const FrameContext&) { benchmark::DoNotOptimize(c); };
      function.owner = this;
      if (index % 4 == 0) function.dependencies.push_back({previous, Renderer::Geometry});
      registry->functions.push_back(function);
    }
  }
  CvarTreeNode* tree;
  int index;
  EngineComponent* previous = nullptr;
};

// The scene player's shape: a Geometry instance of every registration, then a Deferred one.
class Player : public EngineComponent {
 public:
  Player() : EngineComponent(46, "player") {
    tree = new CvarTreeNode("player", nullptr);
    tree->owner = this;
  }
  ~Player() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void CollectRenderPasses(RenderRegistry* registry, std::vector<PassInstance>& passes) override {
    for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred}) {
      for (PassRegistration& r : registry->passes) {
        PassInstance instance;
        instance.registration = &r;
        instance.camera = &camera;
        instance.pass = pass;
        passes.push_back(instance);
      }
    }
  }
  CvarTreeNode* tree;
  Camera camera;
};

struct Scene {
  Project project{"bench"};
  DeferredRenderer renderer;
  explicit Scene(int components) {
    consoleLogging = false;
    log_reset("/tmp/drevlin_bench_frame_driver_log.txt");
    projectMakeCurrent(&project);
    EngineComponent* previous = nullptr;
    for (int i = 0; i < components; ++i) {
      auto* node = new Node("node" + std::to_string(i), i);
      node->previous = previous ? previous : node;
      previous = node;
      project.components->push_back(node);
    }
    project.components->push_back(new Player);
    renderer.fbDeep = fbCreate("deferred_deep");
    renderer.fbDeepShadow = fbCreate("deferred_deep_shadow");
    currentDeferredRenderer = &renderer;
  }
  ~Scene() {
    currentDeferredRenderer = nullptr;
    for (EngineComponent* c : *project.components) delete c;
    project.components->clear();
    delete renderer.fbDeep;
    delete renderer.fbDeepShadow;
    projectMakeCurrent(nullptr);
    log_reset();
  }
  void fill(RenderRegistry& registry) {
    const FrameContext ts{};
    for (EngineComponent* c : *project.components) c->Process(&registry, &ts);
  }
};

void setPerRegistration(benchmark::State& state) {
  state.counters["per_registration"] =
      benchmark::Counter(double(state.range(0) * kRegistrationsEach),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 400 and 4,000 components: 2,000 and 20,000 registrations.
void sizes(benchmark::internal::Benchmark* b) { b->Arg(400)->Arg(4000)->Unit(benchmark::kMicrosecond); }

void makeLabels(const std::vector<PassInstance>& ordered) {
  renderPassLabels.clear();
  for (const PassInstance& instance : ordered) renderPassLabels.push_back({nullptr, renderPassLabelText(instance)});
  benchmark::DoNotOptimize(renderPassLabels.data());
}

// Before the index: the instances placed one by one, each dependency found by scanning every
// instance, and the labels made every frame.
void BM_OrderByScans(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  RenderRegistry registry;
  scene.fill(registry);
  renderResolveSceneHierarchy(&registry);
  size_t instances = 0;
  for (auto _ : state) {
    std::vector<PassInstance> working, ordered;
    working.reserve(1024);
    ordered.reserve(1024);
    for (EngineComponent* c : *scene.project.components) c->CollectRenderPasses(&registry, working);
    for (FunctionRegistration& function : registry.functions) {
      PassInstance instance;
      MatrixIdentity(&instance.view);
      MatrixIdentity(&instance.projection);
      instance.function = &function;
      instance.pass = Renderer::Function;
      working.push_back(instance);
    }
    ordered.reserve(working.size());
    for (PassInstance& instance : working) renderOrderPassInstance(instance, working, ordered);
    makeLabels(ordered);
    instances = ordered.size();
  }
  state.counters["instances"] = double(instances);
  setPerRegistration(state);
}
BENCHMARK(BM_OrderByScans)->Apply(sizes);

// Building (CollectRenderPasses, Function instances) and ordering through the index.
void BM_BuildOrder(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  RenderRegistry registry;
  scene.fill(registry);
  renderResolveSceneHierarchy(&registry);
  size_t instances = 0;
  for (auto _ : state) {
    std::vector<PassInstance> ordered = renderBuildPassInstances(*scene.project.components, &registry);
    instances = ordered.size();
    benchmark::DoNotOptimize(ordered.data());
  }
  state.counters["instances"] = double(instances);
  setPerRegistration(state);
}
BENCHMARK(BM_BuildOrder)->Apply(sizes);

// Ordering again every frame: one function's dependency alternates between two passes.
void BM_BuildOrderChanging(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  RenderRegistry registry;
  scene.fill(registry);
  renderResolveSceneHierarchy(&registry);
  FunctionRegistration* changing = nullptr;
  for (FunctionRegistration& function : registry.functions)
    if (!function.dependencies.empty()) changing = &function;
  size_t instances = 0;
  bool flip = false;
  for (auto _ : state) {
    if (changing) changing->dependencies[0].pass = (flip = !flip) ? Renderer::Deferred : Renderer::Geometry;
    std::vector<PassInstance> ordered = renderBuildPassInstances(*scene.project.components, &registry);
    instances = ordered.size();
    benchmark::DoNotOptimize(ordered.data());
  }
  state.counters["instances"] = double(instances);
  setPerRegistration(state);
}
BENCHMARK(BM_BuildOrderChanging)->Apply(sizes);

// The same with the labels.
void BM_BuildOrderLabel(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  RenderRegistry registry;
  scene.fill(registry);
  renderResolveSceneHierarchy(&registry);
  for (auto _ : state) makeLabels(renderBuildPassInstances(*scene.project.components, &registry));
  setPerRegistration(state);
}
BENCHMARK(BM_BuildOrderLabel)->Apply(sizes);

// The whole layer without a device: processing, hierarchy, building, ordering and the
// executor's calls (no labels: nothing shows them).
void BM_DeferredRenderBeginNoDevice(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  float t = 0;
  for (auto _ : state) deferredRenderBegin(Timestep{t += 0.01f, 0.01f, 0});
  setPerRegistration(state);
}
BENCHMARK(BM_DeferredRenderBeginNoDevice)->Apply(sizes);

// Reference: one processing pass over the same components, pushing the same registrations.
void BM_ProcessingPassReference(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  int pass = 1 << 20;
  for (auto _ : state) {
    RenderRegistry registry;
    process_engine_components(&registry, nullptr, ++pass);
    benchmark::DoNotOptimize(registry.passes.data());
  }
  setPerRegistration(state);
}
BENCHMARK(BM_ProcessingPassReference)->Apply(sizes);

}  // namespace
