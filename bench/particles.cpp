// The particle container's bare lifecycle step (nothing spliced, position history on, so it reads
// and writes all three buffers) at 30,000 slots and at the largest count one storage binding holds
// (8,388,608 on lavapipe, dispatched in rows of workgroups), each beside a plain compute pass over
// the same slots that writes the same three buffers (positions and previous positions as tight
// floats, states as vec4) and computes nothing. Each iteration is one recording submitted and
// waited for (on lavapipe the wall time is the GPU time); the container's Process happens before
// the clock starts. The step with an emitter and modifiers spliced in is measured beside the
// emitters (bench/particle_emitters.cpp). Run from the repository root.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "engine/api/grd_commands.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_registry.h"
#include "engine/shaders/shader.h"
#include "fx/particles/particlecontainerfx.h"
#include "gpu_setup.h"
#include "plain_pass.h"
#include "support/gpu/current_renderer.h"

namespace {

constexpr float kDelta = 1.0f / 60.0f;

const char* const kPlainWrites = R"(#version 460
layout(local_size_x = 64) in;
layout(std430) buffer ParticlePositionsData { float positions[]; };
layout(std430) buffer ParticlePrevPositionsData { float previous[]; };
layout(std430) buffer ParticleStatesData { vec4 states[]; };
layout(std140) uniform PlainParams { uint count; };
void main() {
  uint i = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationIndex;
  if (i >= count) return;
  float f = float(i);
  positions[i * 3u] = f;
  positions[i * 3u + 1u] = f;
  positions[i * 3u + 2u] = f;
  previous[i * 3u] = f;
  previous[i * 3u + 1u] = f;
  previous[i * 3u + 2u] = f;
  states[i] = vec4(f);
}
)";

struct Container {
  bool ok = false;
  particlecontainerfx* node = nullptr;
  float time = 0.0f;
  void prepareFrame() {
    const FrameContext step = frameContextOfGlobals(Timestep{time, kDelta, 0});
    time += kDelta;
    RenderRegistry registry;
    node->Process(&registry, &step);
  }
};

// One container per slot count, in a project of the benchmark's own; its rebuild and first step
// stay out of the figures.
Container& container(int slots) {
  static std::map<int, std::unique_ptr<Container>> made;
  std::unique_ptr<Container>& c = made[slots];
  if (c) return *c;
  c = std::make_unique<Container>();
  if (!benchGpuUp("assets/shaders/particles/particle_buffer_lifecycle.comp")) return *c;
  static Project* project = nullptr;
  if (!project) {
    project = new Project("bench");
    projectMakeCurrent(project);
  }
  c->node = static_cast<particlecontainerfx*>(particlecontainerfx::Create("container"));
  component_list_append(c->node);
  c->node->maxParticles.value[0] = float(slots);
  c->node->positionHistory.value[0] = 1.0f;
  c->node->VariableChanged(&c->node->maxParticles);
  c->prepareFrame();
  submittedSeconds([&] { c->node->UpdateForRendering(false); });
  c->ok = c->node->LifecycleProgram() && c->node->stepsDispatched == 1;
  return *c;
}

int slotsOf(const benchmark::State& state) {
  return state.range(0) ? int(state.range(0)) : particleMaxCountForRange(particleDeviceStorageRange());
}

void BM_ParticleLifecycleStep(benchmark::State& state) {
  Container& c = container(slotsOf(state));
  REQUIRE_SETUP(c);
  for (auto _ : state) {
    c.prepareFrame();
    state.SetIterationTime(submittedSeconds([&] { c.node->UpdateForRendering(false); }));
  }
  state.counters["slots"] = c.node->Buffers().count;
}
// 0: the largest count the device's storage range allows.
BENCHMARK(BM_ParticleLifecycleStep)->Arg(30000)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Reference: the plain pass writing the same three buffers.
void BM_ReferencePlainWrites(benchmark::State& state) {
  Container& c = container(slotsOf(state));
  REQUIRE_SETUP(c);
  static ShaderProgram* plain = nullptr;
  if (!plain) {
    plain = new ShaderProgram();
    plain->compute =
        shaderBuildGenericFromString("bench plain particle writes", kPlainWrites, SHADER_STAGE_COMPUTE, {});
    plain->error = plain->compute && !plain->compute->error ? 0 : 1;
  }
  if (plain->error) {
    state.SkipWithError("the reference program did not build");
    return;
  }
  const ParticleBuffers buffers = c.node->Buffers();
  const uint32_t count = uint32_t(buffers.count);
  uint32_t groups[2];
  particleDispatchGroups(buffers.count, 64, 1, particleDeviceMaxGroups(), groups);
  const auto writeAll = [&] {
    RenderContext context;
    if (!BeginRenderCompute(context, plain)) return;
    ResourceSet set;
    bindParticleBuffers(&set, buffers);
    set["PlainParams"] = BufferBinding::constants(&count, sizeof count);
    BindBuffers(context, set);
    Dispatch(context, groups[0], groups[1], 1);
    BarrierUsedResources(context);
    EndRender(context);
  };
  submittedSeconds(writeAll);  // its first run stays out of the figures too
  for (auto _ : state) state.SetIterationTime(submittedSeconds(writeAll));
  state.counters["slots"] = buffers.count;
}
BENCHMARK(BM_ReferencePlainWrites)->Arg(30000)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
