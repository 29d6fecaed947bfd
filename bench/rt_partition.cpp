// GPU time of the ray-trace partition step (bounds, initialise, count, allocate, partition,
// read-back) for height fields of 1,000 and 100,000 triangles, on whatever device runs it
// (lavapipe here). Beside it, as the reference measured in the same run: a GPU copy of the same
// faces' data (their vertex positions and face records), the least a pass that touches every face
// must do.
#include <benchmark/benchmark.h>

#include "rt_bench_scene.h"

namespace {

void reportTriangles(benchmark::State& state, const RtBenchScene& s, double seconds) {
  state.counters["triangles"] = double(s.triangles);
  state.counters["ns_per_triangle"] = seconds * 1e9 / (double(state.iterations()) * double(std::max(s.triangles, 1)));
}

void BM_PartitionStep(benchmark::State& state) {
  RtBenchScene& s = rtBenchScene(int(state.range(0)));
  if (!s.ready) {
    state.SkipWithError("the partition programs did not build");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const double seconds = rtBenchGpuSeconds([&] { raytracePartitionStep(s.partition, Timestep{}, s.settings); });
    total += seconds;
    state.SetIterationTime(seconds);
  }
  reportTriangles(state, s, total);
}
BENCHMARK(BM_PartitionStep)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Reference: copying the faces' positions and face records once, GPU to GPU.
void BM_ReferenceCopyOfTheFaces(benchmark::State& state) {
  RtBenchScene& s = rtBenchScene(int(state.range(0)));
  if (!s.ready) {
    state.SkipWithError("the partition programs did not build");
    return;
  }
  const uint64_t positions = uint64_t(s.object->geometry->vertexCount) * 12;
  const uint64_t records = uint64_t(s.triangles) * 4;
  static GpuBuffer* scratch = gpubufferCreateStorage("bench copy target", rtBenchCapacity().geometryBytes);
  double total = 0;
  for (auto _ : state) {
    const double seconds = rtBenchGpuSeconds([&] {
      RenderContext context;
      BeginRender(context);
      gpubufferCopyRange(context, s.partition->geometryRaytrace, 0, positions, scratch);
      gpubufferCopyRange(context, s.partition->transformedDataFaces, 0, records, scratch);
      EndRender(context);
    });
    total += seconds;
    state.SetIterationTime(seconds);
  }
  reportTriangles(state, s, total);
}
BENCHMARK(BM_ReferenceCopyOfTheFaces)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
