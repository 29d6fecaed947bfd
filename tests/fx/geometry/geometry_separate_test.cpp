// The separate node on the host: the face values of its ring search (seeds, parents, entry edges,
// pieces), the colour of a face value, the separated geometry it builds, and the node around them
// (pins, records, parameter blocks, where its source comes from, export and renaming). Beside it,
// the trace-bounces geometry node, which only carries variables, pins and a record. Geometries and
// parameter blocks are GPU buffers, so the device is up (lavapipe, validation on).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/core/math.h"
#include "engine/graph/frame_context.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/snippet_injection.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/mesh_gen.h"
#include "engine/scene/resource_records.h"
#include "fx/geometry/fx_geometry.h"
#include "fx/geometry/geometryseparatefx.h"
#include "fx/geometry/geometrytracebouncesfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/gpu_fixture.h"

namespace {

// Deleter for the Mesh handle: a Geometry from GeometryCreate or meshGenCube goes back through
// GeometryDestroy when the handle leaves scope. This also holds when an ASSERT returns from a test
// early.
struct GeometryFree {
  void operator()(Geometry* g) const { GeometryDestroy(g); }
};
using Mesh = std::unique_ptr<Geometry, GeometryFree>;

// A mesh of the given corners and triangles per surface, with vertex colours when given.
Geometry* meshOf(const std::vector<float>& corners, const std::vector<std::vector<uint32_t>>& surfaces,
                 const std::vector<float>& albedo = {}) {
  // Coordinates are always the first attribute and albedo, when given, the second.
  // BuiltinDataByItsId relies on that order when it compares against attributeBuffers[0] and [1].
  std::vector<GeometryAttribute> attributes = {kGeometryCoords};
  if (!albedo.empty()) attributes.push_back(kGeometryAlbedo);
  // Vertex count is corners.size() / 3, so 12 floats make 4 vertices. There is one surface per
  // index list. The 1 and 1024 are passed as they stand.
  Geometry* g = GeometryCreate(uint32_t(corners.size() / 3), 1, 1024, uint32_t(surfaces.size()), attributes);
  // Copies 4 bytes per float straight into the host copies. The caller gives three floats per
  // vertex for both corners and albedo.
  std::memcpy(GeometryGetBuiltinData(g, GEOMETRY_COORDS), corners.data(), corners.size() * 4);
  if (!albedo.empty()) std::memcpy(GeometryGetBuiltinData(g, GEOMETRY_ALBEDO), albedo.data(), albedo.size() * 4);
  for (size_t s = 0; s < surfaces.size(); ++s) {
    // Reserves indices/3 triangles before copying, so the surface's host copy has room for the
    // memcpy that follows.
    SurfaceReserve(g->surfaces[s], uint32_t(surfaces[s].size() / 3));
    std::memcpy(g->surfaces[s]->indexBuffer->hostCopy, surfaces[s].data(), surfaces[s].size() * 4);
  }
  return g;
}

// `count` triangles with vertices of their own, side by side along x.
std::vector<float> looseCorners(int count) {
  std::vector<float> c;
  // Triangle t has corners (2t, 0, 0), (2t+1, 0, 0) and (2t, 1, 0): a unit right triangle, with
  // triangles 2 apart. No corner is shared, and 2 triangles give 18 floats.
  for (int t = 0; t < count; ++t)
    for (float p : {2.0f * t, 0.0f, 0.0f, 2.0f * t + 1, 0.0f, 0.0f, 2.0f * t, 1.0f, 0.0f}) c.push_back(p);
  return c;
}
std::vector<uint32_t> looseIndices(int count) {
  // Indices 0 to 3*count-1 in order, so every triangle uses its own three vertices and no two
  // triangles share an edge.
  std::vector<uint32_t> i;
  for (uint32_t k = 0; k < uint32_t(count) * 3; ++k) i.push_back(k);
  return i;
}

// The CPU copy of one surface's index buffer, read as 32-bit indices; the first surface by
// default.
const uint32_t* indicesOf(const Geometry* g, size_t surface = 0) {
  return reinterpret_cast<const uint32_t*>(g->surfaces[surface]->indexBuffer->hostCopy);
}

// The edge of triangle t (0: corners 0-1, 1: 1-2, 2: 2-0) that triangle u also has, or -1.
int sharedEdge(const uint32_t* idx, uint32_t t, uint32_t u) {
  // Edge e of t runs from corner e to corner (e+1)%3. It is matched in either direction against
  // each edge of u, so winding does not matter, and the lowest matching e is returned.
  for (int e = 0; e < 3; ++e) {
    const uint32_t a = idx[3 * t + e], b = idx[3 * t + (e + 1) % 3];
    for (int f = 0; f < 3; ++f) {
      const uint32_t c = idx[3 * u + f], d = idx[3 * u + (f + 1) % 3];
      if ((a == c && b == d) || (a == d && b == c)) return e;
    }
  }
  // Returned when no edge pair matches, including when t and u share only a corner.
  return -1;
}

// Steps over shared edges from triangle 0 by a plain breadth-first walk (every pair compared).
std::vector<int> walkFromTriangleZero(const uint32_t* idx, uint32_t count) {
  // -1 marks a triangle not yet reached. This walk is independent of the code under test and
  // serves as the reference distances.
  std::vector<int> d(count, -1);
  std::deque<uint32_t> queue = {0};
  d[0] = 0;
  while (!queue.empty()) {
    const uint32_t t = queue.front();
    queue.pop_front();
    // Each dequeued triangle is compared with every other one. u != t is needed because a triangle
    // shares all its edges with itself.
    for (uint32_t u = 0; u < count; ++u)
      if (d[u] < 0 && u != t && sharedEdge(idx, u, t) >= 0) d[u] = d[t] + 1, queue.push_back(u);
  }
  return d;
}

// Checks that each face value packs the ring distance above two bits holding the entry edge, with
// triangle 0 as the only seed when no albedo is given.
TEST(GeometrySeparateFaces, WeldedMeshesRingByRingFromTriangleZero) {
  for (int n : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "welded cube of " << n << " x " << n << " cells a side");
    Mesh cube(meshGenCube(1.0f, n));
    ASSERT_TRUE(cube);
    const uint32_t count = cube->surfaces[0]->triangleCount;
    const uint32_t* idx = indicesOf(cube.get());
    // No albedo (null, zero corners) and separation 0, so only triangle 0 can seed.
    const std::vector<uint32_t> values = geometrySeparateFaceValues(idx, count, nullptr, 0, 0);
    ASSERT_EQ(values.size(), count);
    // A seed's value is 2: distance 0 with 2 in the low bits.
    EXPECT_EQ(values[0], 2u) << "the seed";
    const std::vector<int> steps = walkFromTriangleZero(idx, count);
    int neighbours = 0;
    for (uint32_t t = 1; t < count; ++t) {
      SCOPED_TRACE(testing::Message() << "triangle " << t);
      ASSERT_GE(steps[t], 1) << "a closed mesh is one piece";
      // Upper bits give the distance in rings; the low two bits give the entry edge index, 0 to 2.
      const uint32_t distance = values[t] >> 2, edge = values[t] & 3;
      EXPECT_EQ(distance, uint32_t(steps[t]));
      ASSERT_LE(edge, 2u);
      // A direct neighbour of triangle 0 is at distance 1 and enters over the edge it shares with
      // triangle 0. If sharedEdge gives 1, the value is (1 << 2) | 1 = 5.
      if (steps[t] == 1) {
        ++neighbours;
        EXPECT_EQ(values[t], (1u << 2) | uint32_t(sharedEdge(idx, t, 0)));
      }
      // The entry edge leads to a parent one ring in, and no edge before it does.
      for (uint32_t e = 0; e <= edge; ++e) {
        bool parentThere = false;
        for (uint32_t u = 0; u < count; ++u)
          if (u != t && sharedEdge(idx, t, u) == int(e) && (values[u] >> 2) + 1 == distance) parentThere = true;
        EXPECT_EQ(parentThere, e == edge) << "edge " << e;
      }
    }
    // Expected three ring-one neighbours, one across each edge of triangle 0.
    EXPECT_EQ(neighbours, 3);
  }
}

