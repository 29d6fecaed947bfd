// One accelerated frame of a particle system: a particle accelerator driving a container of
// 30,000 slots and a ribbon renderer of 16 segments with 4 steps per snapshot and 2 additional
// snapshots, so 18 snapshots of 4 steps (72 lifecycle dispatches and 18 ribbon snapshots). Beside
// it, measured in the same run: 72 bare dispatches of the same size (one invocation a slot writing
// its position and state, a barrier after each), the floor any 72 steps pay, and the ribbon's 18
// snapshots alone. Every iteration
// waits for the device, so its time is the CPU and GPU time together. Run from the repository
// root.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/light_list.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/particles/particleacceleratorfx.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particlerendererribbonfx.h"
#include "gpu_setup.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kSlots = 30000;
constexpr int kSteps = 72;

// The bare step: one invocation a slot writes a position (three floats) and a state.
constexpr const char* kBareStep = R"(#version 460
layout(local_size_x = 64) in;
layout(std430) writeonly buffer BarePositions { float bare_positions[]; };
layout(std430) writeonly buffer BareStates { vec4 bare_states[]; };
layout(std140) uniform BareParams { uint bare_count; float bare_time; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= bare_count) return;
  bare_positions[3 * i] = bare_time;
  bare_positions[3 * i + 1] = float(i);
  bare_positions[3 * i + 2] = 0.0;
  bare_states[i] = vec4(bare_time, 1.0, 0.5, 1.0);
}
)";

bool ready() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  if (!benchGpuUpBesideShaders("assets/shaders/particles/particle_buffer_lifecycle.comp",
                               "drevlin_bench_particle_accelerator", "bench_bare_step.comp", kBareStep))
    return false;
  lightListReset();
  projectMakeCurrent(new Project("bench"));  // kept for the process: the nodes' links resolve in it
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

template <class T>
T* add(const std::string& name) {
  auto* node = dynamic_cast<T*>(T::Create(name));
  node->AddChildInputPin();
  node->AddEntityOutputPin();
  component_list_append(node);
  return node;
}

void link(EngineComponent* to, const std::string& pin, int outputPinId) {
  to->ConnectInput(pin, outputPinId);
  to->InputConnected(to->FindInputPin(pin)->id);
}

void BM_AcceleratedFrame18x4(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("run from the repository root");
    return;
  }
  auto* container = add<particlecontainerfx>("bench particles");
  container->maxParticles.value[0] = float(kSlots);
  container->VariableChanged(&container->maxParticles);
  auto* ribbon = add<particlerendererribbonfx>("bench ribbon");
  link(ribbon, "particles", container->particlesPin->id);
  auto* accelerator = add<particleacceleratorfx>("bench accelerator");
  link(accelerator, "particles", container->particlesPin->id);
  link(accelerator, "ribbon renderer", ribbon->entityPin->id);
  accelerator->stepsPerSnapshot.value[0] = 4;
  accelerator->additionalIterations.value[0] = 2;
  float time = 10.0f;
  // The programs, pipelines and the first rebuild outside the timing.
  if (accelerator->Run(Timestep{time, 1.0f / 60.0f, 0}) != kSteps) state.SkipWithError("the accelerator did not run");
  finish(Clock::now());
  const uint64_t before = container->stepsDispatched;
  for (auto _ : state) {
    time += 1.0f / 60.0f;
    const auto start = Clock::now();
    accelerator->Run(Timestep{time, 1.0f / 60.0f, 0});
    state.SetIterationTime(finish(start));
  }
  if (container->stepsDispatched - before != uint64_t(state.iterations()) * kSteps)
    state.SkipWithError("not every step was dispatched");
  state.counters["dispatches"] = double(kSteps);
}
BENCHMARK(BM_AcceleratedFrame18x4)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The ribbon's share of the accelerated frame: its 18 forced snapshots alone.
void BM_RibbonSnapshots18(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("run from the repository root");
    return;
  }
  auto* container = add<particlecontainerfx>("bench snapshot particles");
  container->maxParticles.value[0] = float(kSlots);
  container->VariableChanged(&container->maxParticles);
  auto* ribbon = add<particlerendererribbonfx>("bench snapshot ribbon");
  link(ribbon, "particles", container->particlesPin->id);
  ribbon->Snapshot(Timestep{0, 0.1f, 0}, true);
  finish(Clock::now());
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kSteps / 4; ++i) ribbon->Snapshot(Timestep{float(i), 0.1f, 0}, true);
    state.SetIterationTime(finish(start));
  }
  state.counters["dispatches"] = double(kSteps / 4);
}
BENCHMARK(BM_RibbonSnapshots18)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareDispatches72Reference(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("run from the repository root");
    return;
  }
  ShaderProgram* program = shaderProgramCompute("shaders/bench_bare_step.comp", {});
  GpuBuffer* positions = gpubufferCreateStorage("BarePositions", uint64_t(kSlots) * 12);
  GpuBuffer* states = gpubufferCreateStorage("BareStates", uint64_t(kSlots) * 16);
  struct {
    uint32_t count;
    float time;
  } params{uint32_t(kSlots), 0.0f};
  auto frame = [&] {
    for (int i = 0; i < kSteps; ++i) {
      RenderContext context;
      if (!BeginRenderCompute(context, program)) return false;
      params.time = float(i);
      ResourceSet set;
      set["BarePositions"] = BufferBinding::whole(positions);
      set["BareStates"] = BufferBinding::whole(states);
      set["BareParams"] = BufferBinding::constants(&params, sizeof params);
      BindBuffers(context, set);
      Dispatch(context, uint32_t(kSlots / 64), 1, 1);  // whole workgroups, as the lifecycle step
      BarrierUsedResources(context);
      EndRender(context);
    }
    return true;
  };
  if (program->error || !frame()) state.SkipWithError("the bare dispatches did not run");
  finish(Clock::now());
  for (auto _ : state) {
    const auto start = Clock::now();
    frame();
    state.SetIterationTime(finish(start));
  }
  state.counters["dispatches"] = double(kSteps);
  for (GpuBuffer* b : {positions, states}) gpubufferDestroy(b);
  finish(Clock::now());
}
BENCHMARK(BM_BareDispatches72Reference)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
