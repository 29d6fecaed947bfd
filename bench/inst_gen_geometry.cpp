// GPU time of the geometry instancing node placing 1,000,000 instances on a height field of 1,000
// and 10,000 triangles submitted to a ray-trace partition (the node's generation without the
// source lookup: reserve, reset, one dispatch of "shaders/instancing/geometry_instancing.comp"),
// on whatever device runs it (lavapipe here). Beside it, as the reference measured in the same
// run: a plain compute pass of the same 64 invocations per group writing the same bytes (48 + 8 +
// 4 + 4 per instance into the same four buffers) with no placement work.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/instancing.h"
#include "fx/instancing/instancinggeometryfx.h"
#include "rt_bench_scene.h"

namespace {

constexpr uint32_t kInstances = 1000000;

// The reference: every invocation writes its instance's four records, nothing else.
const char* const kPlainWrites = R"(#version 460
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
struct Record { vec4 m0; vec4 m1; vec4 m2; };
layout(std430) writeonly buffer InstanceTransformBuffer { Record transforms[]; };
layout(std430) writeonly buffer InstanceColorBuffer { uvec2 colors[]; };
layout(std430) writeonly buffer InstanceHashBuffer { uint hashes[]; };
layout(std430) writeonly buffer InstanceFlipbookCardBuffer { uint cards[]; };
layout(std140) uniform ProcessInstanceModifiersParamsBuffer { uint instance_count; } process_params;
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= process_params.instance_count) return;
  float f = float(i);
  transforms[i] = Record(vec4(1.0, 0.0, 0.0, f), vec4(0.0, 1.0, 0.0, 0.0), vec4(0.0, 0.0, 1.0, f));
  colors[i] = uvec2(0x3C003C00u);
  hashes[i] = i * 747796405u;
  cards[i] = 0u;
}
)";

RtBenchScene* benchPartition = nullptr;
RaytracePartition* benchFramePartition() { return benchPartition ? benchPartition->partition : nullptr; }

// The node over the scene's partition (surface 0), made once per scene size.
instancinggeometryfx* nodeFor(RtBenchScene& scene) {
  static std::map<int, std::unique_ptr<instancinggeometryfx>> nodes;
  std::unique_ptr<instancinggeometryfx>& node = nodes[scene.triangles];
  if (!node) {
    node.reset(static_cast<instancinggeometryfx*>(instancinggeometryfx::Create("bench scatter")));
    node->replicas.value[0] = float(kInstances);
  }
  benchPartition = &scene;
  rendererHooksInstall({&benchFramePartition});
  return node.get();
}

void report(benchmark::State& state, double seconds) {
  state.counters["instances"] = double(kInstances);
  state.counters["ns_per_instance"] = seconds * 1e9 / (double(state.iterations()) * double(kInstances));
}

void BM_GeometryInstancingMillion(benchmark::State& state) {
  RtBenchScene& scene = rtBenchScene(int(state.range(0)));
  if (!scene.ready) {
    state.SkipWithError("the partition programs did not build");
    return;
  }
  instancinggeometryfx* node = nodeFor(scene);
  bool placed = true;
  const auto generate = [&] {
    node->buffers->Reserve(kInstances);
    node->buffers->SetParams(kInstances, 0);
    node->StepModifierText();
    placed = node->Place(scene.partition, {0}) && placed;
  };
  rtBenchGpuSeconds(generate);  // the program's first build and first run stay out of the figures
  double total = 0;
  for (auto _ : state) {
    const double seconds = rtBenchGpuSeconds(generate);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  // Every instance placed: word 3, copied back after the last run, counted them all.
  uint32_t words[4] = {};
  node->buffers->ReadParams(words);
  if (!placed) state.SkipWithError("the geometry instancing program did not run");
  state.counters["placed"] = double(words[3]);
  state.counters["triangles"] = double(scene.triangles);
  report(state, total);
}
BENCHMARK(BM_GeometryInstancingMillion)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// Reference: the plain compute pass writing the same bytes into the same buffers.
void BM_ReferencePlainWritesMillion(benchmark::State& state) {
  RtBenchScene& scene = rtBenchScene(1000);
  if (!scene.ready) {
    state.SkipWithError("the partition programs did not build");
    return;
  }
  instancinggeometryfx* node = nodeFor(scene);
  node->buffers->Reserve(kInstances);
  static ShaderProgram* plain = nullptr;
  if (!plain) {
    plain = new ShaderProgram();
    plain->compute =
        shaderBuildGenericFromString("bench plain instance writes", kPlainWrites, SHADER_STAGE_COMPUTE, {});
    plain->error = plain->compute && !plain->compute->error ? 0 : 1;
  }
  if (plain->error) {
    state.SkipWithError("the reference program did not build");
    return;
  }
  const auto writeAll = [&] {
    RenderContext context;
    if (!BeginRenderCompute(context, plain)) return;
    ResourceSet set;
    node->buffers->Bind(&set, std::string());
    const uint32_t count = kInstances;
    set["ProcessInstanceModifiersParamsBuffer"] = BufferBinding::constants(&count, sizeof count);
    BindBuffers(context, set);
    Dispatch(context, (kInstances + 63) / 64, 1, 1);
    BarrierUsedResources(context);
    EndRender(context);
  };
  rtBenchGpuSeconds(writeAll);  // its first run stays out of the figures too
  double total = 0;
  for (auto _ : state) {
    const double seconds = rtBenchGpuSeconds(writeAll);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  report(state, total);
}
BENCHMARK(BM_ReferencePlainWritesMillion)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
