// The blended particle renderer drawing 1,000 live particles (8 draw instances of 128 camera-facing
// quads, additively blended) into the G-buffer at 640 x 360 on lavapipe, the node's own work per
// frame included (its material entry, the container's read, the bindings and the draw with the
// material's program for its texture layout). Beside it, measured in the same run and the same
// way: a plain instanced draw of the same 1,000 quads (one 4-vertex quad, 1,000 instances, its
// vertex stage reading the same particle positions, a fragment stage writing white, the same
// blending and depth state) into the same target. Each iteration records in a root context,
// submits and waits, so its time is the CPU and GPU time of the draw; most of the difference is
// the surface material's fragment stage writing the four G-buffer targets for every covered pixel.
// Run from the repository root.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader.h"
#include "fx/common/object_draw_blocks.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particlerendererblendedfx.h"
#include "gpu_setup.h"
#include "support/gpu/current_renderer.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kParticles = 1000;

// The reference: one quad per instance at the instance's particle, facing the camera, white.
constexpr const char* kPlainQuadVertex = R"(#version 460
layout(std430) readonly buffer VTXCoords { float vtx_coords[]; };
layout(std430) readonly buffer ParticlePositionsData { float particle_positions[]; };
layout(std140, row_major) uniform PlainQuadParams { mat4 model_view; mat4 projection; float size; } params;
void main() {
  uint v = uint(gl_VertexIndex), p = uint(gl_InstanceIndex);
  vec3 corner = vec3(vtx_coords[3u * v], vtx_coords[3u * v + 1u], vtx_coords[3u * v + 2u]);
  vec3 centre = vec3(particle_positions[3u * p], particle_positions[3u * p + 1u], particle_positions[3u * p + 2u]);
  vec4 view = params.model_view * vec4(centre, 1.0);
  view.xy += vec2(corner.x, corner.y + corner.z) * params.size;
  gl_Position = params.projection * view;
}
)";
constexpr const char* kPlainQuadFragment = R"(#version 460
layout(location = 0) out vec4 out_color;
void main() { out_color = vec4(1.0); }
)";

struct Setup {
  DeferredRenderer* renderer = nullptr;
  Project* project = nullptr;
  Camera* camera = nullptr;
  particlecontainerfx* container = nullptr;
  particlerendererblendedfx* node = nullptr;
  ShaderProgram* plain = nullptr;
  bool ok = false;
};

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  log_reset("/tmp/drevlin_bench_particle_renderers_log.txt");
  if (!benchGpuUp("assets/shaders/materials/0texture_quad_instancing.vsh")) return s;
  referenceWidth = 640;
  referenceHeight = 360;
  deferredCreateGlobalTargets();
  rendererProgramsPrewarm();
  initBuiltinMaterials();
  s.renderer = deferredCreateTargets();
  currentDeferredRenderer = s.renderer;
  deferredBindGBufferTargets();

  s.project = new Project("bench particle renderers");
  projectMakeCurrent(s.project);
  s.camera = entCreateCamera(60.0f);
  s.camera->aspect = 640.0f / 360.0f;
  s.camera->position = Vector(0, 0, -12);
  entSetupTransformation(s.camera);
  entRigidInverse(s.camera->world, &s.camera->view);

  // 1,000 live particles on a grid in front of the camera; the container never steps ("External
  // Update" on and no driver), so every iteration draws the same particles.
  s.container = static_cast<particlecontainerfx*>(particlecontainerfx::Create("bench container"));
  component_list_append(s.container);
  s.container->maxParticles.value[0] = float(kParticles);
  s.container->VariableChanged(&s.container->maxParticles);
  s.container->externalUpdate.value[0] = 1.0f;
  std::vector<float> positions(size_t(kParticles) * 3), states(size_t(kParticles) * 4);
  for (int i = 0; i < kParticles; ++i) {
    positions[size_t(i) * 3] = float(i % 40) * 0.4f - 8.0f;
    positions[size_t(i) * 3 + 1] = float(i / 40) * 0.4f - 5.0f;
    const float state[4] = {1.0f, 100.0f, 0.5f, 1.0f};
    std::copy(state, state + 4, states.begin() + ptrdiff_t(i) * 4);
  }
  gpubufferUpdate(s.container->Buffers().positions, 0, positions.size() * 4, positions.data());
  gpubufferUpdate(s.container->Buffers().states, 0, states.size() * 4, states.data());

  s.node = static_cast<particlerendererblendedfx*>(particlerendererblendedfx::Create("bench sparks"));
  component_list_append(s.node);
  s.node->size.value[0] = 0.3f;
  s.node->particlesPin->links = {s.container->particlesPin->id};

  s.plain = shaderProgramFromText("bench plain quads", kPlainQuadVertex, kPlainQuadFragment, {});
  s.ok = s.node->material && s.plain && !s.plain->error;
  return s;
}

// One frame of the node: its Process (material entry, registration), the table uploaded, the
// Deferred call into the G-buffer. Returns the seconds from the start of the recording to the end
// of the wait.
double nodeFrame(Setup& s) {
  const FrameContext step = frameContextOfGlobals(Timestep{0.0f, 1.0f / 60.0f, 0});
  RenderContext root;
  BeginRender(root);
  const auto start = Clock::now();
  materialTableBeginFrame();
  RenderRegistry registry;
  s.container->Process(&registry, &step);  // "External Update": stays stepped
  s.node->Process(&registry, &step);
  deferredUpdateMaterialTable();
  currentFramebuffer = s.renderer->fbDeep;
  for (PassRegistration& r : registry.passes)
    r.callback(s.camera, &r.matrix, Renderer::Deferred, frameContextOfGlobals(step.timestep));
  EndRenderFlush(root);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  gfxAdvanceFrame();
  return seconds;
}

void BM_BlendedRendererThousandParticles(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  nodeFrame(s);  // program and pipeline outside the timing
  const uint32_t before = s.node->drawsRecorded;
  for (auto _ : state) state.SetIterationTime(nodeFrame(s));
  if (s.node->drawsRecorded - before != state.iterations()) state.SkipWithError("the node did not draw");
}
BENCHMARK(BM_BlendedRendererThousandParticles)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainInstancedQuadsReference(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  Geometry* quad = GeometryCreateQuad(1, 1);
  struct {
    Matrix modelView, projection;
    float size;
  } params;
  params.modelView = matrixTransposed(s.camera->view);
  params.projection = matrixTransposed(s.camera->projection);
  params.size = 0.3f;
  const RenderState blend = s.node->State();
  auto frame = [&] {
    RenderContext root;
    BeginRender(root);
    const auto start = Clock::now();
    RenderContext context;
    if (BeginRenderGfx(context, s.plain, s.renderer->fbDeep, blend)) {
      ResourceSet set;
      bindGeometryAttributes(quad, &set);
      bindParticleBuffers(&set, s.container->Buffers());
      set["PlainQuadParams"] = BufferBinding::constants(&params, sizeof params);
      BindBuffers(context, set);
      DrawIndexed(context, quad->surfaces[0]->indexBuffer, quad->surfaces[0]->triangleCount * 3, kParticles);
      EndRender(context);
    }
    EndRenderFlush(root);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gfxAdvanceFrame();
    return seconds;
  };
  frame();
  for (auto _ : state) state.SetIterationTime(frame());
  GeometryDestroy(quad);
}
BENCHMARK(BM_PlainInstancedQuadsReference)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
