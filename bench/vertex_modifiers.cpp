// A 256 x 256 plane (66,049 vertices, one mesh renderer, "flat" emissive material) at 320 x 180
// on lavapipe with vertex modifiers linked to its "vm" input, beside the same plane unmodified,
// in the same run: the GPU time of the frame (submit and wait; on lavapipe the wait is the GPU's
// work) and the engine's CPU time for it. A stand-in scene player schedules a Geometry and a
// Deferred instance of every registration (the spatial modifiers' callbacks among them) after
// uploading the material table. The modifiers linked are the rows of kModifiers, in order: add a
// row to add a class. Counters: gpu_ms, cpu_ms. Run from the repository root.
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
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/material.h"
#include "engine/scene/mesh_gen.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader_compile.h"
#include "fx/modifiers/vertexmodifiercolorizefx.h"
#include "fx/modifiers/vertexmodifiergerstnerwavesfx.h"
#include "fx/modifiers/vertexmodifiernoisefx.h"
#include "fx/modifiers/vertexmodifiertwistfx.h"
#include "fx/scene/meshrendererfx.h"
#include "gpu_setup.h"
#include "stand_in_player.h"
#include "system/vulkan/VulkanDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

// The modifiers linked to the plane, in link order, each with the settings it is measured with.
struct ModifierRow {
  const char* label;
  ComponentCreateFn create;
  void (*configure)(ModifierNode*);
};
const ModifierRow kModifiers[] = {
    {"noise", &vertexmodifiernoisefx::Create,
     [](ModifierNode* n) {
       auto* noise = static_cast<vertexmodifiernoisefx*>(n);
       for (int k = 0; k < 3; ++k) {
         noise->radius.value[k] = 4.0f;
         noise->strength.value[k] = 0.1f;
       }
     }},
    {"twist", &vertexmodifiertwistfx::Create,
     [](ModifierNode* n) {
       auto* twist = static_cast<vertexmodifiertwistfx*>(n);
       twist->angle.value[0] = 10.0f;
       for (int k = 0; k < 3; ++k) twist->radius.value[k] = 4.0f;
     }},
    {"gerstner waves", &vertexmodifiergerstnerwavesfx::Create,
     [](ModifierNode* n) {
       auto* waves = static_cast<vertexmodifiergerstnerwavesfx*>(n);
       waves->waveLength.value[0] = 1.5f;  // the default four octaves
     }},
    {"colorize", &vertexmodifiercolorizefx::Create,
     [](ModifierNode* n) {
       auto* tint = static_cast<vertexmodifiercolorizefx*>(n);
       tint->color.value[1] = tint->color.value[2] = 0.5f;
     }},
};

bool setup() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  log_reset("/tmp/drevlin_bench_vertex_modifiers_log.txt");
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

// The plane in front of the camera, with the modifiers of kModifiers linked when `modified`.
struct Scene {
  Project project{"bench vertex modifiers"};
  ObjectResource* plane = nullptr;
  explicit Scene(bool modified) {
    projectMakeCurrent(&project);
    plane = new ObjectResource("plane");
    plane->object = entCreateObjectFromGeometry(meshGenPlane(4.0f, 256, false, 0));
    resInsert(currentResources, plane);
    auto* player = new StandInPlayer;
    Camera& camera = player->camera;
    camera.fov = 60.0f;
    camera.aspect = 320.0f / 180.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.position = Vector(0, 0, -5);
    entSetupTransformation(&camera);
    entRigidInverse(camera.world, &camera.view);
    project.components->push_back(player);
    auto* node = new meshrendererfx("plane renderer");
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    node->objectName.text = "plane";
    node->VariableChanged(&node->objectName);
    project.components->push_back(node);
    player->childPin->links.push_back(node->entityPin->id);
    if (modified)
      for (const ModifierRow& row : kModifiers) {
        auto* m = static_cast<ModifierNode*>(row.create(row.label));
        row.configure(m);
        project.components->push_back(m);
        node->vmPin->links.push_back(m->output->id);
      }
    node->VariablesLoaded();  // splices the linked modifiers on its next frame
  }
  ~Scene() {
    for (EngineComponent* c : *project.components) delete c;
    project.components->clear();
    project.resources->resources.clear();
    delete plane;
    projectMakeCurrent(nullptr);
  }
};

double frame(float t, double* cpu, double* gpu) {
  RenderContext root;
  BeginRender(root);
  const auto start = Clock::now();
  deferredRenderBegin(Timestep{t, 0.016f, 0});
  const auto recorded = Clock::now();
  EndRenderFlush(root);
  const auto finished = Clock::now();
  gfxAdvanceFrame();
  if (cpu) *cpu += std::chrono::duration<double>(recorded - start).count();
  if (gpu) *gpu += std::chrono::duration<double>(finished - recorded).count();
  return std::chrono::duration<double>(finished - start).count();
}

// Argument 0: the plane alone (the reference); 1: with every row of kModifiers linked.
void BM_PlaneWithVertexModifiers(benchmark::State& state) {
  if (!setup()) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  Scene scene(state.range(0) != 0);
  float t = 0;
  for (int i = 0; i < 3; ++i) frame(t += 0.016f, nullptr, nullptr);  // programs built outside the timing
  double cpu = 0, gpu = 0;
  for (auto _ : state) state.SetIterationTime(frame(t += 0.016f, &cpu, &gpu));
  const double n = double(state.iterations());
  state.counters["gpu_ms"] = gpu / n * 1e3;
  state.counters["cpu_ms"] = cpu / n * 1e3;
  std::string label = "unmodified";
  if (state.range(0)) {
    label.clear();
    for (const ModifierRow& row : kModifiers) label += (label.empty() ? "" : ", ") + std::string(row.label);
  }
  state.SetLabel(label);
}
BENCHMARK(BM_PlaneWithVertexModifiers)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
