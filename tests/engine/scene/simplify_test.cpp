// Simplified objects: every surface keeps its own vertices with all their attributes, its
// indices address them in the new geometry, and the wrapping keeps meshoptimizer's result; the
// slot that makes one on a worker gives the same object when first read.
//
// Sections: fixture; surfaces and attributes; degenerate sources; the slot built on a worker.
#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <cmath>
#include <set>

#include "engine/scene/entity.h"
#include "engine/scene/simplify.h"
#include "geometry_support.h"
#include "support/log_capture.h"

namespace {

class SimplifyTest : public GpuTest {
 protected:
  void TearDown() override {
    for (Object* o : objects) {
      if (o) GeometryDestroy(o->geometry);
      delete o;
    }
    GpuTest::TearDown();
  }
  Object* keep(Object* o) {
    objects.push_back(o);
    return o;
  }
  std::vector<Object*> objects;
};

constexpr uint32_t kGrid = 21;  // vertices per side of one surface's grid

// A bumpy grid per surface, each in its own x range; the vertices of the last surface come first
// in the vertex list. "VTXUV0" holds (source vertex, surface) so each kept vertex can be traced.
Object* gridMesh(uint32_t surfaces) {
  const uint32_t perSurface = kGrid * kGrid;
  Object* object = entCreateObject(perSurface * surfaces, surfaces, {kGeometryCoords, kGeometryUV0, kGeometryNormals});
  Geometry* g = object->geometry;
  for (uint32_t si = 0; si < surfaces; ++si) {
    const uint32_t first = (surfaces - 1 - si) * perSurface;
    for (uint32_t y = 0; y < kGrid; ++y)
      for (uint32_t x = 0; x < kGrid; ++x) {
        const uint32_t v = first + y * kGrid + x;
        const float fx = (float)x / (kGrid - 1), fy = (float)y / (kGrid - 1);
        float* p = floatsOf(g, "VTXCoords", v);
        p[0] = fx + 2.0f * (float)si;
        p[1] = fy;
        p[2] = 0.15f * std::sin(6.0f * fx) * std::cos(5.0f * fy);
        float* uv = floatsOf(g, "VTXUV0", v);
        uv[0] = (float)v;
        uv[1] = (float)si;
      }
    for (uint32_t y = 0; y + 1 < kGrid; ++y)
      for (uint32_t x = 0; x + 1 < kGrid; ++x) {
        const uint32_t a = first + y * kGrid + x, b = a + 1, c = a + kGrid, d = c + 1;
        appendTriangle(g->surfaces[si], a, b, d);
        appendTriangle(g->surfaces[si], a, d, c);
      }
  }
  GeometryComputeNormals(g);
  GeometryUpdate(g);
  return object;
}

// meshoptimizer's own result for one surface, with the options the wrapper uses.
size_t directIndexCount(const Geometry* g, uint32_t surface, float ratio, unsigned options) {
  const GeometrySurface* s = g->surfaces[surface];
  std::vector<uint32_t> out((size_t)s->triangleCount * 3);
  return meshopt_simplify(out.data(), (const uint32_t*)s->indexBuffer->hostCopy, out.size(),
                          (const float*)g->attributeBuffers[g->coordsIndex]->hostCopy, g->vertexCount, 12,
                          (size_t)(s->triangleCount * 3.0 * ratio), 0.01f, options, nullptr);
}

}  // namespace

