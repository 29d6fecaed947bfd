// One lifecycle step of a particle container of 30,000 slots with a primitive emitter, a velocity
// and an attractor modifier spliced into it (position history on, so the step reads and writes
// all three buffers), beside a plain compute pass over the same slots that writes the same three
// buffers (positions and previous positions as tight floats, states as vec4) and computes
// nothing. Each iteration is one recording submitted and waited for (on lavapipe the wall time is
// the GPU time); the nodes' parameter uploads happen before the clock starts. Run from the
// repository root.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_registry.h"
#include "engine/shaders/shader.h"
#include "fx/particles/particle_family.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particleemitterprimitivefx.h"
#include "fx/particles/particlemodifierattractorfx.h"
#include "fx/particles/particlemodifiervelocityfx.h"
#include "gpu_setup.h"
#include "plain_pass.h"

namespace {

constexpr int kSlots = 30000;
constexpr float kDelta = 1.0f / 60.0f;

const char* const kPlainWrites = R"(#version 460
layout(local_size_x = 64) in;
layout(std430) buffer ParticlePositionsData { float positions[]; };
layout(std430) buffer ParticlePrevPositionsData { float previous[]; };
layout(std430) buffer ParticleStatesData { vec4 states[]; };
layout(std140) uniform PlainParams { uint count; };
void main() {
  uint i = gl_GlobalInvocationID.x;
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

struct System {
  bool ok = false;
  Project* project = nullptr;
  particlecontainerfx* container = nullptr;
  std::vector<EngineComponent*> nodes;
  float time = 0.0f;

  // The frame's work before the step: the linked nodes' parameters (their pass callbacks with
  // the registration matrix as world matrix) and the container's step time.
  void prepareFrame() {
    const Timestep step{time, kDelta, 0};
    time += kDelta;
    RenderRegistry registry;
    for (EngineComponent* node : nodes) node->Process(&registry, &step);
    for (PassRegistration& pass : registry.passes) pass.callback(nullptr, &pass.matrix, Renderer::Deferred, step);
    container->Process(&registry, &step);
  }
};

System& particleSystem() {
  static System s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!benchGpuUp("assets/shaders/particles/particle_buffer_lifecycle.comp")) return s;
  s.project = new Project("bench");
  projectMakeCurrent(s.project);
  s.container = static_cast<particlecontainerfx*>(particlecontainerfx::Create("container"));
  component_list_append(s.container);
  s.container->maxParticles.value[0] = float(kSlots);
  s.container->positionHistory.value[0] = 1.0f;
  s.container->VariableChanged(&s.container->maxParticles);
  auto* emitter = static_cast<particleemitterprimitivefx*>(particleemitterprimitivefx::Create("emitter"));
  emitter->emissionRate.value[0] = 60.0f * 500.0f;  // 500 a step: the container fills in a minute
  auto* velocity = static_cast<particlemodifiervelocityfx*>(particlemodifiervelocityfx::Create("velocity"));
  velocity->velocity.value[1] = 1.0f;
  auto* attractor = static_cast<particlemodifierattractorfx*>(particlemodifierattractorfx::Create("attractor"));
  attractor->radius.value[0] = 10.0f;
  float y = 0.0f;
  for (EngineComponent* node : {static_cast<EngineComponent*>(emitter), static_cast<EngineComponent*>(velocity),
                                static_cast<EngineComponent*>(attractor)}) {
    component_list_append(node);
    s.nodes.push_back(node);
    node->editorY = y;
    y += 100.0f;
    for (OutputPin* pin : node->outputs)
      if (pin && pin->type == ResourceType_ParticleModifier) s.container->modifierPin->links.push_back(pin->id);
  }
  s.container->InputConnected(s.container->modifierPin->id);
  // The rebuild and a first step stay out of the figures.
  s.prepareFrame();
  submittedSeconds([&] { s.container->UpdateForRendering(false); });
  s.ok = s.container->LifecycleProgram() && !s.container->spliceFailed && s.container->stepsDispatched == 1;
  return s;
}

void BM_ParticleLifecycleStep30000(benchmark::State& state) {
  System& s = particleSystem();
  REQUIRE_SETUP(s);
  for (auto _ : state) {
    s.prepareFrame();
    state.SetIterationTime(submittedSeconds([&] { s.container->UpdateForRendering(false); }));
  }
  state.counters["slots"] = kSlots;
}
BENCHMARK(BM_ParticleLifecycleStep30000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Reference: the plain pass writing the same three buffers.
void BM_ReferencePlainWrites30000(benchmark::State& state) {
  System& s = particleSystem();
  REQUIRE_SETUP(s);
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
  const ParticleBuffers buffers = s.container->Buffers();
  const uint32_t count = kSlots;
  const auto writeAll = [&] {
    RenderContext context;
    if (!BeginRenderCompute(context, plain)) return;
    ResourceSet set;
    bindParticleBuffers(&set, buffers);
    set["PlainParams"] = BufferBinding::constants(&count, sizeof count);
    BindBuffers(context, set);
    Dispatch(context, (kSlots + 63) / 64, 1, 1);
    BarrierUsedResources(context);
    EndRender(context);
  };
  submittedSeconds(writeAll);  // its first run stays out of the figures too
  for (auto _ : state) state.SetIterationTime(submittedSeconds(writeAll));
  state.counters["slots"] = kSlots;
}
BENCHMARK(BM_ReferencePlainWrites30000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