// Table of index lists, optional corner colours, separation and the exact face values expected.
TEST(GeometrySeparateFaces, SeedsPiecesAndTies) {
  // Three corners of a fan: triangles 0 (0, 1, 3) and 1 (1, 2, 4) around triangle 2 (2, 0, 1).
  const std::vector<uint32_t> fan = {0, 1, 3, 1, 2, 4, 2, 0, 1};
  // Five vertices need 15 floats. Only vertex 4 is set, with length sqrt(3 × 0.36) ≈ 1.04, above
  // 0.95, so triangle 1 (1, 2, 4) becomes a seed.
  std::vector<float> fanAlbedo(15, 0.0f);
  fanAlbedo[12] = 0.6f, fanAlbedo[13] = 0.6f, fanAlbedo[14] = 0.6f;  // vertex 4: length 1.04
  std::vector<float> dimAlbedo(15, 0.0f);
  // sqrt(3 × 0.25) ≈ 0.87 is not above 0.95, so here triangle 1 is reached through triangle 2
  // instead.
  dimAlbedo[12] = 0.5f, dimAlbedo[13] = 0.5f, dimAlbedo[14] = 0.5f;  // length 0.87
  // Two welded quads apart: triangles 0, 1 share (1, 2); triangles 2, 3 share (5, 6).
  const std::vector<uint32_t> quads = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
  // Four loose triangles use 12 vertices, so 36 floats.
  std::vector<float> looseAlbedo(12 * 3, 0.0f);
  // Offset 21 is the red channel of vertex 7, the middle corner of triangle 2 (6, 7, 8). Its
  // length 1.0 makes triangle 2 a seed, and seeds are not counted as pieces: triangle 3 still
  // starts at 6, not 9.
  looseAlbedo[2 * 9 + 3] = 1.0f;  // triangle 2, its second corner: pure red
  // In the quads case with separation 5, triangle 0 is the seed (2) and triangle 1 is one ring out
  // over its edge 0 (4). The unlinked quad starts its piece at distance 5 (20), and its second
  // triangle is at 6 over edge 0 (24).
  struct Case {
    const char* what;
    std::vector<uint32_t> indices;
    std::vector<float> albedo;
    int separation;
    std::vector<uint32_t> values;
  } cases[] = {
      {"separate triangles, separation 3", looseIndices(4), {}, 3, {2, 3 << 2, 6 << 2, 9 << 2}},
      {"separate triangles, separation 0", looseIndices(4), {}, 0, {2, 0, 0, 0}},
      {"a negative separation counts as 0", looseIndices(4), {}, -3, {2, 0, 0, 0}},
      {"a bright corner makes a seed; pieces after it", looseIndices(4), looseAlbedo, 3, {2, 3 << 2, 2, 6 << 2}},
      {"two pieces: the second starts at the separation", quads, {}, 5, {2, (1 << 2) | 0, 5 << 2, (6 << 2) | 0}},
      {"a tie between two seeds: the first edge in order", fan, fanAlbedo, 0, {2, 2, (1 << 2) | 1}},
      {"a corner colour of length 0.95 or less is no seed", fan, dimAlbedo, 0, {2, (2 << 2) | 0, (1 << 2) | 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t count = uint32_t(c.indices.size() / 3);
    const std::vector<uint32_t> values =
        geometrySeparateFaceValues(c.indices.data(), count, c.albedo.empty() ? nullptr : c.albedo.data(),
                                   uint32_t(c.albedo.size() / 3), c.separation);
    EXPECT_EQ(values, c.values);
  }
  // Null indices with a count of 0 yield no values.
  EXPECT_TRUE(geometrySeparateFaceValues(nullptr, 0, nullptr, 0, 3).empty());
}

// The colour coordinate is fract(distance × 0.0731) with the edge bits dropped: 100 gives 7.31, so
// 0.31.
TEST(GeometrySeparateFaces, ColourOfAFaceValue) {
  struct Case {
    uint32_t value;
    float coordinate;
  } cases[] = {
      {2, 0.0f},                  // a seed: distance 0
      {0, 0.0f},                  // a piece's first triangle at distance 0
      {(14u << 2) | 3, 0.0234f},  // fract(14 x 0.0731) = fract(1.0234); the edge bits do not count
      {(1u << 2) | 1, 0.0731f},   // one ring out
      {(100u << 2), 0.31f},       // fract(7.31)
  };
  for (const Case& c : cases) EXPECT_NEAR(geometrySeparateColorCoordinate(c.value), c.coordinate, 1e-4f) << c.value;

  // The map at 0 gives a fixed colour, used as the reference for clamping below.
  float rgb[3];
  geometrySeparateColorMap(0.0f, rgb);
  EXPECT_NEAR(rgb[0], 0.13572139f, 1e-6f);
  EXPECT_NEAR(rgb[1], 0.09140261f, 1e-6f);
  EXPECT_NEAR(rgb[2], 0.1066733f, 1e-6f);
  float below[3], above[3], one[3];
  // Inputs outside [0, 1] are clamped. -2 must equal the value at 0 and 7 the value at 1, bit for
  // bit (EXPECT_EQ).
  geometrySeparateColorMap(-2.0f, below);
  geometrySeparateColorMap(7.0f, above);
  geometrySeparateColorMap(1.0f, one);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(below[k], rgb[k]) << "clamped to 0";
    EXPECT_EQ(above[k], one[k]) << "clamped to 1";
  }
  // Red at 1 equals the sum of six terms, the first of which is red at 0.
  EXPECT_NEAR(one[0], 0.13572139 + 4.6153927 - 42.660324 + 132.13109 - 152.9424 + 59.28638, 1e-4);
}

// Geometries hold GPU buffers, so building needs the GPU fixture's device.
class GeometrySeparateBuild : public GpuTest {};

// Two surfaces: a welded quad (triangles 0, 1) and three triangles of their own; corner colours
// are dark, so triangle 0 is the only seed.
TEST_F(GeometrySeparateBuild, UnweldedCopyWithFaceValuesPerVertex) {
  // Unit quad at z = 0. The loose corners follow with 1 added to every z: the corner count is a
  // multiple of 3 before each vertex is pushed, so size % 3 == 2 marks the z float. This gives 13
  // vertices in all.
  std::vector<float> corners = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  for (float p : looseCorners(3)) corners.push_back(p + (corners.size() % 3 == 2 ? 1.0f : 0.0f));
  const std::vector<uint32_t> quad = {0, 1, 2, 2, 1, 3};
  const std::vector<uint32_t> loose = {4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Corner colour 0.1 everywhere has length about 0.17, so no corner makes a seed and triangle 0
  // alone seeds.
  Mesh source(meshOf(corners, {quad, loose}, std::vector<float>(corners.size(), 0.1f)));
  std::vector<uint32_t> values;
  // Separation 0; values receives the face values of the first surface only.
  Mesh out(geometrySeparateBuild(source.get(), 0, &values));
  ASSERT_TRUE(out);
  const std::vector<uint32_t> firstSurface = {2, (1 << 2) | 0};
  EXPECT_EQ(values, firstSurface);

  // 5 triangles × 3 fresh vertices = 15, against 13 in the source: the copy is unwelded.
  EXPECT_EQ(out->vertexCount, 15u);
  EXPECT_EQ(out->cardCount, 1u);
  ASSERT_EQ(out->surfaces.size(), 2u);
  EXPECT_EQ(out->surfaces[0]->triangleCount, 2u);
  EXPECT_EQ(out->surfaces[1]->triangleCount, 3u);
  // The per-vertex custom int attribute VTXTweenIdx carries the face value of the vertex's
  // triangle.
  const int tween = GeometryAttributeIndex(out.get(), "VTXTweenIdx");
  ASSERT_GE(tween, 0);
  EXPECT_EQ(out->attributes[size_t(tween)].builtin, GEOMETRY_CUSTOM);
  EXPECT_EQ(out->attributes[size_t(tween)].componentType, GEOMETRY_INT32);
  EXPECT_EQ(out->attributes[size_t(tween)].componentCount, 1);
  for (int b : {GEOMETRY_COORDS, GEOMETRY_NORMALS, GEOMETRY_ALBEDO})
    EXPECT_NE(GeometryGetBuiltinData(out.get(), b), nullptr) << b;

  // Triangle k of the second surface takes the first surface's value k (0 past its end).
  const std::vector<std::vector<uint32_t>> sourceTriangles = {quad, loose};
  // The second surface's triangle k reuses the first surface's value k: 2, then 4, then 0 past the
  // two values there are.
  const std::vector<std::vector<uint32_t>> expected = {{2, 1 << 2}, {2, 1 << 2, 0}};
  const auto* coords = reinterpret_cast<const float*>(GeometryGetBuiltinData(out.get(), GEOMETRY_COORDS));
  const auto* normals = reinterpret_cast<const float*>(GeometryGetBuiltinData(out.get(), GEOMETRY_NORMALS));
  const auto* albedo = reinterpret_cast<const float*>(GeometryGetBuiltinData(out.get(), GEOMETRY_ALBEDO));
  const auto* tweens = reinterpret_cast<const uint32_t*>(out->attributeBuffers[size_t(tween)]->hostCopy);
  // n counts output vertices across both surfaces; each triangle gets the next three, in order.
  uint32_t n = 0;
  for (size_t s = 0; s < 2; ++s)
    for (uint32_t k = 0; k < expected[s].size(); ++k, n += 3) {
      SCOPED_TRACE(testing::Message() << "surface " << s << ", triangle " << k);
      float colour[3];
      geometrySeparateColorMap(geometrySeparateColorCoordinate(expected[s][k]), colour);
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t w = n + c, v = sourceTriangles[s][3 * k + c];
        EXPECT_EQ(indicesOf(out.get(), s)[3 * k + c], w) << "fresh vertices in order";
        EXPECT_EQ(tweens[w], expected[s][k]);
        for (int a = 0; a < 3; ++a) {
          EXPECT_EQ(coords[3 * w + a], corners[3 * v + a]);
          // The source albedo (0.1) is replaced by the colour map of the triangle's face value.
          EXPECT_FLOAT_EQ(albedo[3 * w + a], colour[a]);
        }
        // Every triangle lies in a plane z = const: its own normal is +z or -z.
        EXPECT_NEAR(std::fabs(normals[3 * w + 2]), 1.0f, 1e-5f);
      }
    }
  // A null source builds nothing.
  EXPECT_EQ(geometrySeparateBuild(nullptr, 0), nullptr);
}

// The host copy of a built-in attribute, found by its builtin id.
TEST_F(GeometrySeparateBuild, BuiltinDataByItsId) {
  // Two loose triangles give 6 vertices, with 18 colour floats.
  Mesh g(meshOf(looseCorners(2), {looseIndices(2)}, std::vector<float>(18, 0.5f)));
  uint32_t vertices = 99;
  // The optional third argument receives the vertex count when the attribute is found.
  EXPECT_EQ(GeometryGetBuiltinData(g.get(), GEOMETRY_COORDS, &vertices), g->attributeBuffers[0]->hostCopy);
  EXPECT_EQ(vertices, 6u);
  EXPECT_EQ(GeometryGetBuiltinData(g.get(), GEOMETRY_ALBEDO, &vertices), g->attributeBuffers[1]->hostCopy);
  EXPECT_EQ(vertices, 6u);
  for (int missing : std::vector<int>{GEOMETRY_NORMALS, GEOMETRY_UV0, GEOMETRY_UV1, GEOMETRY_BONES_WEIGHTS,
                                      GEOMETRY_CUSTOM, -1, 99}) {
    // Reset to 99 so the check shows that a miss writes 0, also for ids out of range such as -1
    // and 99.
    vertices = 99;
    EXPECT_EQ(GeometryGetBuiltinData(g.get(), missing, &vertices), nullptr) << missing;
    EXPECT_EQ(vertices, 0u) << missing;
  }
  EXPECT_EQ(GeometryGetBuiltinData(nullptr, GEOMETRY_COORDS), nullptr);
}

// ---- the nodes ---------------------------------------------------------------------------------------

// Publishes a record on its one output, as a geometry source does.
class FakeSource : public EngineComponent {
 public:
  // The output pin is typed by the record and holds it from construction, so a linked node finds
  // the record without any processing.
  FakeSource(const std::string& n, Resource* r) : EngineComponent(44, n), tree(n, nullptr), record(r) {
    tree.owner = this;
    out = AddOutputPin("obj", r->type);
    out->record = r;
    UpdatePinLists();
  }
  // The record belongs to the test, not the fake. The pin drops its pointer here and nothing is
  // deleted.
  ~FakeSource() override { out->record = nullptr; }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  CvarTreeNode tree;
  Resource* record;
  OutputPin* out = nullptr;
};

// Links an "obj" input to an output and counts what it is told.
class FakeConsumer : public EngineComponent {
 public:
  // The link is set by output id at construction; no InputConnected is sent to the producer.
  FakeConsumer(const std::string& n, int outputId) : EngineComponent(6, n), tree(n, nullptr) {
    tree.owner = this;
    in = AddInputPin("obj", {ResourceType_Object}, false);
    in->links.push_back(outputId);
    UpdatePinLists();
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  // Each notice is counted and the record on the first linked output is read at that moment. This
  // lets a test check what the pin held when consumers were told.
  void InputChanged(int) override {
    ++told;
    OutputPin* out = find_output_pin_by_id(in->links.front());
    seen = out ? out->record : nullptr;
  }

  CvarTreeNode tree;
  InputPin* in = nullptr;
  int told = 0;
  Resource* seen = nullptr;
};

// Each test gets a fresh current project; teardown frees the nodes, then the object records, then
// the project.
class GeometryNodes : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    project = projectCreate("geometry nodes");
    projectMakeCurrent(project);
  }
  void TearDown() override {
    gpu_finish();
    // Nodes are deleted in reverse of insertion, so consumers and fakes added later go before the
    // nodes they link to.
    for (auto it = project->components->rbegin(); it != project->components->rend(); ++it) delete *it;
    project->components->clear();
    // Every record made by object() is freed here with its entity and geometry, whether or not it
    // was entered in the resource map.
    for (ObjectResource* r : records) {
      GeometryDestroy(r->object->geometry);
      delete r->object;
      delete r;
    }
    // The project stops being current before its lists are deleted.
    projectMakeCurrent(nullptr);
    delete project->components;
    delete project->resources;
    delete project;
    GpuTest::TearDown();
  }

  template <class T>
  T* add(EngineComponent* c) {
    // Appended to the current project's components. The cast assumes the caller names the real
    // type.
    currentComponents->push_back(c);
    return static_cast<T*>(c);
  }
  // An object record of the geometry; named ones go into the project's resources.
  ObjectResource* object(const std::string& name, Geometry* g, bool named = true) {
    auto* r = new ObjectResource(name);
    r->object = entCreateObjectFromGeometry(g);
    if (named) resInsert(currentResources, r);
    records.push_back(r);
    return r;
  }
  // Reads 4 bytes at a byte offset of the host copy through memcpy, with no alignment assumed.
  static float floatAt(const GpuBuffer* b, uint32_t offset) {
    float v;
    std::memcpy(&v, b->hostCopy + offset, 4);
    return v;
  }
  static int32_t intAt(const GpuBuffer* b, uint32_t offset) {
    int32_t v;
    std::memcpy(&v, b->hostCopy + offset, 4);
    return v;
  }
  // Exact-name lookup in the current resources; null when absent.
  static Resource* stored(const std::string& name) {
    auto it = currentResources->resources.find(name);
    return it == currentResources->resources.end() ? nullptr : it->second;
  }

  Project* project = nullptr;
  std::vector<ObjectResource*> records;
};