TEST_F(SimplifyTest, EverySurfaceKeepsItsOwnVerticesAndAttributes) {
  struct Case {
    uint32_t surfaces;
    float ratio;
  } cases[] = {{2, 0.25f}, {3, 0.125f}, {1, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surfaces);
    Object* source = keep(gridMesh(c.surfaces));
    Geometry* from = source->geometry;
    Object* simplified = keep(entCreateSimplifiedObject(source, c.ratio));
    ASSERT_NE(simplified, nullptr);
    Geometry* to = simplified->geometry;
    ASSERT_NE(to, nullptr);
    ASSERT_EQ(to->surfaces.size(), (size_t)c.surfaces);
    ASSERT_EQ(to->attributes.size(), from->attributes.size());
    EXPECT_GT(to->vertexCount, 0u);
    EXPECT_LT(to->vertexCount, from->vertexCount);

    std::vector<int> used(to->vertexCount, 0);
    for (uint32_t si = 0; si < c.surfaces; ++si) {
      SCOPED_TRACE(si);
      const GeometrySurface* s = to->surfaces[si];
      const unsigned options = c.surfaces > 1 ? meshopt_SimplifyLockBorder : 0;
      EXPECT_EQ((size_t)s->triangleCount * 3, directIndexCount(from, si, c.ratio, options));
      EXPECT_GT(s->triangleCount, 0u);
      EXPECT_LT(s->triangleCount, from->surfaces[si]->triangleCount);
      int wrong = 0;
      const std::vector<uint32_t> indices = indicesOf(s);
      for (uint32_t index : indices) {
        if (index >= to->vertexCount) {
          ADD_FAILURE() << "index " << index << " of " << to->vertexCount << " vertices";
          break;
        }
        ++used[index];
        // The kept vertex is a vertex of the same surface in the source, with all its attributes.
        const float* uv = floatsOf(to, "VTXUV0", index);
        const uint32_t origin = (uint32_t)uv[0];
        if (origin >= from->vertexCount || uv[1] != (float)si) {
          ++wrong;
          continue;
        }
        for (const char* name : {"VTXCoords", "VTXNormals"})
          if (std::memcmp(floatsOf(to, name, index), floatsOf(from, name, origin), 12) != 0) ++wrong;
      }
      EXPECT_EQ(wrong, 0);
    }
    for (int n : used) EXPECT_GT(n, 0);  // no vertex left unused

    // Uploaded and wrapped: clean buffers, the GPU holds the positions, bounds from the geometry.
    for (GpuBuffer* b : to->attributeBuffers) EXPECT_EQ(b->dirty, 0);
    for (const GeometrySurface* s : to->surfaces) EXPECT_EQ(s->indexBuffer->dirty, 0);
    GpuBuffer* coords = to->attributeBuffers[to->coordsIndex];
    EXPECT_EQ(gpu_read_buffer(coords, 0, coords->size), hostBytes(coords, coords->size));
    float bounds[6];
    GeometryComputeBounds(to, bounds);
    EXPECT_EQ(std::vector<float>(simplified->bounds, simplified->bounds + 6), std::vector<float>(bounds, bounds + 6));
    EXPECT_FLOAT_EQ(bounds[0], 0.0f);
    EXPECT_FLOAT_EQ(bounds[3], 2.0f * (float)(c.surfaces - 1) + 1.0f);  // borders stay
  }
}

// What cannot be simplified: no object, no geometry, no positions give null with a reason; an
// empty mesh and a surface naming missing vertices give valid, empty results.
TEST_F(SimplifyTest, DegenerateSources) {
  EXPECT_EQ(entCreateSimplifiedObject(nullptr, 0.5f), nullptr);
  Object bare;
  EXPECT_EQ(entCreateSimplifiedObject(&bare, 0.5f), nullptr);

  Object* noCoords = keep(entCreateObject(3, 1, {kGeometryUV0}));
  appendTriangle(noCoords->geometry->surfaces[0], 0, 1, 2);
  {
    LogCapture log;
    EXPECT_EQ(entCreateSimplifiedObject(noCoords, 0.5f), nullptr);
    EXPECT_TRUE(log.has("Simplification needs \"VTXCoords\""));
  }

  Object* empty = keep(entCreateObject(0, 2, {kGeometryCoords, kGeometryAlbedo}));
  Object* fromEmpty = keep(entCreateSimplifiedObject(empty, 0.5f));
  ASSERT_NE(fromEmpty, nullptr);
  EXPECT_EQ(fromEmpty->geometry->vertexCount, 0u);
  ASSERT_EQ(fromEmpty->geometry->surfaces.size(), 2u);
  for (const GeometrySurface* s : fromEmpty->geometry->surfaces) EXPECT_EQ(s->triangleCount, 0u);
  for (const GpuBuffer* b : fromEmpty->geometry->attributeBuffers) EXPECT_GE(b->size, kGeometryMinimumBufferSize);

  Object* broken = keep(gridMesh(2));
  appendTriangle(broken->geometry->surfaces[0], 0, 1, 100000);
  for (float ratio : {0.25f, NAN, -1.0f, 7.0f}) {
    SCOPED_TRACE(ratio);
    LogCapture log;
    Object* result = keep(entCreateSimplifiedObject(broken, ratio));
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(log.has("names vertex 100000"));
    EXPECT_EQ(result->geometry->surfaces[0]->triangleCount, 0u);
    EXPECT_GT(result->geometry->surfaces[1]->triangleCount, 0u);
  }
}

