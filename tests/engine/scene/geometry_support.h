#pragma once
// Small helpers of the geometry tests: buffer names, host and GPU contents, appending triangles.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/scene/geometry.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"

// The name a buffer was created under ("" when it has no GPU buffer).
inline std::string bufferName(const GpuBuffer* b) {
  GpuBufferInfo* info = b ? gpubufferFind(b->id) : nullptr;
  return info ? info->name : std::string();
}

inline std::vector<uint8_t> hostBytes(const GpuBuffer* b, uint64_t size) {
  return std::vector<uint8_t>(b->hostCopy, b->hostCopy + size);
}

inline std::vector<uint32_t> readU32(const GpuBuffer* b, uint32_t count) {
  std::vector<uint8_t> bytes = gpu_read_buffer(b, 0, (uint64_t)count * 4);
  std::vector<uint32_t> values(count);
  std::memcpy(values.data(), bytes.data(), (size_t)count * 4);
  return values;
}

// Appends a triangle the way loaders and generators do.
inline void appendTriangle(GeometrySurface* s, uint32_t a, uint32_t b, uint32_t c) {
  SurfaceReserve(s, s->triangleCount + 1);
  const uint32_t t[3] = {a, b, c};
  std::memcpy(s->indexBuffer->hostCopy + (size_t)(s->triangleCount - 1) * 12, t, 12);
  s->indexBuffer->dirty = 1;
}

inline float* floatsOf(Geometry* g, const char* name, uint32_t vertex = 0) {
  return (float*)GeometryAttributeData(g, name, vertex);
}

inline std::vector<uint32_t> indicesOf(const GeometrySurface* s) {
  const uint32_t* p = (const uint32_t*)s->indexBuffer->hostCopy;
  return std::vector<uint32_t>(p, p + (size_t)s->triangleCount * 3);
}

// A drawing test that destroys the geometries it keeps.
class GeometryOwningTest : public DrawTest {
 protected:
  void TearDown() override {
    for (Geometry* g : owned) GeometryDestroy(g);
    DrawTest::TearDown();
  }
  Geometry* keep(Geometry* g) {
    owned.push_back(g);
    return g;
  }
  std::vector<Geometry*> owned;
};
