// The frame driver's CPU cost for one layer: 200 components push 1,000 registrations and 100
// functions; a stand-in scene player makes a Geometry and a Deferred instance of every
// registration. Measured: building, ordering and labelling the instances (per registration),
// the whole deferredRenderBegin without a device, and beside them the reference of one
// processing pass over the same components that pushes the same registrations.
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

constexpr int kComponents = 200;
constexpr int kRegistrationsEach = 5;
constexpr int kFunctions = 100;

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
  void Process(RenderRegistry* registry, const Timestep*) override {
    Matrix local;
    MatrixIdentity(&local);
    local[3] = float(index);
    for (int r = 0; r < kRegistrationsEach; ++r) {
      PassRegistration registration([](Camera*, Matrix const* m, Renderer::Pass, Timestep) { benchmark::DoNotOptimize(m); },
                                    this, local);
      // Every tenth waits for the previous component's geometry.
      if (r == 0 && index % 10 == 9) registration.dependencies.push_back({previous, Renderer::Geometry});
      registry->passes.push_back(registration);
    }
    if (index % 2 == 0) {
      FunctionRegistration function;
      function.callback = [](Camera* c, Timestep) { benchmark::DoNotOptimize(c); };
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
  Scene() {
    consoleLogging = false;
    log_reset("/tmp/drevlin_bench_frame_driver_log.txt");
    projectMakeCurrent(&project);
    EngineComponent* previous = nullptr;
    for (int i = 0; i < kComponents; ++i) {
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
    const Timestep ts{};
    for (EngineComponent* c : *project.components) c->Process(&registry, &ts);
  }
};

void setPerRegistration(benchmark::State& state) {
  state.counters["per_registration"] = benchmark::Counter(double(kComponents * kRegistrationsEach),
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

// Building (CollectRenderPasses, Function instances), ordering and the labels of one layer.
void BM_BuildOrderLabel(benchmark::State& state) {
  Scene scene;
  RenderRegistry registry;
  scene.fill(registry);
  renderResolveSceneHierarchy(&registry);
  size_t instances = 0;
  for (auto _ : state) {
    std::vector<PassInstance> ordered = renderBuildPassInstances(*scene.project.components, &registry);
    renderPassLabels.clear();
    for (const PassInstance& instance : ordered) renderPassLabels.push_back({nullptr, renderPassLabelText(instance)});
    instances = ordered.size();
    benchmark::DoNotOptimize(renderPassLabels.data());
  }
  state.counters["instances"] = double(instances);
  state.counters["functions"] = double(registry.functions.size());
  setPerRegistration(state);
}
BENCHMARK(BM_BuildOrderLabel)->Unit(benchmark::kMicrosecond);

// The whole layer without a device: processing, hierarchy, building, ordering, labels and the
// executor's calls.
void BM_DeferredRenderBeginNoDevice(benchmark::State& state) {
  Scene scene;
  float t = 0;
  for (auto _ : state) deferredRenderBegin(Timestep{t += 0.01f, 0.01f, 0});
  setPerRegistration(state);
}
BENCHMARK(BM_DeferredRenderBeginNoDevice)->Unit(benchmark::kMicrosecond);

// Reference: one processing pass over the same components, pushing the same registrations.
void BM_ProcessingPassReference(benchmark::State& state) {
  Scene scene;
  int pass = 1 << 20;
  for (auto _ : state) {
    RenderRegistry registry;
    process_engine_components(&registry, nullptr, ++pass);
    benchmark::DoNotOptimize(registry.passes.data());
  }
  setPerRegistration(state);
}
BENCHMARK(BM_ProcessingPassReference)->Unit(benchmark::kMicrosecond);

}  // namespace