namespace {
// Everything a simplified object is made of: counts, every attribute's bytes and every surface's
// indices on the host, and the whole of every attribute buffer on the GPU.
void expectSameSimplified(Object* a, Object* b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const Geometry *ga = a->geometry, *gb = b->geometry;
  ASSERT_EQ(ga->vertexCount, gb->vertexCount);
  ASSERT_EQ(ga->attributeBuffers.size(), gb->attributeBuffers.size());
  ASSERT_EQ(ga->surfaces.size(), gb->surfaces.size());
  for (size_t i = 0; i < ga->attributeBuffers.size(); ++i) {
    SCOPED_TRACE(ga->attributes[i].name);
    const GpuBuffer *x = ga->attributeBuffers[i], *y = gb->attributeBuffers[i];
    ASSERT_EQ(x->size, y->size);
    EXPECT_EQ(hostBytes(x, x->size), hostBytes(y, y->size));
    EXPECT_EQ(gpu_read_buffer(y, 0, y->size), hostBytes(y, y->size));
  }
  for (size_t s = 0; s < ga->surfaces.size(); ++s) {
    EXPECT_EQ(indicesOf(ga->surfaces[s]), indicesOf(gb->surfaces[s]));
    EXPECT_EQ(gb->surfaces[s]->indexBuffer->dirty, 0);  // uploaded (index buffers cannot be read back)
  }
  EXPECT_EQ(std::vector<float>(a->bounds, a->bounds + 6), std::vector<float>(b->bounds, b->bounds + 6));
}
}  // namespace

// A slot made on a worker gives, when first read, what the direct call gives; later reads give
// the same object.
TEST_F(SimplifyTest, SlotBuiltOnAWorkerMatchesTheDirectCall) {
  struct Case {
    uint32_t surfaces;
    float ratio;
  } cases[] = {{1, 0.125f}, {3, 0.25f}, {2, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surfaces);
    Object* source = keep(gridMesh(c.surfaces));
    SimplifiedObjectSlot slot;
    slot.build(source, c.ratio);
    EXPECT_TRUE(slot.pending());
    Object* direct = keep(entCreateSimplifiedObject(source, c.ratio));
    Object* joined = keep(slot);
    EXPECT_FALSE(slot.pending());
    EXPECT_EQ(slot.get(), joined);
    expectSameSimplified(direct, joined);
  }
}

// The worker's warnings are written when the slot is read, not while it runs; an object that
// cannot be simplified gives null. A slot dropped unread (destroyed or given another object)
// waits for its worker and leaves nothing behind.
TEST_F(SimplifyTest, SlotLogsOnFirstReadAndCanBeDroppedUnread) {
  Object* noCoords = keep(entCreateObject(3, 1, {kGeometryUV0}));
  appendTriangle(noCoords->geometry->surfaces[0], 0, 1, 2);
  {
    LogCapture log;
    SimplifiedObjectSlot slot;
    slot.build(noCoords, 0.5f);
    EXPECT_TRUE(slot.pending());
    // Reading another slot writes only that slot's warning, however far this one's worker got.
    SimplifiedObjectSlot other;
    other.build(noCoords, 0.5f);
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_EQ(log.count("Simplification needs \"VTXCoords\""), 1);
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_EQ(log.count("Simplification needs \"VTXCoords\""), 2);
  }

  Object* source = keep(gridMesh(2));
  {
    SimplifiedObjectSlot dropped;
    dropped.build(source, 0.25f);
  }
  SimplifiedObjectSlot replaced;
  replaced.build(source, 0.25f);
  Object* made = keep(entCreateSimplifiedObject(source, 0.5f));
  replaced = made;
  EXPECT_FALSE(replaced.pending());
  EXPECT_EQ(replaced.get(), made);
  replaced.build(source, 0.25f);
  replaced.build(source, 0.5f);
  expectSameSimplified(made, keep(replaced));
}
