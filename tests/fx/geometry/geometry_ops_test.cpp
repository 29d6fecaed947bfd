// The geometry mirror and animation baker nodes on lavapipe with validation on: the sample times
// and the output sizes as tables, a quad mirrored by the node's program and read back (positions,
// normals, winding, the counts of the information block, the capacities), and each baked copy
// against one skinning step of the skinned glTF fixture at its sample time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/skinning.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/loaders/gltf_loader.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/geometry/geometryanimationbakerfx.h"
#include "fx/geometry/geometrymirrorfx.h"
#include "support/gpu/renderer_fixture.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

// ---- CPU tables ----------------------------------------------------------------------------------

TEST(GeometryBakeTimes, SampleTimesWrapIntoThePeriod) {
  struct Case {
    float time, delta, repeat;
    std::array<float, 16> expected;
  } cases[] = {
      {2, 1, 10, {2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7}},
      {5, 0, 10, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
      {1, 0.5f, 0, {1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f, 7, 7.5f, 8, 8.5f}},  // no wrapping
      {12, 3, 10, {2, 5, 8, 1, 4, 7, 0, 3, 6, 9, 2, 5, 8, 1, 4, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time << ", " << c.delta << ", " << c.repeat);
    const auto times = geometryBakeSampleTimes(c.time, c.delta, c.repeat);
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(times[i], c.expected[i], 1e-5f) << i;
  }
}

TEST(GeometryMirrorSizes, OverprovisioningFactorByOption) {
  const struct { float value, factor; } cases[] = {{0, 1.25f}, {1, 2}, {2, 3}, {3, 5}, {4, 1}, {0.5f, 1.25f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(geometrymirrorfx::OverprovisioningFactor(c.value), c.factor) << c.value;
}

// ---- GPU -----------------------------------------------------------------------------------------

std::vector<float> readFloats(GpuBuffer* buffer, uint64_t offset, uint64_t count) {
  const std::vector<uint8_t> bytes = gpu_read_buffer(buffer, offset, count * 4);
  std::vector<float> out(count);
  if (bytes.size() == count * 4) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}
std::vector<uint32_t> readWords(GpuBuffer* buffer, uint64_t offset, uint64_t count) {
  const std::vector<uint8_t> bytes = gpu_read_buffer(buffer, offset, count * 4);
  std::vector<uint32_t> out(count);
  if (bytes.size() == count * 4) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// A geometry of `triangles` triangles in one surface (or as given) with positions, normals,
// albedo and UVs; vertex v at (v, 1, v / 2), normal (0, 1, 0), UV (v, 2v).
Geometry* makeSource(const std::vector<uint32_t>& surfaceTriangles) {
  uint32_t total = 0;
  for (uint32_t t : surfaceTriangles) total += t;
  const uint32_t vertices = std::max(3u, total + 2);
  Geometry* g = GeometryCreate(vertices, 1, 1024, uint32_t(surfaceTriangles.size()),
                               {kGeometryCoords, kGeometryNormals, kGeometryAlbedo, kGeometryUV0});
  for (uint32_t v = 0; v < vertices; ++v) {
    const float p[3] = {float(v), 1.0f, float(v) / 2}, n[3] = {0, 1, 0}, uv[2] = {float(v), float(2 * v)};
    std::memcpy(GeometryAttributeData(g, "VTXCoords", v), p, sizeof p);
    std::memcpy(GeometryAttributeData(g, "VTXNormals", v), n, sizeof n);
    std::memcpy(GeometryAttributeData(g, "VTXUV0", v), uv, sizeof uv);
  }
  uint32_t first = 0;
  for (size_t s = 0; s < surfaceTriangles.size(); ++s) {
    GeometrySurface* surface = g->surfaces[s];
    SurfaceReserve(surface, surfaceTriangles[s]);
    auto* idx = reinterpret_cast<uint32_t*>(surface->indexBuffer->hostCopy);
    for (uint32_t t = 0; t < surfaceTriangles[s]; ++t) {
      idx[3 * t] = first + t;
      idx[3 * t + 1] = first + t + 1;
      idx[3 * t + 2] = first + t + 2;
    }
    surface->indexBuffer->dirty = 1;
    first += surfaceTriangles[s];
  }
  for (GpuBuffer* b : g->attributeBuffers) b->dirty = 1;
  GeometryUpdate(g);
  return g;
}

// The two-triangle quad at y = 1: corners (+-1, 1, +-1), normals up, counter-clockwise seen from
// above.
Geometry* makeQuad() {
  Geometry* g = GeometryCreate(4, 1, 1024, 1, {kGeometryCoords, kGeometryNormals, kGeometryAlbedo, kGeometryUV0});
  const float corners[4][3] = {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}};
  for (uint32_t v = 0; v < 4; ++v) {
    const float n[3] = {0, 1, 0}, uv[2] = {float(v & 1), float(v >> 1)};
    std::memcpy(GeometryAttributeData(g, "VTXCoords", v), corners[v], 12);
    std::memcpy(GeometryAttributeData(g, "VTXNormals", v), n, 12);
    std::memcpy(GeometryAttributeData(g, "VTXUV0", v), uv, 8);
  }
  SurfaceReserve(g->surfaces[0], 2);
  const uint32_t idx[6] = {0, 2, 1, 0, 3, 2};
  std::memcpy(g->surfaces[0]->indexBuffer->hostCopy, idx, sizeof idx);
  g->surfaces[0]->indexBuffer->dirty = 1;
  GeometryUpdate(g);
  return g;
}

class GeometryOps : public RendererTest {
 protected:
  GeometryOps() : RendererTest(Setup{.width = 32, .height = 16, .programs = false, .indirectBuilders = false}) {}

  void TearDown() override {
    gpu_finish();
    for (EngineComponent* c : nodes) delete c;
    nodes.clear();
    RendererTest::TearDown();
  }

  // Index buffers are not transfer sources: their words come back through a copy on the GPU.
  std::vector<uint32_t> readIndices(GpuBuffer* indexBuffer, uint32_t count) {
    if (!copyProgram)
      copyProgram = computeProgram("copy_words", R"(#version 460
layout(local_size_x = 64) in;
layout(std430) readonly buffer CopySource { uint source[]; };
layout(std430) writeonly buffer CopyDestination { uint destination[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < uint(destination.length()) && i < uint(source.length())) destination[i] = source[i];
}
)");
    GpuBuffer* copy = gpubufferCreate("CopyDestination", uint64_t(count) * 4);
    buffers.push_back(copy);
    {
      RenderContext context;
      EXPECT_TRUE(BeginRenderCompute(context, copyProgram));
      ResourceSet set;
      set["CopySource"] = BufferBinding::whole(indexBuffer);
      set["CopyDestination"] = BufferBinding::whole(copy);
      BindBuffers(context, set);
      Dispatch(context, (count + 63) / 64, 1, 1);
      BarrierUsedResources(context);
      EndRender(context);
    }
    return readWords(copy, 0, count);
  }

  template <class T>
  T* make(const std::string& name) {
    auto* node = static_cast<T*>(T::Create(name));
    nodes.push_back(node);
    return node;
  }

  std::vector<EngineComponent*> nodes;
  ShaderProgram* copyProgram = nullptr;
};

Matrix identity() {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

float signedArea(const float* a, const float* b, const float* c) {
  // The y component of (b - a) x (c - a): the turn seen along the y axis.
  return (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]);
}

TEST_F(GeometryOps, OutputSizesFollowTheOverprovisioning) {
  struct Case {
    float option;
    std::vector<uint32_t> surfaces;
    uint32_t vertices;
    std::vector<uint32_t> reserved, capacity;
  } cases[] = {
      {1, {100}, 600, {200}, {264}},          // +100%
      {0, {100}, 375, {125}, {189}},          // +25%
      {3, {10, 1}, 165, {50, 5}, {114, 69}},  // +400%, two surfaces
      {2, {3}, 27, {9}, {73}},                // +200%
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option << ", " << c.surfaces.size() << " surfaces");
    Geometry* source = makeSource(c.surfaces);
    addObject("source " + std::to_string(c.option), source);
    auto* node = make<geometrymirrorfx>("Mirror " + std::to_string(c.option));
    node->objectName.text = "source " + std::to_string(c.option);
    node->overprovisioning.value[0] = c.option;
    node->VariableChanged(&node->overprovisioning);
    Geometry* out = node->outputGeometry;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(node->record->object, node->outputObject);
    EXPECT_EQ(out->vertexCount, c.vertices);
    ASSERT_EQ(out->surfaces.size(), c.surfaces.size());
    for (size_t s = 0; s < c.surfaces.size(); ++s) {
      EXPECT_EQ(out->surfaces[s]->triangleCount, c.reserved[s]) << s;
      EXPECT_EQ(out->surfaces[s]->indexCapacity, c.capacity[s]) << s;
    }
    // The albedo is left out; the program writes the information block.
    EXPECT_EQ(GeometryAttributeIndex(out, "VTXAlbedo"), -1);
    EXPECT_NE(GeometryAttributeIndex(out, "VTXNormals"), -1);
    EXPECT_TRUE(out->skipInformation);
    const Matrix m = identity();
    const GeometryMirrorParams p = geometryMirrorParams(m, source, out, uint32_t(c.surfaces.size() - 1));
    EXPECT_EQ(p.surfaceCapacity, c.capacity.back());
    EXPECT_EQ(p.vertexCapacity, c.vertices);
  }
}

TEST_F(GeometryOps, NoSourceGivesNoObjectAndExportEntersTheMap) {
  auto* node = make<geometrymirrorfx>("Lonely");
  node->objectName.text = "nothing by this name";
  node->VariableChanged(&node->objectName);
  EXPECT_EQ(node->outputGeometry, nullptr);
  EXPECT_EQ(node->record->object, nullptr);
  EXPECT_EQ(node->record->name, "geometrymirrorfx/Lonely/Object");
  EXPECT_TRUE(node->IsProcessedOnDemand());

  addObject("quad", makeQuad());
  node->exportOutput.value[0] = 1;
  node->objectName.text = "quad";
  node->VariableChanged(&node->objectName);
  EXPECT_FALSE(node->IsProcessedOnDemand());
  EXPECT_EQ(get_by_name_type("geometrymirrorfx/Lonely/Object", ResourceType_Object), node->record);
  node->name = "Renamed";
  node->NameChanged();
  EXPECT_EQ(get_by_name_type("geometrymirrorfx/Renamed/Object", ResourceType_Object), node->record);
  node->objectName.text.clear();
  node->VariableChanged(&node->objectName);
  EXPECT_EQ(get_by_name_type("geometrymirrorfx/Renamed/Object", ResourceType_Object), nullptr);
}

// The quad at y = 1 mirrored at y = 0 by the node's own program in the Geometry pass; the output is
// written again only when what it is made from changed.
TEST_F(GeometryOps, QuadMirroredAtTheGroundPlane) {
  Geometry* quad = makeQuad();
  addObject("quad", quad);
  auto* node = make<geometrymirrorfx>("Mirror");
  ASSERT_NE(geometrymirrorfx::Program(), nullptr);
  ASSERT_EQ(geometrymirrorfx::Program()->error, 0u);
  node->objectName.text = "quad";
  node->VariablesLoaded();
  Geometry* out = node->outputGeometry;
  ASSERT_NE(out, nullptr);
  const Matrix world = node->ComputeLocalMatrix();  // position 0, no rotation: the plane y = 0
  Matrix raised = world;
  raised.m[7] = 0.5f;  // the plane y = 0.5

  // Frame by frame: the counts start from zero at every generation (they would double else).
  struct Frame {
    const char* what;
    const Matrix* plane;
    bool sourceWritten;  // an upload into the source's coordinates first
    uint32_t dispatched;
  } frames[] = {
      {"first frame", &world, false, 1},   {"nothing changed", &world, false, 0},
      {"plane moved", &raised, false, 1},  {"plane back", &world, false, 1},
      {"source written", &world, true, 1}, {"nothing changed again", &world, false, 0},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    if (f.sourceWritten) {
      GeometryFindAttribute(quad, "VTXCoords")->dirty = 1;
      GeometryUpdate(quad);
    }
    node->Generate(f.plane, Renderer::Deferred);  // nothing outside the Geometry pass
    node->Generate(f.plane, Renderer::Geometry);
    EXPECT_EQ(node->dispatchedSurfaces, f.dispatched);
    gpu_finish();
    EXPECT_EQ(readWords(out->information, 0, 1)[0], 6u) << "vertices";
  }

  const std::vector<uint32_t> info = readWords(out->information, 0, kGeometryInformationSize / 4);
  EXPECT_EQ(info[0], 6u);            // vertices
  EXPECT_EQ(info[1], 1u);            // surfaces
  EXPECT_EQ(info[2], 1u | 2u | 8u);  // coords, normals, UV0: no albedo
  EXPECT_EQ(info[3], 1u);            // one card
  EXPECT_EQ(info[4], 2u);            // triangles, not indices
  for (size_t w = 5; w < info.size(); ++w) EXPECT_EQ(info[w], 0u) << w;

  const std::vector<float> coords = readFloats(GeometryFindAttribute(out, "VTXCoords"), 0, 18);
  const std::vector<float> normals = readFloats(GeometryFindAttribute(out, "VTXNormals"), 0, 18);
  const std::vector<uint32_t> indices = readIndices(out->surfaces[0]->indexBuffer, 6);
  const auto* sourceCoords = reinterpret_cast<const float*>(GeometryAttributeData(quad, "VTXCoords", 0));
  const auto* sourceIdx = reinterpret_cast<const uint32_t*>(quad->surfaces[0]->indexBuffer->hostCopy);
  std::vector<bool> matched(2, false);
  for (int t = 0; t < 2; ++t) {
    const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
    ASSERT_LT(std::max({a, b, c}), 6u);
    for (uint32_t v : {a, b, c}) {
      EXPECT_FLOAT_EQ(coords[3 * v + 1], -1.0f) << v;   // y negated
      EXPECT_FLOAT_EQ(normals[3 * v + 1], -1.0f) << v;  // the normal turned down
      EXPECT_FLOAT_EQ(normals[3 * v], 0.0f);
    }
    // Seen along y, a reflection in y alone keeps the turn of the corners; the reversed
    // winding turns them the other way round.
    const float area = signedArea(&coords[3 * a], &coords[3 * b], &coords[3 * c]);
    // Which source triangle: the one with the same x, z corners.
    for (int s = 0; s < 2; ++s) {
      std::vector<std::pair<float, float>> mine, theirs;
      for (uint32_t v : {a, b, c}) mine.push_back({coords[3 * v], coords[3 * v + 2]});
      for (int k = 0; k < 3; ++k) {
        const float* p = sourceCoords + 3 * sourceIdx[3 * s + k];
        theirs.push_back({p[0], p[2]});
      }
      std::sort(mine.begin(), mine.end());
      std::sort(theirs.begin(), theirs.end());
      if (mine != theirs) continue;
      matched[size_t(s)] = true;
      const float* s0 = sourceCoords + 3 * sourceIdx[3 * s];
      const float* s1 = sourceCoords + 3 * sourceIdx[3 * s + 1];
      const float* s2 = sourceCoords + 3 * sourceIdx[3 * s + 2];
      const float sourceArea = signedArea(s0, s1, s2);
      ASSERT_NE(sourceArea, 0.0f);
      EXPECT_LT(area * sourceArea, 0.0f) << "triangle " << t << " kept the source's winding";
    }
  }
  EXPECT_TRUE(matched[0] && matched[1]);
}

// Every surface is dispatched on its own and counts its triangles in its own word, the vertices
// of all in word 0; the dispatches follow one another on the same counters.
TEST_F(GeometryOps, SurfacesCountInTheirOwnWords) {
  Geometry* source = makeSource({3, 2, 4});
  addObject("three surfaces", source);
  auto* node = make<geometrymirrorfx>("Mirror");
  node->objectName.text = "three surfaces";
  node->VariablesLoaded();
  ASSERT_NE(node->outputGeometry, nullptr);
  const Matrix world = node->ComputeLocalMatrix();
  node->Generate(&world, Renderer::Geometry);
  gpu_finish();
  EXPECT_EQ(node->dispatchedSurfaces, 3u);
  const std::vector<uint32_t> info = readWords(node->outputGeometry->information, 0, 8);
  const uint32_t expected[8] = {27, 3, 1 | 2 | 8, 1, 3, 2, 4, 0};
  for (int w = 0; w < 8; ++w) EXPECT_EQ(info[size_t(w)], expected[w]) << "word " << w;
}

// The program's counters stop at the capacities: nothing is written past them and the counts
// never pass them, whatever the source holds.
TEST_F(GeometryOps, CountsStopAtTheCapacities) {
  Geometry* source = makeSource({40});
  addObject("strip", source);
  auto* node = make<geometrymirrorfx>("Mirror");
  node->objectName.text = "strip";
  node->VariablesLoaded();
  Geometry* out = node->outputGeometry;
  ASSERT_NE(out, nullptr);
  ShaderProgram* program = geometrymirrorfx::Program();
  ASSERT_TRUE(program && !program->error);
  const Matrix world = identity();

  struct Case {
    uint32_t surfaceCapacity, vertexCapacity;
    uint32_t triangles, verticesAtMost;
  } cases[] = {
      {5, 240, 5, 240},    // the index capacity stops first (racing triples may be counted unused)
      {80, 10, 3, 10},     // the vertices stop first: three triangles fit in ten vertices
      {80, 240, 40, 120},  // room for all
      {0, 240, 0, 0},      // no room for a triangle: no vertex is taken either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.surfaceCapacity << " triangles, " << c.vertexCapacity << " vertices");
    GeometryMirrorParams params = geometryMirrorParams(world, source, out, 0);
    params.surfaceCapacity = c.surfaceCapacity;
    params.vertexCapacity = c.vertexCapacity;
    {
      RenderContext context;
      ASSERT_TRUE(BeginRenderCompute(context, program));
      gpubufferFill(context, out->information);
      for (GpuBuffer* b : {GeometryFindAttribute(out, "VTXCoords"), out->surfaces[0]->indexBuffer})
        gpubufferFill(context, b);
      ResourceSet set;
      geometryMirrorBindSurface(source, out, 0, &params, &set);
      BindBuffers(context, set);
      Dispatch(context, geometrymirrorfx::kDispatchGroups, 1, 1);
      BarrierUsedResources(context);
      EndRender(context);
    }
    gpu_finish();
    const std::vector<uint32_t> info = readWords(out->information, 0, 8);
    EXPECT_EQ(info[4], c.triangles);
    EXPECT_LE(info[0], c.verticesAtMost);
    EXPECT_GE(info[0], 3 * c.triangles);
    // Every triangle refers to vertices below the count; past the counts all is untouched.
    const std::vector<uint32_t> idx = readIndices(out->surfaces[0]->indexBuffer, 3 * 80);
    for (uint32_t i = 0; i < 3 * c.triangles; ++i) EXPECT_LT(idx[i], info[0]) << i;
    for (uint32_t i = 3 * c.triangles; i < idx.size(); ++i) ASSERT_EQ(idx[i], 0u) << i;
    const std::vector<float> coords = readFloats(GeometryFindAttribute(out, "VTXCoords"), 0, 3 * 120);
    for (uint32_t i = 3 * c.vertexCapacity; i < coords.size(); ++i) ASSERT_EQ(coords[i], 0.0f) << i;
  }
}

// ---- the animation baker -------------------------------------------------------------------------

class GeometryBaker : public GeometryOps {
 protected:
  void prepare() override {
    fs::create_directories(assets.path / "gltf");
    fs::copy_file(testpaths::data_dir() / "scene" / "gltf" / "skinned.gltf", assets.path / "gltf" / "skinned.gltf");
  }
  void TearDown() override {
    gpu_finish();
    for (EngineComponent* c : nodes) delete c;
    nodes.clear();
    // Nothing in the engine frees what the loader makes: the records this test's resources hold
    // beside addObject's, their objects and their animation go here.
    std::set<Object*> objects;
    std::set<ObjectAnimation*> animations;
    std::vector<Resource*> loaded;
    if (currentResources) {
      for (auto& [name, r] : currentResources->resources) {
        auto* o = dynamic_cast<ObjectResource*>(r);
        if (!o || std::find(records.begin(), records.end(), o) != records.end()) continue;
        for (Object* object : {o->object, o->simplifiedObject.get()})
          if (object) {
            objects.insert(object);
            if (object->animation) animations.insert(object->animation);
          }
        loaded.push_back(r);
      }
      for (Resource* r : loaded) remove_resource(r);
    }
    for (Resource* r : loaded) delete r;
    for (Object* o : objects) {
      GeometryDestroy(o->geometry);
      delete o;
    }
    for (ObjectAnimation* a : animations) {
      for (AnimationNode* n : a->nodes) delete n;
      for (AnimationClip* c : a->animations) delete c;
      for (AnimationSkin* k : a->skins) delete k;
      delete a;
    }
    RendererTest::TearDown();
  }
};

TEST_F(GeometryBaker, EachCopyIsOneSkinningStepAtItsTime) {
  ASSERT_TRUE(cgltf_load_resource("gltf/skinned.gltf"));
  auto* skinned = dynamic_cast<ObjectResource*>(get_by_name_type("skinned.gltf/mesh/0/skinned", ResourceType_Object));
  ASSERT_NE(skinned, nullptr);
  Object* source = skinned->object;
  ASSERT_TRUE(source && source->geometry && source->animation);

  auto* baker = make<geometryanimationbakerfx>("Baker");
  baker->objectName.text = "skinned.gltf/mesh/0/skinned";
  // Times in the loader's hundredths of a second, spread over the four-second clip.
  baker->time.value[0] = 50;
  baker->timeDelta.value[0] = 30;
  baker->timeRepeat.value[0] = 400;
  baker->VariablesLoaded();
  ASSERT_NE(baker->bakedObject, nullptr);
  Geometry* baked = baker->bakedObject->geometry;
  ASSERT_NE(baked, nullptr);
  EXPECT_EQ(baked->cardCount, 16u);
  EXPECT_EQ(baker->record->object, baker->bakedObject);
  baker->EvaluateSkeletons(Renderer::Geometry);
  EXPECT_EQ(baker->bakedObject->animation, nullptr);  // borrowed for the call only
  gpu_finish();

  // The reference: a one-copy clone skinned once per sample time.
  const uint32_t n = source->geometry->vertexCount;
  Geometry* clone = GeometryClone(source->geometry);
  GeometryUpdate(clone);
  Object reference;
  reference.geometry = clone;
  reference.animation = source->animation;
  const auto times = geometryBakeSampleTimes(50, 30, 400);
  std::vector<std::vector<float>> copies;
  for (uint32_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(testing::Message() << "copy " << i << " at " << times[i]);
    apply_skinning(&reference, 0, times[i]);
    gpu_finish();
    for (const char* attribute : {"VTXCoords", "VTXNormals"}) {
      const std::vector<float> expected = readFloats(GeometryFindAttribute(clone, attribute), 0, 3 * n);
      const std::vector<float> got = readFloats(GeometryFindAttribute(baked, attribute), uint64_t(i) * n * 12, 3 * n);
      for (size_t k = 0; k < expected.size(); ++k) ASSERT_NEAR(got[k], expected[k], 1e-5f) << attribute << " " << k;
      if (std::string(attribute) == "VTXCoords") copies.push_back(got);
    }
  }
  // The poses differ, so the comparison above is not one of sixteen rest poses.
  EXPECT_NE(copies[0], copies[5]);
  GeometryDestroy(clone);
}

TEST_F(GeometryBaker, ASourceWithoutGeometryBakesNothing) {
  auto* empty = new ObjectResource("empty");
  empty->object = new Object();
  resInsert(currentResources, empty);
  auto* baker = make<geometryanimationbakerfx>("Baker");
  baker->objectName.text = "empty";
  baker->VariablesLoaded();
  EXPECT_EQ(baker->bakedObject, nullptr);
  EXPECT_EQ(baker->record->object, nullptr);
  baker->EvaluateSkeletons(Renderer::Geometry);  // nothing to skin, nothing recorded
}

}  // namespace
