// Geometry costs against references measured in the same run:
//   - GeometryUpdate of a 1,000,000-vertex geometry ("VTXCoords", "VTXNormals", "VTXUV0",
//     "VTXUV1": 40 bytes a vertex), every buffer dirty, until the GPU has the bytes; against a
//     plain memcpy of the same bytes.
//   - entCreateSimplifiedObject of a 200,000-triangle mesh at ratio 0.125 (simplify, remap every
//     attribute, create and upload the new geometry); against meshoptimizer's own simplify call on
//     the same data. The difference is what the wrapping costs.
// Times are wall-clock (the upload waits for the GPU).
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/core/log.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"

namespace {

void ensureDevice() {
  consoleLogging = false;
  if (!gfxReady()) SetupVulkan(VulkanSetupOptions{});
}

constexpr uint32_t kUpdateVertices = 1'000'000;

Geometry* updateGeometry() {
  static Geometry* g = nullptr;
  if (g) return g;
  g = GeometryCreate(kUpdateVertices, 1, 1024, 1, {kGeometryCoords, kGeometryNormals, kGeometryUV0, kGeometryUV1});
  for (GpuBuffer* b : g->attributeBuffers)
    for (uint64_t i = 0; i < b->size; ++i) b->hostCopy[i] = (uint8_t)(i * 7);
  return g;
}

uint64_t attributeBytes(const Geometry* g) {
  uint64_t n = 0;
  for (const GpuBuffer* b : g->attributeBuffers) n += b->size;
  return n;
}

void BM_GeometryUpdate1MVertices(benchmark::State& state) {
  ensureDevice();
  Geometry* g = updateGeometry();
  for (auto _ : state) {
    for (GpuBuffer* b : g->attributeBuffers) b->dirty = 1;
    GeometryUpdate(g);
    vkDeviceWaitIdle(gfxDevice());
    state.PauseTiming();
    gfxAdvanceFrame();
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)attributeBytes(g));
}
BENCHMARK(BM_GeometryUpdate1MVertices)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
  Geometry* g = updateGeometry();
  std::vector<uint8_t> destination(attributeBytes(g));
  for (auto _ : state) {
    uint8_t* out = destination.data();
    for (const GpuBuffer* b : g->attributeBuffers) {
      std::memcpy(out, b->hostCopy, b->size);
      out += b->size;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)destination.size());
}
BENCHMARK(BM_MemcpyOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bumpy grid of 250 x 400 quads: 200,000 triangles, 100,651 vertices with positions, normals
// and texture coordinates.
Object* simplifySource() {
  static Object* o = nullptr;
  if (o) return o;
  constexpr uint32_t qx = 250, qy = 400, vx = qx + 1, vy = qy + 1;
  o = entCreateObject(vx * vy, 1, {kGeometryCoords, kGeometryNormals, kGeometryUV0});
  Geometry* g = o->geometry;
  float* coords = (float*)g->attributeBuffers[g->coordsIndex]->hostCopy;
  float* uvs = (float*)g->attributeBuffers[g->uv0Index]->hostCopy;
  for (uint32_t y = 0; y < vy; ++y)
    for (uint32_t x = 0; x < vx; ++x) {
      const uint32_t v = y * vx + x;
      const float fx = (float)x / qx, fy = (float)y / qy;
      coords[3 * v] = fx;
      coords[3 * v + 1] = fy;
      coords[3 * v + 2] = 0.05f * std::sin(17.0f * fx) * std::cos(11.0f * fy);
      uvs[2 * v] = fx;
      uvs[2 * v + 1] = fy;
    }
  GeometrySurface* s = g->surfaces[0];
  SurfaceReserve(s, 2 * qx * qy);
  uint32_t* idx = (uint32_t*)s->indexBuffer->hostCopy;
  for (uint32_t y = 0; y < qy; ++y)
    for (uint32_t x = 0; x < qx; ++x) {
      const uint32_t a = y * vx + x, b = a + 1, c = a + vx, d = c + 1;
      const uint32_t quad[6] = {a, b, d, a, d, c};
      std::memcpy(idx, quad, sizeof quad);
      idx += 6;
    }
  GeometryComputeNormals(g);
  GeometryUpdate(g);
  return o;
}

constexpr float kRatio = 0.125f;

void BM_EntCreateSimplifiedObject200kTriangles(benchmark::State& state) {
  ensureDevice();
  Object* source = simplifySource();
  uint32_t kept = 0;
  for (auto _ : state) {
    Object* simplified = entCreateSimplifiedObject(source, kRatio);
    state.PauseTiming();
    kept = simplified->geometry->surfaces[0]->triangleCount;
    GeometryDestroy(simplified->geometry);
    delete simplified;
    gfxAdvanceFrame();
    state.ResumeTiming();
  }
  state.counters["triangles_kept"] = kept;
}
BENCHMARK(BM_EntCreateSimplifiedObject200kTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeshoptSimplifyOfTheSameMesh(benchmark::State& state) {
  ensureDevice();
  const Geometry* g = simplifySource()->geometry;
  const GeometrySurface* s = g->surfaces[0];
  const size_t count = (size_t)s->triangleCount * 3;
  std::vector<uint32_t> out(count);
  size_t kept = 0;
  for (auto _ : state) {
    kept = meshopt_simplify(out.data(), (const uint32_t*)s->indexBuffer->hostCopy, count,
                            (const float*)g->attributeBuffers[g->coordsIndex]->hostCopy, g->vertexCount, 12,
                            (size_t)((double)count * kRatio), 0.01f, 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["triangles_kept"] = (double)(kept / 3);
}
BENCHMARK(BM_MeshoptSimplifyOfTheSameMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
