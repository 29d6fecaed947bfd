// A frame of 1 and of 100 primitive nodes (an icosphere of 4 subdivisions each, "flat", on a grid)
// at 320 x 180 on lavapipe, beside a frame of as many mesh renderers drawing the same geometry (a
// clone of the primitive's mesh as an object resource), measured the same way in the same run:
// the CPU time of the frame driver's deferredRenderBegin (graph processing, the draw callbacks'
// recording) and the GPU time (submit and wait). A stand-in scene player, parent of every node
// through its "child" input, schedules a Geometry and a Deferred instance of every registration
// after uploading the material table. Counters: cpu_ms, gpu_ms, cpu_us_per_node. Run from the
// repository root.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader_compile.h"
#include "fx/geometry/primitivefx.h"
#include "fx/scene/meshrendererfx.h"
#include "gpu_setup.h"
#include "stand_in_player.h"
#include "system/vulkan/VulkanDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

// Schedules Geometry and Deferred of every registration for its camera; the parent of the nodes
// linked to its "child" input.

bool ready() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  log_reset("/tmp/drevlin_bench_primitive_log.txt");
  if (!benchGpuUp("assets/shaders/materials/0texture.vsh")) return false;
  referenceWidth = 320;
  referenceHeight = 180;
  deferredCreateGlobalTargets();
  rendererProgramsPrewarm();
  initBuiltinMaterials();
  currentDeferredRenderer = deferredCreateTargets();
  ok = findRootMaterial("flat") != nullptr;
  return ok;
}

// `count` primitives, or as many mesh renderers of the same mesh, on a grid before the camera.
struct Scene {
  Project project{"bench primitive"};
  StandInPlayer* player = nullptr;
  ObjectResource* mesh = nullptr;
  Scene(int count, bool primitives) {
    projectMakeCurrent(&project);
    player = new StandInPlayer;
    Camera& camera = player->camera;
    camera.fov = 60.0f;
    camera.aspect = 320.0f / 180.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 200.0f;
    camera.position = Vector(0, 0, -30);
    entSetupTransformation(&camera);
    entRigidInverse(camera.world, &camera.view);
    project.components->push_back(player);
    for (int i = 0; i < count; ++i) {
      EngineComponent* node = nullptr;
      Cvar* position = nullptr;
      auto* p = static_cast<primitivefx*>(primitivefx::Create("sphere" + std::to_string(i)));
      p->type.value[0] = primitivefx::IcoSphere;
      p->subdivisions1.value[0] = 4;
      p->radius1.value[0] = 0.3f;
      p->VariablesLoaded();
      if (primitives) {
        node = p;
        position = &p->position;
      } else {
        if (!mesh) {
          mesh = new ObjectResource("sphere");
          mesh->object = entCreateObjectFromGeometry(GeometryClone(p->object->geometry));
          resInsert(currentResources, mesh);
        }
        delete p;
        auto* m = new meshrendererfx("sphere" + std::to_string(i));
        m->objectName.text = "sphere";
        m->VariableChanged(&m->objectName);
        node = m;
        position = &m->position;
      }
      node->AddChildInputPin();
      node->AddEntityOutputPin();
      position->value[0] = float(i % 10 - 5) * 1.5f;
      position->value[1] = float(i / 10 - 5) * 1.5f;
      project.components->push_back(node);
      player->childPin->links.push_back(node->entityPin->id);
    }
  }
  ~Scene() {
    for (EngineComponent* c : *project.components) delete c;
    project.components->clear();
    project.resources->resources.clear();
    if (mesh) {
      GeometryDestroy(mesh->object->geometry);
      delete mesh->object;
      delete mesh;
    }
    projectMakeCurrent(nullptr);
  }
};

void run(benchmark::State& state, bool primitives) {
  if (!ready()) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  const int count = int(state.range(0));
  Scene scene(count, primitives);
  float t = 0;
  double cpu = 0, gpu = 0;
  auto frame = [&](bool timed) {
    RenderContext root;
    BeginRender(root);
    const auto start = Clock::now();
    deferredRenderBegin(Timestep{t += 0.016f, 0.016f, 0});
    const auto recorded = Clock::now();
    EndRenderFlush(root);
    const auto finished = Clock::now();
    gfxAdvanceFrame();
    if (timed) {
      cpu += std::chrono::duration<double>(recorded - start).count();
      gpu += std::chrono::duration<double>(finished - recorded).count();
    }
    return std::chrono::duration<double>(finished - start).count();
  };
  frame(false);  // programs, pipelines and buffers are made outside the timed frames
  frame(false);
  for (auto _ : state) state.SetIterationTime(frame(true));
  const double n = double(state.iterations());
  state.counters["cpu_ms"] = cpu / n * 1e3;
  state.counters["gpu_ms"] = gpu / n * 1e3;
  state.counters["cpu_us_per_node"] = cpu / n / count * 1e6;
}

void BM_PrimitiveFrame(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_PrimitiveFrame)->Arg(1)->Arg(100)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reference: mesh renderers drawing the same geometry, the same way.
void BM_MeshRendererSameGeometryReference(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_MeshRendererSameGeometryReference)
    ->Arg(1)
    ->Arg(100)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