// Registers the geometry fx types, then checks the separate node's registry index, pins, variable
// branches and published records.
TEST_F(GeometryNodes, SeparateNodeVariablesPinsAndRecords) {
  fx_geometry_install();
  const ComponentTypeInfo* info = component_registry_find("GeometrySeparate");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(component_registry_index(info), 83);
  auto* node = add<geometryseparatefx>(component_registry_create(*info, "Sep"));
  ASSERT_NE(dynamic_cast<geometryseparatefx*>(static_cast<EngineComponent*>(node)), nullptr);

  struct Pin {
    const char* name;
    int type;
  };
  // Outputs 1 to 3 carry the modifier records, matched below by index i + 1.
  const std::vector<Pin> outputs = {{"obj", 5}, {"vm", 16}, {"mf1", 22}, {"mf2", 22}};
  ASSERT_EQ(node->outputs.size(), outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(node->outputs[i]->name, outputs[i].name);
    EXPECT_EQ(node->outputs[i]->type, outputs[i].type);
  }
  ASSERT_EQ(node->inputs.size(), 1u);
  EXPECT_EQ(node->inputs[0]->name, "obj");
  EXPECT_EQ(node->inputs[0]->acceptedTypes, std::vector<int>{5});
  EXPECT_FALSE(node->inputs[0]->multi);
  // The object output is empty until a refresh, while the modifier records are on their pins from
  // creation.
  EXPECT_EQ(node->outputs[0]->record, nullptr) << "no object record before the first refresh";
  EXPECT_TRUE(node->IsProcessedOnDemand());

  // The four branches and their variables, in order.
  struct Branch {
    const char* name;
    std::vector<std::string> variables;
  };
  const std::vector<Branch> branches = {
      {"Object", {"Export", "Object", "Mesh Piece Separation (%%)"}},
      {"Unwrap Modifier", {"Unwrap Factor", "Face Stretching", "Unwrap Spacing"}},
      {"FaceIdx Modifier Factor (mf1)", {"Modifier Function"}},
      {"Unwrap Factor Modifier Factor (mf2)", {"Modifier Function"}},
  };
  CvarTreeNode* tree = node->GetCvarTree();
  ASSERT_EQ(tree->children.size(), branches.size());
  EXPECT_TRUE(tree->cvars.empty());
  for (size_t b = 0; b < branches.size(); ++b) {
    EXPECT_EQ(tree->children[b]->name, branches[b].name);
    std::vector<std::string> names;
    for (const Cvar* c : tree->children[b]->cvars) names.push_back(c->name);
    EXPECT_EQ(names, branches[b].variables);
  }
  // Building the node's variable tree leaves the current tree back at the root.
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
  EXPECT_EQ(node->unwrapFactor.value[0], 0.5f);
  EXPECT_EQ(node->unwrapFactor.max, 100.0f);
  EXPECT_EQ(node->faceIdxFunction.value[0], 1.0f) << "Override";
  EXPECT_EQ(node->objectName.resource_type, ResourceType_Object);
  for (const Cvar* c : {&node->exportObject, &node->objectName, &node->pieceSeparation, &node->faceStretching,
                        &node->unwrapSpacing, &node->faceIdxFunction, &node->unwrapFactorFunction})
    EXPECT_FALSE(c->animatable) << c->name;
  EXPECT_TRUE(node->unwrapFactor.animatable);

  // The three modifier records: names, calls and the one include.
  struct Record {
    ModifierResource* record;
    int type;
    std::string name, call, paramsStruct;
  };
  // Each record's code wraps one call in a block. The {Name} placeholder is stored as is in both
  // the code and the declarations.
  const std::vector<Record> mods = {
      {node->vmRecord, 16, "geometryseparatefx/VM/Sep",
       "vertex_modifier_face_unwrap_apply({Name}_params, modifier_factor, vtx_input);",
       "VertexModifierFaceUnwrapParams"},
      {node->mf1Record, 22, "geometryseparatefx/MF1/Sep",
       "modifier_factor_face_unwrap_face_idx({Name}_params, modifier_factor);",
       "ModifierFactorFaceUnwrapFaceIdxParams"},
      {node->mf2Record, 22, "geometryseparatefx/MF2/Sep",
       "modifier_factor_face_unwrap_factor({Name}_params, modifier_factor);", "ModifierFactorFaceUnwrapFactorParams"},
  };
  for (size_t i = 0; i < mods.size(); ++i) {
    SCOPED_TRACE(mods[i].name);
    ASSERT_NE(mods[i].record, nullptr);
    EXPECT_EQ(node->outputs[i + 1]->record, mods[i].record);
    EXPECT_EQ(mods[i].record->type, mods[i].type);
    EXPECT_EQ(mods[i].record->name, mods[i].name);
    EXPECT_EQ(mods[i].record->code, "\n\n{\n\t" + mods[i].call + "\n}\n\n");
    EXPECT_EQ(mods[i].record->declarations,
              "\n\n#include <shaders/vertex_modifiers/face_unwrap_modifier.glsl>\n\nlayout (std140, row_major) "
              "uniform {Name}\n{\n\t" +
                  mods[i].paramsStruct + " {Name}_params;\n};\n\n");
    ASSERT_NE(mods[i].record->params, nullptr);
    // 16 bytes, four 4-byte fields; the next test reads them at offsets 0, 4, 8 and 12.
    EXPECT_EQ(mods[i].record->params->size, 16u) << "a whole std140 block";
  }
  EXPECT_EQ(node->objRecord->name, "geometryseparatefx/Sep/Object");

  // Renaming changes none of the modifier records' names.
  node->name = "Other";
  // Modifier record names keep the creation name. The object record keeps it too, since it is not
  // exported.
  node->NameChanged();
  EXPECT_EQ(node->vmRecord->name, "geometryseparatefx/VM/Sep");
  EXPECT_EQ(node->objRecord->name, "geometryseparatefx/Sep/Object") << "not exported: the name stays";
}

