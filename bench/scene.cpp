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

void BM_DebugDrawFrame(benchmark::State& state) {
  const int count = (int)state.range(0);
  Project project("bench");
  std::vector<Node> nodes(count);
  for (Node& n : nodes) project.components->push_back(&n);
  Project* previous = currentProject;
  projectMakeCurrent(&project);
  Matrix m;
  MatrixIdentity(&m);
  const float bounds[6] = {-1, -1, -1, 1, 1, 1};
  std::vector<DebugDrawItem> items;
  for (auto _ : state) {
    for (Node& n : nodes) debugDrawRegister(&n, nullptr, m, m, bounds, 0);
    debugDrawCollect(items);
    debugDrawClear();
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  projectMakeCurrent(previous);
  delete project.resources;
  delete project.components;
}
// Collection looks each entry's node up in the project's list, so its cost grows with both.
BENCHMARK(BM_DebugDrawFrame)->Arg(50)->Arg(500);

}  // namespace
