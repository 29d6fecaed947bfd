// One lifecycle step of a 30,000-slot particle container with a primitive emitter and two
// modifiers (an attractor and a curl field) spliced into its program, with "Position History" on
// so the step writes three buffers (positions, previous positions, states). The nodes' per-frame
// work (their blocks and pass callbacks) and the container's Process are part of each iteration,
// as in a frame. Beside it, measured in the same run: a plain compute pass writing the same three
// buffers (12 + 12 + 16 bytes a slot) and the same step with nothing spliced. Every iteration waits
// for the device, so its time is the CPU and GPU time together. Run from the repository root.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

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
#include "engine/renderer/render_registry.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particleemitterprimitivefx.h"
#include "fx/particles/particlemodifierattractorfx.h"
#include "fx/particles/particlemodifiercurlfx.h"
#include "gpu_setup.h"
#include "support/gpu/current_renderer.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kSlots = 30000;
constexpr uint64_t kBytesPerSlot = 12 + 12 + 16;
constexpr Timestep kStep{0.0f, 1.0f / 60.0f, 0};

// The reference pass: one invocation per slot writes a position, a previous position and a state.
constexpr const char* kPlainWrite = R"(#version 460
layout(local_size_x = 64) in;
layout(std430) writeonly buffer PlainPositions { float plain_positions[]; };
layout(std430) writeonly buffer PlainPrevPositions { float plain_prev_positions[]; };
layout(std430) writeonly buffer PlainStates { vec4 plain_states[]; };
layout(std140) uniform PlainParams { uint plain_count; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= plain_count) return;
  float x = float(i);
  plain_positions[3u * i] = x;
  plain_positions[3u * i + 1u] = 0.0;
  plain_positions[3u * i + 2u] = 1.0;
  plain_prev_positions[3u * i] = x;
  plain_prev_positions[3u * i + 1u] = 0.0;
  plain_prev_positions[3u * i + 2u] = 1.0;
  plain_states[i] = vec4(0.0, 1.0, 0.5, 1.0);
}
)";

bool ready() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  if (!benchGpuUpBesideShaders("assets/shaders/particles/particle_buffer_lifecycle.comp",
                               "drevlin_bench_particle_emitters", "bench_plain_particles.comp", kPlainWrite))
    return false;
  static Project project("bench particles");
  projectMakeCurrent(&project);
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

// A container of kSlots slots with history, the given nodes linked in order.
struct System {
  particlecontainerfx* container = nullptr;
  std::vector<EngineComponent*> nodes;

  explicit System(const std::vector<EngineComponent*>& linked) : nodes(linked) {
    container = static_cast<particlecontainerfx*>(particlecontainerfx::Create("bench container"));
    component_list_append(container);
    container->positionHistory.value[0] = 1.0f;
    container->maxParticles.value[0] = float(kSlots);
    container->VariableChanged(&container->maxParticles);
    for (EngineComponent* node : nodes) {
      component_list_append(node);
      for (OutputPin* pin : node->outputs)
        if (pin && pin->type == ResourceType_ParticleModifier) container->modifierPin->links.push_back(pin->id);
    }
    container->InputConnected(container->modifierPin->id);
  }
  ~System() {
    for (EngineComponent* c : nodes) {
      component_list_remove(c);
      delete c;
    }
    component_list_remove(container);
    delete container;
  }
  // One frame as the frame processing runs it: the nodes, their pass callbacks, the container,
  // then one consumer's update.
  void frame() {
    RenderRegistry registry;
    const FrameContext step = frameContextOfGlobals(kStep);
    for (EngineComponent* node : nodes) node->Process(&registry, &step);
    for (PassRegistration& pass : registry.passes) pass.callback(nullptr, &pass.matrix, Renderer::Deferred, step);
    container->Process(&registry, &step);
    container->UpdateForRendering(false);
  }
};

void step(benchmark::State& state, bool withNodes) {
  if (!ready()) {
    state.SkipWithError("run from the repository root");
    return;
  }
  std::vector<EngineComponent*> nodes;
  if (withNodes) {
    auto* emitter = static_cast<particleemitterprimitivefx*>(particleemitterprimitivefx::Create("bench emitter"));
    emitter->emissionRate.value[0] = 10000.0f;
    emitter->lifetime.value[0] = 3.0f;
    auto* attractor = static_cast<particlemodifierattractorfx*>(particlemodifierattractorfx::Create("bench attractor"));
    attractor->position.value[1] = 2.0f;
    auto* curl = static_cast<particlemodifiercurlfx*>(particlemodifiercurlfx::Create("bench curl"));
    for (int i = 0; i < 3; ++i) curl->radius.value[i] = 10.0f;
    nodes = {emitter, attractor, curl};
  }
  System system(nodes);
  // The program, the pipeline and a filled container outside the timing.
  for (int i = 0; i < 200; ++i) {
    system.frame();
    finish(Clock::now());
  }
  if (!system.container->program || system.container->program->error || system.container->stepsDispatched == 0)
    state.SkipWithError("the lifecycle program did not run");
  for (auto _ : state) {
    const auto start = Clock::now();
    system.frame();
    state.SetIterationTime(finish(start));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSlots * kBytesPerSlot));
}

void BM_StepWithEmitterAndTwoModifiers(benchmark::State& state) { step(state, true); }
BENCHMARK(BM_StepWithEmitterAndTwoModifiers)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StepWithNothingSpliced(benchmark::State& state) { step(state, false); }
BENCHMARK(BM_StepWithNothingSpliced)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainComputeWriteReference(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("run from the repository root");
    return;
  }
  ShaderProgram* program = shaderProgramCompute("shaders/bench_plain_particles.comp", {});
  GpuBuffer* positions = gpubufferCreateStorage("PlainPositions", uint64_t(kSlots) * 12);
  GpuBuffer* previous = gpubufferCreateStorage("PlainPrevPositions", uint64_t(kSlots) * 12);
  GpuBuffer* states = gpubufferCreateStorage("PlainStates", uint64_t(kSlots) * 16);
  const uint32_t count = kSlots;
  auto pass = [&] {
    RenderContext context;
    if (!BeginRenderCompute(context, program)) return false;
    ResourceSet set;
    set["PlainPositions"] = BufferBinding::whole(positions);
    set["PlainPrevPositions"] = BufferBinding::whole(previous);
    set["PlainStates"] = BufferBinding::whole(states);
    set["PlainParams"] = BufferBinding::constants(&count, sizeof count);
    BindBuffers(context, set);
    Dispatch(context, (count + 63) / 64, 1, 1);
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
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSlots * kBytesPerSlot));
  for (GpuBuffer* b : {positions, previous, states}) gpubufferDestroy(b);
  finish(Clock::now());
}
BENCHMARK(BM_PlainComputeWriteReference)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