// Process writes unwrap factor, stretching and spacing as floats at 0, 4 and 8 of the vm block,
// with int 0 at 12. The mf1 block gets the function truncated to int (3.9 → 3). The mf2 block gets
// function 4, then factor and spacing.
TEST_F(GeometryNodes, SeparateNodeWritesItsThreeBlocksWhenProcessed) {
  auto* node = add<geometryseparatefx>(geometryseparatefx::Create("Sep"));
  node->unwrapFactor.value[0] = 2.5f;
  node->faceStretching.value[0] = 1.5f;
  node->unwrapSpacing.value[0] = 0.25f;
  node->faceIdxFunction.value[0] = 3.9f;       // "Subtract", truncated
  node->unwrapFactorFunction.value[0] = 4.0f;  // "Multiply"
  // Nulling the pointer checks that Process puts the block back on the record.
  node->vmRecord->params = nullptr;
  node->Process(nullptr, nullptr);
  EXPECT_EQ(node->vmRecord->params, node->vmParams) << "republished";
  EXPECT_EQ(floatAt(node->vmParams, 0), 2.5f);
  EXPECT_EQ(floatAt(node->vmParams, 4), 1.5f);
  EXPECT_EQ(floatAt(node->vmParams, 8), 0.25f);
  EXPECT_EQ(intAt(node->vmParams, 12), 0);
  EXPECT_EQ(intAt(node->mf1Params, 0), 3);
  EXPECT_EQ(intAt(node->mf2Params, 0), 4);
  EXPECT_EQ(floatAt(node->mf2Params, 4), 2.5f);
  EXPECT_EQ(floatAt(node->mf2Params, 8), 0.25f);
  // Uploaded whole.
  const std::vector<uint8_t> onGpu = gpu_read_buffer(node->mf2Params, 0, 16);
  EXPECT_EQ(std::memcmp(onGpu.data(), node->mf2Params->hostCopy, 16), 0);
}

