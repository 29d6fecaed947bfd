// Replicator instances in a grid 1000 wide, at 10,000, 100,000 and 1,000,000 instances (the
// benchmark's argument): laid out on the CPU, uploaded and run through the generic instance
// modifier program (shaders/instance_modifiers/process_modifiers.comp, no modifiers linked).
//   - LayOutUploadAndRun: a variable changes every frame (the layout, the upload of every record
//     and the run);
//   - UploadAndRun: every record marked changed every frame (the upload and the run);
//   - UnchangedFrame: nothing changed (the run alone; "uploaded" counts the bytes a frame uploads).
// Beside them, measured in the same run at each size: a memcpy of the same bytes (transforms,
// colours and hashes: 60 bytes an instance) and a plain compute pass writing those bytes into
// buffers of the same size. Every iteration waits for the device, so its time is the CPU and GPU
// time together. Run from the repository root.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/instancing/replicatorfx.h"
#include "gpu_setup.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr uint32_t kWidth = 1000;  // instances along x; the argument gives the count
constexpr uint64_t kBytesPerInstance = kInstanceTransformBytes + kInstanceColorBytes + kInstanceHashBytes;

// The reference pass: one invocation per instance writes a transform, a colour and a hash.
constexpr const char* kPlainWrite = R"(#version 460
layout(local_size_x = 64) in;
layout(std430) writeonly buffer PlainTransforms { vec4 plain_rows[]; };
layout(std430) writeonly buffer PlainColors { uvec2 plain_colors[]; };
layout(std430) writeonly buffer PlainHashes { uint plain_hashes[]; };
layout(std140) uniform PlainParams { uint plain_count; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= plain_count) return;
  plain_rows[3 * i] = vec4(1.0, 0.0, 0.0, float(i % 1000u));
  plain_rows[3 * i + 1] = vec4(0.0, 1.0, 0.0, float(i / 1000u));
  plain_rows[3 * i + 2] = vec4(0.0, 0.0, 1.0, 0.0);
  plain_colors[i] = uvec2(0x3C003C00u);
  plain_hashes[i] = i;
}
)";

bool ready() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  if (!benchGpuUpBesideShaders("assets/shaders/instance_modifiers/process_modifiers.comp", "drevlin_bench_instancing",
                               "bench_plain_write.comp", kPlainWrite))
    return false;
  ok = true;
  return ok;
}

// Waits for the device and moves to the next frame slot; returns the seconds since `start`.
double finish(Clock::time_point start) {
  vkDeviceWaitIdle(gfxDevice());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  gfxAdvanceFrame();
  return seconds;
}

enum class Change { Layout, Records, Nothing };

void replicator(benchmark::State& state, Change change) {
  if (!ready()) {
    state.SkipWithError("run from the repository root");
    return;
  }
  const uint32_t instances = uint32_t(state.range(0));
  auto* node = static_cast<replicatorfx*>(replicatorfx::Create("bench replicator"));
  node->replicas.value[0] = float(kWidth);
  node->replicas.value[1] = float(instances / kWidth);
  node->instancePosition.value[0] = node->instancePosition.value[1] = 0.1f;
  node->VariableChanged(&node->replicas);
  int frame = 0;
  auto makeChange = [&] {
    if (change == Change::Layout) {
      node->instancePosition.value[0] = ++frame % 2 ? 0.2f : 0.1f;
      node->VariableChanged(&node->instancePosition);
    } else if (change == Change::Records) {
      node->buffers->uploadAll = true;
    }
  };
  // The program, the pipeline, the grown instance buffers and the staging grown in every frame
  // slot, outside the timing.
  node->Generate();
  finish(Clock::now());
  for (uint32_t i = 0; i < kFramesInFlight + 1; ++i) {
    makeChange();
    node->Generate();
    finish(Clock::now());
  }
  if (node->buffers->count != instances) state.SkipWithError("the layout did not place the instances");
  uint64_t uploaded = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    makeChange();
    const uint64_t before = gpubufferUploadedBytes();
    node->Generate();
    uploaded += gpubufferUploadedBytes() - before;
    state.SetIterationTime(finish(start));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(instances * kBytesPerInstance));
  state.counters["uploaded"] = double(uploaded) / double(std::max<int64_t>(state.iterations(), 1));
  delete node;
  finish(Clock::now());
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(10'000)->Arg(100'000)->Arg(1'000'000); }

void BM_ReplicatorLayOutUploadAndRun(benchmark::State& state) { replicator(state, Change::Layout); }
BENCHMARK(BM_ReplicatorLayOutUploadAndRun)
    ->Apply(sizes)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReplicatorUploadAndRun(benchmark::State& state) { replicator(state, Change::Records); }
BENCHMARK(BM_ReplicatorUploadAndRun)->Apply(sizes)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReplicatorUnchangedFrame(benchmark::State& state) { replicator(state, Change::Nothing); }
BENCHMARK(BM_ReplicatorUnchangedFrame)->Apply(sizes)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MemcpyReference(benchmark::State& state) {
  const uint64_t instances = uint64_t(state.range(0));
  std::vector<uint8_t> from(instances * kBytesPerInstance, 1), to(instances * kBytesPerInstance);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}
BENCHMARK(BM_MemcpyReference)->Apply(sizes)->Unit(benchmark::kMillisecond);

void BM_PlainComputeWriteReference(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("run from the repository root");
    return;
  }
  const uint32_t instances = uint32_t(state.range(0));
  ShaderProgram* program = shaderProgramCompute("shaders/bench_plain_write.comp", {});
  GpuBuffer* rows = gpubufferCreate("PlainTransforms", instances * kInstanceTransformBytes);
  GpuBuffer* colors = gpubufferCreate("PlainColors", instances * kInstanceColorBytes);
  GpuBuffer* hashes = gpubufferCreate("PlainHashes", instances * kInstanceHashBytes);
  const uint32_t count = instances;
  auto pass = [&] {
    RenderContext context;
    if (!BeginRenderCompute(context, program)) return false;
    ResourceSet set;
    set["PlainTransforms"] = BufferBinding::whole(rows);
    set["PlainColors"] = BufferBinding::whole(colors);
    set["PlainHashes"] = BufferBinding::whole(hashes);
    set["PlainParams"] = BufferBinding::constants(&count, sizeof count);
    BindBuffers(context, set);
    Dispatch(context, (instances + 63) / 64, 1, 1);
    BarrierUsedResources(context);
    EndRender(context);
    return true;
  };
  if (program->error || !pass()) state.SkipWithError("the plain pass did not run");
  finish(Clock::now());
  for (auto _ : state) {
    const auto start = Clock::now();
    pass();
    state.SetIterationTime(finish(start));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(instances * kBytesPerInstance));
  for (GpuBuffer* b : {rows, colors, hashes}) gpubufferDestroy(b);
  finish(Clock::now());
}
BENCHMARK(BM_PlainComputeWriteReference)->Apply(sizes)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
