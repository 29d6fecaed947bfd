// A frame of 100 and of 1,000 mesh renderers (one cube each, "flat", on a grid) at 320 x 180 on
// lavapipe: the CPU time of the engine's own work for the frame (graph processing, building,
// ordering and labelling the pass instances, recording every pass: the frame driver's
// deferredRenderBegin) beside the GPU time of the same frame (submit and wait; on lavapipe the
// wait is the GPU's work). A stand-in scene player schedules a Geometry and a Deferred instance
// of every registration after uploading the material table. Reference in the same run: the same
// cubes drawn by hand, one DrawIndexed each with the same program and bindings in one context,
// recorded (CPU) and submitted (GPU). Counters: cpu_ms, gpu_ms, engine_share = cpu / (cpu +
// gpu), cpu_us_per_node. Run from the repository root.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader_compile.h"
#include "fx/scene/meshrenderer_meshes.h"
#include "fx/scene/meshrendererfx.h"
#include "gpu_setup.h"
#include "stand_in_player.h"
#include "system/vulkan/VulkanDevice.h"

namespace {

using Clock = std::chrono::steady_clock;


struct Setup {
  DeferredRenderer* renderer = nullptr;
  ObjectResource* cube = nullptr;
  bool ok = false;
};

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  log_reset("/tmp/drevlin_bench_meshrenderer_log.txt");
  if (!benchGpuUp("assets/shaders/materials/0texture.vsh")) return s;
  referenceWidth = 320;
  referenceHeight = 180;
  deferredCreateGlobalTargets();
  rendererProgramsPrewarm();
  initBuiltinMaterials();
  s.renderer = deferredCreateTargets();
  currentDeferredRenderer = s.renderer;
  s.ok = findRootMaterial("flat") != nullptr;
  return s;
}

// A project of `count` mesh renderers sharing one cube, on a grid in front of the camera.
struct Scene {
  Project project{"bench meshrenderer"};
  StandInPlayer* player = nullptr;
  std::vector<meshrendererfx*> nodes;
  Scene(Setup& s, int count) {
    projectMakeCurrent(&project);
    if (!s.cube) {
      s.cube = new ObjectResource("cube");
      s.cube->object = entCreateObjectFromGeometry(testmesh::cube(0.8f));
    }
    resInsert(currentResources, s.cube);
    player = new StandInPlayer;
    Camera& camera = player->camera;
    camera.fov = 60.0f;
    camera.aspect = 320.0f / 180.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 200.0f;
    camera.position = Vector(0, 0, -60);
    entSetupTransformation(&camera);
    entRigidInverse(camera.world, &camera.view);
    project.components->push_back(player);
    const int side = count <= 100 ? 10 : 40;
    for (int i = 0; i < count; ++i) {
      auto* node = new meshrendererfx("cube" + std::to_string(i));
      node->AddChildInputPin();
      node->AddEntityOutputPin();
      node->objectName.text = "cube";
      node->VariableChanged(&node->objectName);
      node->position.value[0] = float(i % side - side / 2) * 1.5f;
      node->position.value[1] = float((i / side) % side - side / 2) * 1.5f;
      node->position.value[2] = float(i / (side * side)) * 2.0f;
      project.components->push_back(node);
      player->childPin->links.push_back(node->entityPin->id);
      nodes.push_back(node);
    }
  }
  ~Scene() {
    for (EngineComponent* c : *project.components) delete c;
    project.components->clear();
    project.resources->resources.clear();
    projectMakeCurrent(nullptr);
  }
};

void report(benchmark::State& state, double cpu, double gpu, int nodes) {
  const double n = double(state.iterations());
  state.counters["cpu_ms"] = cpu / n * 1e3;
  state.counters["gpu_ms"] = gpu / n * 1e3;
  state.counters["engine_share"] = cpu / (cpu + gpu);
  state.counters["cpu_us_per_node"] = cpu / n / nodes * 1e6;
}

void BM_MeshRendererFrame(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  const int count = int(state.range(0));
  Scene scene(s, count);
  float t = 0;
  auto frame = [&](double* cpu, double* gpu) {
    RenderContext root;
    BeginRender(root);
    const auto start = Clock::now();
    deferredRenderBegin(Timestep{t += 0.016f, 0.016f, 0});
    const auto recorded = Clock::now();
    EndRenderFlush(root);
    const auto finished = Clock::now();
    gfxAdvanceFrame();
    if (cpu) *cpu += std::chrono::duration<double>(recorded - start).count();
    if (gpu) *gpu += std::chrono::duration<double>(finished - recorded).count();
    return std::chrono::duration<double>(finished - start).count();
  };
  frame(nullptr, nullptr);  // programs and pipelines are built outside the timed frames
  double cpu = 0, gpu = 0;
  for (auto _ : state) state.SetIterationTime(frame(&cpu, &gpu));
  report(state, cpu, gpu, count);
}
BENCHMARK(BM_MeshRendererFrame)->Arg(100)->Arg(1000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reference: the same cubes drawn by hand with the nodes' program and bindings, one DrawIndexed
// each, in one context.
void BM_HandDrawnCubesReference(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  const int count = int(state.range(0));
  Scene scene(s, count);
  // One engine frame makes the slot materials' programs and the geometry's buffers.
  {
    RenderContext root;
    BeginRender(root);
    deferredRenderBegin(Timestep{0.016f, 0.016f, 0});
    EndRenderFlush(root);
    gfxAdvanceFrame();
  }
  Material* material = scene.nodes.front()->slots[0].material;
  Geometry* g = s.cube->object->geometry;
  static uint8_t transform[528];
  static int32_t base[9] = {0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000, 0, 0, 0, 0, 0};
  double cpu = 0, gpu = 0;
  for (auto _ : state) {
    RenderContext root;
    BeginRender(root);
    const auto start = Clock::now();
    materialTableBeginFrame();
    deferredUpdateMaterialTable();
    for (int i = 0; i < count; ++i) {
      RenderContext context;
      if (!BeginRenderGfx(context, material, MaterialPassDeferred, s.renderer->fbDeep, currentRenderState())) break;
      ResourceSet set = bindSceneMaterialsAndLights();
      bindGeometryAttributes(g, &set);
      instancingBindDefaultBuffers(&set, "");
      const float pair[2] = {0, 0};
      bindGlobalVariables(&set, pair);
      transform[0] = uint8_t(i);  // a different block per draw, as the nodes have
      set["TransformParamsBuffer"] = BufferBinding::constants(transform, sizeof transform);
      set["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(base, sizeof base);
      BindMaterialTextures(context, materialTextureEntries());
      BindBuffers(context, set);
      DrawIndexed(context, g->surfaces[0]->indexBuffer, g->surfaces[0]->triangleCount * 3, 1);
      EndRender(context);
    }
    const auto recorded = Clock::now();
    EndRenderFlush(root);
    const auto finished = Clock::now();
    gfxAdvanceFrame();
    cpu += std::chrono::duration<double>(recorded - start).count();
    gpu += std::chrono::duration<double>(finished - recorded).count();
    state.SetIterationTime(std::chrono::duration<double>(finished - start).count());
  }
  report(state, cpu, gpu, count);
}
BENCHMARK(BM_HandDrawnCubesReference)->Arg(100)->Arg(1000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