// Covers the source by name, the rebuild triggers, export and rename, precedence of links, and
// withdrawal.
TEST_F(GeometryNodes, SeparateNodeSourceExportAndRename) {
  object("cube", meshGenCube(1.0f, 1));
  ObjectResource* quad =
      object("unnamed quad", meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {{0, 1, 2, 2, 1, 3}}), false);
  auto* node = add<geometryseparatefx>(geometryseparatefx::Create("Sep"));
  // Consumer linked to the node's object output, counting its notices.
  auto* consumer = add<FakeConsumer>(new FakeConsumer("Renderer", node->objOut->id));

  // By name.
  node->objectName.text = "cube";
  // A name change resolves the object from the resources and rebuilds: 36 vertices for the unit
  // cube's 12 triangles.
  node->VariableChanged(&node->objectName);
  ASSERT_NE(node->object, nullptr);
  EXPECT_EQ(node->objOut->record, static_cast<Resource*>(node->objRecord));
  EXPECT_EQ(node->objRecord->object, node->object);
  EXPECT_EQ(node->object->geometry, node->geometry);
  EXPECT_EQ(node->geometry->vertexCount, 36u);
  // One notice per refresh, sent after the record is on the pin.
  EXPECT_EQ(consumer->told, 1);
  EXPECT_EQ(consumer->seen, node->objRecord) << "the record is on the pin when the consumers are told";
  EXPECT_EQ(stored("geometryseparatefx/Sep/Object"), nullptr) << "not exported";

  // Only "Object" and the separation rebuild.
  const int rebuilds = node->rebuilds;
  for (Cvar* c : {&node->unwrapFactor, &node->faceStretching, &node->unwrapSpacing, &node->faceIdxFunction,
                  &node->exportObject}) {
    c->value[0] = 1;
    node->VariableChanged(c);
  }
  EXPECT_EQ(node->rebuilds, rebuilds);
  node->pieceSeparation.value[0] = 2;
  node->VariableChanged(&node->pieceSeparation);
  EXPECT_EQ(node->rebuilds, rebuilds + 1);

  // Exported (switched on above): entered under its name; the node is processed every frame.
  EXPECT_EQ(stored("geometryseparatefx/Sep/Object"), node->objRecord);
  EXPECT_FALSE(node->IsProcessedOnDemand());
  node->name = "Renamed";
  node->NameChanged();
  // Renaming moves the entry: the old key is removed and the record is stored under the new one.
  EXPECT_EQ(stored("geometryseparatefx/Sep/Object"), nullptr);
  EXPECT_EQ(stored("geometryseparatefx/Renamed/Object"), node->objRecord);
  EXPECT_EQ(node->objRecord->name, "geometryseparatefx/Renamed/Object");
  const int told = consumer->told;
  // Returns true, yet consumers get no notice, since only "Object" refreshes the output.
  EXPECT_TRUE(node->VariableResourceReplaced(&node->unwrapFactor, nullptr, nullptr));
  EXPECT_EQ(consumer->told, told) << "only \"Object\" refreshes";

  // A link wins over the name.
  auto* source = add<FakeSource>(new FakeSource("Quad", quad));
  // The linked quad (4 corners, 2 triangles) replaces the named cube: 6 unwelded vertices.
  node->objIn->links.push_back(source->out->id);
  node->InputConnected(node->objIn->id);
  ASSERT_NE(node->geometry, nullptr);
  EXPECT_EQ(node->geometry->vertexCount, 6u);

  // A linked record that is no object, then no source at all: the object is withdrawn.
  ModifierResource notAnObject(ResourceType_VertexModifier, "vm");
  auto* wrong = add<FakeSource>(new FakeSource("Wrong", &notAnObject));
  // A record of the wrong type withdraws the object. The record stays on the pin but empty, and it
  // leaves the resource map.
  node->objIn->links = {wrong->out->id};
  node->InputChanged(node->objIn->id);
  EXPECT_EQ(node->geometry, nullptr);
  EXPECT_EQ(node->objRecord->object, nullptr);
  EXPECT_EQ(node->objOut->record, node->objRecord) << "a record without object";
  EXPECT_EQ(stored("geometryseparatefx/Renamed/Object"), nullptr) << "withdrawn";
  node->objIn->links.clear();
  node->objectName.text = "nothing of that name";
  node->VariableChanged(&node->objectName);
  EXPECT_EQ(node->object, nullptr);
  // notAnObject lives on this test's stack, so the pin drops it before the test returns and
  // teardown deletes the nodes.
  wrong->out->record = nullptr;
}

