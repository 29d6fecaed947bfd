// The mirror node's Generate (zero fill, one dispatch of the mirror program, its barrier) on a
// source of T separate triangles with positions, normals and UVs, beside a plain compute copy of
// the bytes that dispatch writes (3T vertices of 32 bytes and T triangles of 12 bytes) from one
// storage buffer into another, measured the same way in the same run: one recording submitted and
// waited for (on lavapipe the wall time is the GPU time). Counters: mb_written, gb_per_s. Run
// from the repository root.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/geometry/geometrymirrorfx.h"
#include "gpu_setup.h"
#include "plain_pass.h"

namespace {

// Bytes the mirror writes for one source triangle: three vertices (coords, normals, UV0) and
// three indices.
constexpr uint64_t kBytesPerTriangle = 3 * (12 + 12 + 8) + 12;

struct Setup {
  bool ok = false;
};
Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  s.ok = benchGpuUp("bench/geometry_mirror_copy.comp");
  return s;
}

// T triangles of their own vertices, uploaded.
Geometry* makeSource(uint32_t triangles) {
  Geometry* g = GeometryCreate(3 * triangles, 1, 1024, 1, {kGeometryCoords, kGeometryNormals, kGeometryUV0});
  for (uint32_t v = 0; v < 3 * triangles; ++v) {
    const float p[3] = {float(v % 3), 1.0f + float(v / 3) * 1e-3f, float(v % 7)}, n[3] = {0, 1, 0},
                uv[2] = {float(v % 3) * 0.5f, 0.25f};
    std::memcpy(GeometryAttributeData(g, "VTXCoords", v), p, sizeof p);
    std::memcpy(GeometryAttributeData(g, "VTXNormals", v), n, sizeof n);
    std::memcpy(GeometryAttributeData(g, "VTXUV0", v), uv, sizeof uv);
  }
  SurfaceReserve(g->surfaces[0], triangles);
  auto* idx = reinterpret_cast<uint32_t*>(g->surfaces[0]->indexBuffer->hostCopy);
  for (uint32_t i = 0; i < 3 * triangles; ++i) idx[i] = i;
  g->surfaces[0]->indexBuffer->dirty = 1;
  GeometryUpdate(g);
  return g;
}

void report(benchmark::State& state, uint64_t bytes, double seconds) {
  const double n = double(state.iterations());
  state.counters["mb_written"] = double(bytes) / 1e6;
  state.counters["gb_per_s"] = seconds > 0 ? double(bytes) * n / seconds / 1e9 : 0.0;
}

void BM_MirrorGenerate(benchmark::State& state) {
  REQUIRE_SETUP(setup());
  const uint32_t triangles = uint32_t(state.range(0));
  Project project("bench mirror");
  projectMakeCurrent(&project);
  auto* record = new ObjectResource("source");
  record->object = entCreateObjectFromGeometry(makeSource(triangles));
  resInsert(currentResources, record);
  auto* node = static_cast<geometrymirrorfx*>(geometrymirrorfx::Create("Mirror"));
  node->objectName.text = "source";
  node->VariablesLoaded();
  Matrix world;
  MatrixIdentity(&world);
  auto pass = [&] { node->Generate(&world, Renderer::Geometry); };
  submittedSeconds(pass);  // the pipeline is made outside the timed runs
  double total = 0;
  for (auto _ : state) {
    const double s = submittedSeconds(pass);
    total += s;
    state.SetIterationTime(s);
  }
  report(state, kBytesPerTriangle * triangles, total);
  delete node;
  project.resources->resources.clear();
  GeometryDestroy(record->object->geometry);
  delete record->object;
  delete record;
  projectMakeCurrent(nullptr);
}
BENCHMARK(BM_MirrorGenerate)->Arg(10000)->Arg(100000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reference: a plain copy pass of the same bytes.
void BM_PlainCopySameBytesReference(benchmark::State& state) {
  REQUIRE_SETUP(setup());
  const uint64_t bytes = kBytesPerTriangle * uint64_t(state.range(0));
  ShaderProgram* program = shaderProgramCompute("../bench/geometry_mirror_copy.comp", {});
  GpuBuffer* source = gpubufferCreate("CopySource", bytes);
  GpuBuffer* destination = gpubufferCreate("CopyDestination", bytes);
  gpubufferUpdate(source, 0, bytes, source->hostCopy);
  source->dirty = 0;
  const uint32_t groups = uint32_t((bytes / 4 + 63) / 64);
  auto pass = [&] {
    RenderContext context;
    if (!BeginRenderCompute(context, program)) return;
    ResourceSet set;
    set["CopySource"] = BufferBinding::whole(source);
    set["CopyDestination"] = BufferBinding::whole(destination);
    BindBuffers(context, set);
    Dispatch(context, groups, 1, 1);
    BarrierUsedResources(context);
    EndRender(context);
  };
  submittedSeconds(pass);
  double total = 0;
  for (auto _ : state) {
    const double s = submittedSeconds(pass);
    total += s;
    state.SetIterationTime(s);
  }
  report(state, bytes, total);
  gpubufferDestroy(source);
  gpubufferDestroy(destination);
  shaderProgramRelease(program);
}
BENCHMARK(BM_PlainCopySameBytesReference)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
