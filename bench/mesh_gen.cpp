// Procedural mesh costs against a memcpy of the bytes each one produces, in the same run:
//   - meshGenCube (1, 64): 24,578 vertices ("VTXCoords", "VTXUV0", "VTXNormals") and 49,152
//     triangles, built on the host with normals (its GPU buffers are created, not uploaded).
//   - shapeCreateSubdividedSphere (6): 40,962 points with normals and 81,920 triangles (subdivide,
//     weld, normals).
// Each reference copies the finished mesh's bytes (attributes and indices) once per iteration.
// Times are wall-clock.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/core/log.h"
#include "engine/scene/geometry.h"
#include "engine/scene/mesh_gen.h"
#include "engine/scene/shape_mesh.h"

namespace {

void ensureDevice() {
  consoleLogging = false;
  if (!gfxReady()) SetupVulkan(VulkanSetupOptions{});
}

// The bytes of a finished geometry: every attribute's vertices and every surface's indices.
std::vector<std::pair<const uint8_t*, size_t>> geometryBytes(const Geometry* g) {
  std::vector<std::pair<const uint8_t*, size_t>> parts;
  for (size_t a = 0; a < g->attributes.size(); ++a)
    parts.push_back(
        {g->attributeBuffers[a]->hostCopy, (size_t)GeometryAttributeElementSize(g->attributes[a]) * g->vertexCount});
  for (const GeometrySurface* s : g->surfaces)
    parts.push_back({s->indexBuffer->hostCopy, (size_t)s->triangleCount * 12});
  return parts;
}

void copyParts(benchmark::State& state, const std::vector<std::pair<const uint8_t*, size_t>>& parts) {
  size_t total = 0;
  for (const auto& p : parts) total += p.second;
  std::vector<uint8_t> destination(total);
  for (auto _ : state) {
    uint8_t* out = destination.data();
    for (const auto& p : parts) {
      std::memcpy(out, p.first, p.second);
      out += p.second;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)total);
}

void BM_MeshGenCube_1_64(benchmark::State& state) {
  ensureDevice();
  size_t bytes = 0;
  for (auto _ : state) {
    Geometry* g = meshGenCube(1.0f, 64);
    state.PauseTiming();
    bytes = 0;
    for (const auto& p : geometryBytes(g)) bytes += p.second;
    GeometryDestroy(g);
    gfxAdvanceFrame();
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_MeshGenCube_1_64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfTheCubesBytes(benchmark::State& state) {
  ensureDevice();
  Geometry* g = meshGenCube(1.0f, 64);
  copyParts(state, geometryBytes(g));
  GeometryDestroy(g);
}
BENCHMARK(BM_MemcpyOfTheCubesBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShapeCreateSubdividedSphere_6(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    ShapeMesh* sphere = shapeCreateSubdividedSphere(6);
    state.PauseTiming();
    bytes = (size_t)sphere->pointCount * 24 + (size_t)sphere->triangleCount * 12;
    shapeDestroy(sphere);
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_ShapeCreateSubdividedSphere_6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfTheSpheresBytes(benchmark::State& state) {
  ShapeMesh* sphere = shapeCreateSubdividedSphere(6);
  copyParts(state, {{(const uint8_t*)sphere->points, (size_t)sphere->pointCount * 12},
                    {(const uint8_t*)sphere->normals, (size_t)sphere->pointCount * 12},
                    {(const uint8_t*)sphere->triangles, (size_t)sphere->triangleCount * 12}});
  shapeDestroy(sphere);
}
BENCHMARK(BM_MemcpyOfTheSpheresBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