// Its own output linked back into its input: the copy is made from the previous output, and the
// consumers' notification does not lead into an endless refresh.
TEST_F(GeometryNodes, SeparateNodeFedByItsOwnOutput) {
  object("cube", meshGenCube(1.0f, 1));
  auto* node = add<geometryseparatefx>(geometryseparatefx::Create("Sep"));
  node->objectName.text = "cube";
  node->VariableChanged(&node->objectName);
  ASSERT_NE(node->geometry, nullptr);
  // Face values of the first build, used to predict the seeds of the rebuild from the node's own
  // output.
  const std::vector<uint32_t> previous = node->faceValues;
  node->objIn->links.push_back(node->objOut->id);
  // The input now reads the node's earlier separated geometry: 36 vertices, no edge shared.
  node->InputConnected(node->objIn->id);
  ASSERT_NE(node->geometry, nullptr);
  EXPECT_EQ(node->geometry->vertexCount, 36u);
  // Unwelded already: every triangle its own piece at distance 0, the seeds being triangle 0 and
  // those whose previous colour is bright.
  ASSERT_EQ(node->faceValues.size(), 12u);
  int bright = 0;
  for (size_t t = 0; t < previous.size(); ++t) {
    float rgb[3];
    geometrySeparateColorMap(geometrySeparateColorCoordinate(previous[t]), rgb);
    // A triangle seeds when it is triangle 0 or when its previous colour, taken from the colour
    // map of its old face value, has length above 0.95. Every other triangle is its own piece at
    // distance 0.
    const bool seed = t == 0 || std::sqrt(rgb[0] * rgb[0] + rgb[1] * rgb[1] + rgb[2] * rgb[2]) > 0.95f;
    bright += t > 0 && seed;
    EXPECT_EQ(node->faceValues[t], seed ? 2u : 0u) << t;
  }
  // Makes sure at least one colour-made seed was checked.
  EXPECT_GT(bright, 0);
}

