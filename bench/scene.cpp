// Per-frame costs of the scene model: the transforms of a scene, cascade crops, and a frame of
// the debug-draw registry (every node registers, the wireframe pass collects, the frame clears).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/transform.h"

namespace {

struct Node : EngineComponent {
  CvarTreeNode tree{"node", nullptr};
  Node() : EngineComponent(0, "node") { tree.owner = this; }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
};

void BM_SceneUpdateTransforms(benchmark::State& state) {
  const int count = (int)state.range(0);
  std::vector<Object> objects(count);
  Scene scene;
  for (int i = 0; i < count; ++i) {
    objects[i].rotation = {(float)i, (float)(i * 3), (float)(i * 7)};
    objects[i].position = {(float)i, 0, 0};
    scene.objects.push_back(&objects[i]);
  }
  Camera camera;
  camera.aspect = 1.5f;
  scene.cameras.push_back(&camera);
  for (auto _ : state) {
    sceneUpdateTransforms(&scene);
    benchmark::DoNotOptimize(objects.back().world);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SceneUpdateTransforms)->Arg(100)->Arg(10000);

void BM_ShadowCascades(benchmark::State& state) {
  Light light;
  light.fov = 0;
  light.orthoWidth = light.orthoHeight = 200;
  light.rotation = {60, 30, 0};
  Camera camera;
  camera.aspect = 16.0f / 9.0f;
  camera.rotation = {-10, 45, 0};
  Scene scene;
  scene.cameras.push_back(&camera);
  scene.lights.push_back(&light);
  sceneUpdateTransforms(&scene);
  Matrix crop;
  float far = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) entComputeShadowCascade(&light, &camera, i, 4, &crop, &far);
    benchmark::DoNotOptimize(crop);
  }
}
BENCHMARK(BM_ShadowCascades);

// A frame of the debug-draw registry: every node of the project registers, the wireframe pass
// collects, the frame clears.
struct DebugDrawScene {
  Project project{"bench"};
  std::vector<Node> nodes;
  Project* previous = currentProject;
  Matrix m;
  const float bounds[6] = {-1, -1, -1, 1, 1, 1};
  explicit DebugDrawScene(int count) : nodes(count) {
    for (Node& n : nodes) project.components->push_back(&n);
    projectMakeCurrent(&project);
    MatrixIdentity(&m);
  }
  void registerAll() {
    for (Node& n : nodes) debugDrawRegister(&n, nullptr, m, m, bounds, 0);
  }
  ~DebugDrawScene() {
    debugDrawClear();
    projectMakeCurrent(previous);
    delete project.resources;
    delete project.components;
  }
};

void BM_DebugDrawFrame(benchmark::State& state) {
  DebugDrawScene scene((int)state.range(0));
  std::vector<DebugDrawItem> items;
  for (auto _ : state) {
    scene.registerAll();
    debugDrawCollect(items);
    debugDrawClear();
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DebugDrawFrame)->Arg(1000)->Arg(10000);

// The reference: the same frame whose collection copies every entry of the current project
// without finding its node (the floor of any collection).
void BM_DebugDrawReferenceFrame(benchmark::State& state) {
  DebugDrawScene scene((int)state.range(0));
  std::vector<DebugDrawItem> items;
  for (auto _ : state) {
    scene.registerAll();
    items.clear();
    items.reserve(debugDrawRegistry.size());
    for (const auto& [id, entry] : debugDrawRegistry) {
      if (entry.project != currentProject) continue;
      DebugDrawItem item;
      item.value = entry.value;
      item.firstMatrix = entry.firstMatrix;
      item.placement = entry.placement;
      for (int i = 0; i < 6; ++i) item.bounds[i] = entry.bounds[i];
      item.shape = entry.shape;
      item.selected = entry.selected;
      items.push_back(item);
    }
    debugDrawClear();
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DebugDrawReferenceFrame)->Arg(1000)->Arg(10000);

}  // namespace