// Trace-bounces node: registry index 85, four top-level variables, one input and one output, an
// empty record, one pass that draws nothing, renaming, and export.
TEST_F(GeometryNodes, TraceBouncesShell) {
  fx_geometry_install();
  const ComponentTypeInfo* info = component_registry_find("GeometryTraceBounces");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(component_registry_index(info), 85);
  auto* node = add<geometrytracebouncesfx>(component_registry_create(*info, "Bounce"));
  ASSERT_NE(dynamic_cast<geometrytracebouncesfx*>(static_cast<EngineComponent*>(node)), nullptr);

  struct Variable {
    const char* name;
    int type;
    float value, min, max;
    bool animatable;
  } variables[] = {
      {"Export", CvarTypeBool, 0, 0, 0, false},
      {"Source Instances", CvarTypeResource, 0, 0, 0, false},
      {"Bounces", CvarTypeInt, 4, 0, 0, true},
      {"Max Distance", CvarTypeFloat, 500, 1, 1000, true},
  };
  // Variables sit directly on the tree, with no branches.
  const std::vector<Cvar*>& cvars = node->GetCvarTree()->cvars;
  ASSERT_EQ(cvars.size(), std::size(variables));
  for (size_t i = 0; i < cvars.size(); ++i) {
    SCOPED_TRACE(variables[i].name);
    EXPECT_EQ(cvars[i]->name, variables[i].name);
    EXPECT_EQ(cvars[i]->type, variables[i].type);
    EXPECT_EQ(cvars[i]->value[0], variables[i].value);
    if (variables[i].type == CvarTypeFloat) {
      EXPECT_EQ(cvars[i]->min, variables[i].min);
      EXPECT_EQ(cvars[i]->max, variables[i].max);
    }
    EXPECT_EQ(cvars[i]->animatable, variables[i].animatable);
  }
  EXPECT_EQ(node->sourceInstances.resource_type, ResourceType_Instancing);
  ASSERT_EQ(node->outputs.size(), 1u);
  EXPECT_EQ(node->outputs[0]->name, "obj");
  EXPECT_EQ(node->outputs[0]->type, ResourceType_Object);
  ASSERT_EQ(node->inputs.size(), 1u);
  EXPECT_EQ(node->inputs[0]->name, "inst");
  EXPECT_EQ(node->inputs[0]->acceptedTypes, std::vector<int>{ResourceType_Instancing});

  // A consumer finds no record; the record is in no resource map and holds no object.
  auto* consumer = add<FakeConsumer>(new FakeConsumer("Renderer", node->objOut->id));
  // After loading and an input notice, the pin stays empty. The record exists but holds no object
  // and is in no map.
  node->VariablesLoaded();
  node->InputChanged(node->instIn->id);
  EXPECT_EQ(node->objOut->record, nullptr);
  ASSERT_NE(node->record, nullptr);
  EXPECT_EQ(node->record->name, "geometrytracebouncesfx/Bounce/Object");
  EXPECT_EQ(node->record->object, nullptr);
  EXPECT_TRUE(currentResources->resources.empty());

  // Processing pushes one registration that draws nothing.
  RenderRegistry registry;
  // Processing registers one pass with no dependencies and an identity matrix. Its callback is run
  // with null arguments, which it must survive.
  node->Process(&registry, nullptr);
  ASSERT_EQ(registry.passes.size(), 1u);
  const PassRegistration& item = registry.passes[0];
  EXPECT_EQ(item.owner, node);
  EXPECT_TRUE(item.dependencies.empty());
  EXPECT_EQ(item.kind, kPassKindDefault);
  Matrix identity;
  MatrixIdentity(&identity);
  EXPECT_EQ(std::memcmp(item.matrix.m, identity.m, sizeof identity.m), 0);
  item.callback(nullptr, &item.matrix, Renderer::Pass{}, frameContextOfGlobals());

  // Renaming renames the record and tells the consumers of "obj".
  consumer->told = 0;
  node->name = "Renamed";
  node->NameChanged();
  EXPECT_EQ(node->record->name, "geometrytracebouncesfx/Renamed/Object");
  EXPECT_EQ(consumer->told, 1);
  EXPECT_EQ(consumer->seen, nullptr);

  // Processed on demand unless exported; turning export on makes it run every frame.
  EXPECT_TRUE(node->IsProcessedOnDemand());
  node->exportObject.value[0] = 1;
  EXPECT_FALSE(node->IsProcessedOnDemand());
}

}  // namespace
