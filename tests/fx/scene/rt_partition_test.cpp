// The ray-trace partition on lavapipe with the validation layer, at reduced capacities: objects
// submitted through the geometry pass, the frame's partition step, and what the buffers hold
// afterwards (bounds, markers, cell lists, submission slots), checked against the geometry
// computed on the CPU. Also the capacities a device gets and the paths without a partition.
// Sections: helpers and the fixture; a reflected box's cells; walking the grid; submission
// slots; frames without partition draws; no partition; capacities.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader.h"
#include "fx/scene/object_submission.h"
#include "fx/scene/partition_step.h"
#include "fx/scene/scene_programs.h"
#include "partition_scene.h"
#include "support/gpu/draw_fixture.h"

namespace {
namespace fs = std::filesystem;

using namespace partscene;

// Small buffers: a few thousand faces are all the tests submit.
RaytracePartitionCapacity testCapacity() {
  RaytracePartitionCapacity c;
  c.geometryBytes = 32 * 4096;
  c.indexBytes = 12 * 4096;
  c.faceBytes = 4 * 4096;
  c.listBytes = 4 * 262144;
  c.tailsBytes = 4 * uint64_t(kPartitionGridCells);
  c.voxelResolution = 16;
  c.voxelBufferBytes = 4 * 16 * 16 * 16;
  c.reduced = true;
  return c;
}

// A wavy height field of side x side quads over [-1, 1]^2 (y = 0.3 sin 3x cos 3z): slanted
// faces in every direction.
Geometry* createHeightField(int side) {
  const uint32_t verts = uint32_t((side + 1) * (side + 1));
  Geometry* g = GeometryCreate(verts, 1, 0, 1, {kGeometryCoords});
  float* coords = (float*)GeometryFindAttribute(g, "VTXCoords")->hostCopy;
  for (int j = 0; j <= side; ++j)
    for (int i = 0; i <= side; ++i) {
      const float x = -1.0f + 2.0f * float(i) / float(side), z = -1.0f + 2.0f * float(j) / float(side);
      float* p = coords + 3 * (j * (side + 1) + i);
      p[0] = x;
      p[1] = 0.3f * std::sin(3.0f * x) * std::cos(3.0f * z);
      p[2] = z;
    }
  GeometrySurface* s = g->surfaces[0];
  SurfaceReserve(s, uint32_t(side * side * 2));
  uint32_t* idx = (uint32_t*)s->indexBuffer->hostCopy;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const uint32_t a = uint32_t(j * (side + 1) + i), b = a + 1, c = a + uint32_t(side + 1), d = c + 1;
      for (uint32_t v : {a, c, b, b, c, d}) *idx++ = v;
    }
  s->indexBuffer->dirty = 1;
  for (GpuBuffer* b : g->attributeBuffers) b->dirty = 1;
  GeometryUpdate(g);
  return g;
}

// Separating-axis test of a triangle against an axis-aligned box (CPU twin of the shader's).
bool triangleOverlapsBox(const Vec3& center, float half, const Vec3& a, const Vec3& b, const Vec3& c) {
  auto sub = [](const Vec3& x, const Vec3& y) { return Vec3{x[0] - y[0], x[1] - y[1], x[2] - y[2]}; };
  auto cross = [](const Vec3& x, const Vec3& y) {
    return Vec3{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  };
  auto dot = [](const Vec3& x, const Vec3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  const Vec3 v[3] = {sub(a, center), sub(b, center), sub(c, center)};
  auto separated = [&](const Vec3& axis) {
    const float r = half * (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]));
    float lo = dot(axis, v[0]), hi = lo;
    for (int i = 1; i < 3; ++i) {
      lo = std::min(lo, dot(axis, v[i]));
      hi = std::max(hi, dot(axis, v[i]));
    }
    return lo > r || hi < -r;
  };
  const Vec3 e[3] = {sub(v[1], v[0]), sub(v[2], v[1]), sub(v[0], v[2])};
  for (int k = 0; k < 3; ++k) {
    Vec3 unit{0, 0, 0};
    unit[k] = 1;
    if (separated(unit)) return false;
    for (const Vec3& edge : e)
      if (separated(cross(unit, edge))) return false;
  }
  return !separated(cross(e[0], e[1]));
}

// What the grid holds: the markers (mips 0 and 2) and each cell's list, sorted.
struct GridContents {
  std::vector<std::vector<uint32_t>> cells;
  std::vector<uint32_t> markers, coarse;
};

class RtPartitionTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    if (HasFatalFailure()) return;
    // The engine's shaders, into this test's asset folder (its shader cache starts empty).
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    fs::copy(source, assets.path / "shaders", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    rendererProgramsPrewarm();
    partition = raytracePartitionCreate(&capacityUsed);
    ASSERT_NE(partition, nullptr);

    // The geometry-pass program of "flat" and the two partition materials, built directly.
    geometryPass = geometryPassProgram();
    programs.push_back(geometryPass);
    ASSERT_EQ(geometryPass->error, 0u);
    ShaderDefines partitionDefines = {{"INSERT_PASS", "1"},
                                      {"LIGHT_PROPERTIES_BINDING", "1"},
                                      {"MATERIAL_PROPERTIES_BINDING", "1"},
                                      {"PARTITION_RAYTRACE", "1"}};
    ShaderDefines countDefines = partitionDefines;
    countDefines["PARTITION_RAYTRACE_COUNTING_PASS"] = "1";
    for (auto* defines : {&countDefines, &partitionDefines}) {
      ShaderProgram* p = shaderProgramFromStageFiles(
          "shaders/materials/raytrace_simple.vsh", "shaders/geometry_partitioning/partition_raytrace.fsh", "", "",
          "shaders/geometry_partitioning/partition_geometry.gsh", *defines);
      programs.push_back(p);
      ASSERT_EQ(p->error, 0u);
      materials.push_back(new Material("raytrace_partitioning", MaterialKindRaytrace, p, nullptr));
    }
    settings.countMaterial = materials[0];
    settings.partitionMaterial = materials[1];
    ASSERT_TRUE(raytracerProgramsReady());
    ASSERT_NE(rendererProgram(RendererProgram::PartitionAllocateCells), nullptr);
    ASSERT_EQ(rendererProgram(RendererProgram::PartitionAllocateCells)->error, 0u);

    markersCopy = computeProgram("copy_markers", R"(#version 460
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r32ui) uniform readonly uimage3D im_markers;
layout(std430) writeonly buffer MarkersOut { uint markers[]; };
void main() {
  ivec3 c = ivec3(gl_GlobalInvocationID);
  ivec3 size = imageSize(im_markers);
  if (any(greaterThanEqual(c, size))) return;
  markers[c.x + size.x * (c.y + size.y * c.z)] = imageLoad(im_markers, c).r;
}
)");
  }

  void copyProgramForWords() {
    wordsCopy = computeProgram("copy_words", R"(#version 460
layout(local_size_x = 64) in;
layout(std430) readonly buffer WordsIn { uint words_in[]; };
layout(std430) writeonly buffer WordsOut { uint words_out[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < uint(words_out.length())) words_out[i] = words_in[i];
}
)");
  }

  void TearDown() override {
    for (Object* o : objects) {
      GeometryDestroy(o->geometry);
      delete o;
    }
    for (Material* m : materials) delete m;
    raytracePartitionDestroy(partition);
    // The shared programs were built from this test's asset folder: the next test starts anew.
    rendererSharedRelease();
    sceneProgramsRelease();
    DrawTest::TearDown();
  }

  Object* addBox(uint32_t surfaces, const Vec3& translate, const Vec3& scale) {
    return addGeometry(createBox(surfaces), translate, scale);
  }
  Object* addGeometry(Geometry* geometry, const Vec3& translate, const Vec3& scale) {
    auto* o = new Object();
    o->geometry = geometry;
    objects.push_back(o);
    transforms.push_back(transformFor(translate, scale));
    return o;
  }

  // The geometry pass of one object: transformed, then each surface submitted with reflect.
  std::vector<int32_t> submit(size_t object, bool reflect = true, bool voxelize = false) {
    const std::vector<uint32_t> slots =
        submitObject(geometryPass, objects[object], transforms[object], partition, reflect, voxelize);
    return std::vector<int32_t>(slots.begin(), slots.end());
  }

  void partitionFrame() {
    raytracePartitionStep(partition, Timestep{}, settings);
    gpu_finish();
  }

  std::vector<uint32_t> readWords(const GpuBuffer* buffer, uint64_t count) {
    std::vector<uint8_t> bytes = gpu_read_buffer(buffer, 0, count * 4);
    std::vector<uint32_t> words(count);
    std::memcpy(words.data(), bytes.data(), count * 4);
    return words;
  }

  // The partition's index buffer is not a transfer source: its words come through a copy pass.
  std::vector<uint32_t> readIndices(uint64_t count) {
    if (!wordsCopy) copyProgramForWords();
    GpuBuffer* out = gpubufferCreateStorage("WordsOut", count * 4);
    buffers.push_back(out);
    RenderContext context;
    if (BeginRenderCompute(context, wordsCopy)) {
      ResourceSet set;
      set["WordsIn"] = bindWholeBuffer(partition->transformedDataIndices);
      set["WordsOut"] = bindWholeBuffer(out);
      BindBuffers(context, set);
      Dispatch(context, uint32_t((count + 63) / 64), 1, 1);
      BarrierUsedResources(context);
      EndRender(context);
    }
    gpu_finish();
    return readWords(out, count);
  }

  std::vector<uint32_t> readMarkers(int mip) {
    const uint32_t w = kPartitionGridX >> mip, h = kPartitionGridY >> mip, d = kPartitionGridZ >> mip;
    GpuBuffer* out = gpubufferCreateStorage("MarkersOut", uint64_t(w) * h * d * 4);
    buffers.push_back(out);
    RenderContext context;
    if (BeginRenderCompute(context, markersCopy)) {
      ResourceSet set;
      set["MarkersOut"] = bindWholeBuffer(out);
      TextureSet images;
      images["im_markers"] = ImageBinding::fromTextureMip(partition->gridMarkers, mip);
      BindBuffers(context, set);
      BindImages(context, images);
      Dispatch(context, (w + 3) / 4, (h + 3) / 4, (d + 3) / 4);
      BarrierUsedResources(context);
      EndRender(context);
    }
    gpu_finish();
    return readWords(out, uint64_t(w) * h * d);
  }

  GridContents readGrid() {
    GridContents grid;
    grid.markers = readMarkers(0);
    grid.coarse = readMarkers(2);
    const std::vector<uint32_t> heads = readWords(partition->geometryIndicesListTails, kPartitionGridCells);
    const std::vector<uint32_t> list =
        readWords(partition->geometryIndicesList, partition->geometryIndicesList->size / 4);
    grid.cells.resize(kPartitionGridCells);
    for (uint32_t cell = 0; cell < kPartitionGridCells; ++cell) {
      const uint32_t head = heads[cell];
      if (head == 0) continue;
      EXPECT_EQ(list[head], grid.markers[cell]) << "cell " << cell;
      const uint32_t n = std::min<uint32_t>(list[head], uint32_t(list.size()) - head - 1);
      grid.cells[cell].assign(list.begin() + head + 1, list.begin() + head + 1 + n);
      std::sort(grid.cells[cell].begin(), grid.cells[cell].end());
    }
    return grid;
  }

  // A frame of every object into `p`, each one's surfaces written unless it is among `still` (which
  // then keep those the grid was made from: what the scene player plans for a frame where only
  // the others moved); the step, and the slots taken as those the buffers hold.
  void frameWritingMoved(RaytracePartition* p, const std::vector<size_t>& still) {
    p->beginFrame();
    p->writingMovedOnly = !still.empty();
    for (size_t o : still) p->stillSubmitters.push_back(objects[o]);
    for (size_t o = 0; o < objects.size(); ++o) {
      p->beginSubmitter(objects[o]);
      objectSurfacesWritten(geometryPass, objects[o], p, nullptr);
      submitObject(geometryPass, objects[o], transforms[o], p, true, false);
      p->endSubmitter();
    }
    raytracePartitionStep(p, Timestep{}, settings);
    gpu_finish();
    p->keptSlots = p->slotRecords;
  }
  // Whether the last step remade only a region of the grid, and the blocks it remade.
  std::pair<bool, uint32_t> lastRegion() {
    PartitionRegionRemade region;
    EXPECT_TRUE(raytracePartitionLastRegion(partition, &region));
    return {region.partial, region.blocks()};
  }
  // The same frame, every surface written, in a new partition: the grid it makes.
  GridContents wholeGrid(const RaytracePartitionCapacity& capacity, uint32_t* occupied = nullptr) {
    RaytracePartition* fresh = raytracePartitionCreate(&capacity);
    EXPECT_NE(fresh, nullptr);
    if (!fresh) return {};
    std::swap(partition, fresh);
    frameWritingMoved(partition, {});
    GridContents made = readGrid();
    if (occupied) *occupied = readBackWord(160 + 8);
    std::swap(partition, fresh);
    raytracePartitionDestroy(fresh);
    return made;
  }
  // A word of the bounds read-back at a byte offset.
  uint32_t readBackWord(uint32_t offset) {
    const uint8_t* bytes = raytracePartitionBoundsReadback(partition);
    uint32_t w = 0;
    if (bytes) std::memcpy(&w, bytes + offset, 4);
    return w;
  }
  // Every cell and marker of `kept` is that of `made`.
  void expectSameGrid(const GridContents& kept, const GridContents& made) {
    EXPECT_EQ(kept.markers, made.markers);
    EXPECT_EQ(kept.coarse, made.coarse);
    int differ = 0;
    for (uint32_t cell = 0; cell < kPartitionGridCells && cell < kept.cells.size() && cell < made.cells.size(); ++cell)
      if (kept.cells[cell] != made.cells[cell] && ++differ < 5)
        ADD_FAILURE() << "cell " << cell << ": " << kept.cells[cell].size() << " faces, " << made.cells[cell].size()
                      << " in a whole grid";
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(kept.cells.size(), made.cells.size());
  }

  // Floats of the bounds read-back at a byte offset.
  Vec3 boundsAt(uint32_t offset) {
    const uint8_t* bytes = raytracePartitionBoundsReadback(partition);
    Vec3 v{};
    if (bytes) std::memcpy(v.data(), bytes + offset, 12);
    return v;
  }
  // Word `field` of submission slot `slot` in the slots' read-back.
  uint32_t slotWord(uint32_t slot, uint32_t field) {
    const uint8_t* bytes = raytracePartitionLocationReadback(partition);
    uint32_t w = 0;
    if (bytes) std::memcpy(&w, bytes + slot * 64 + field * 4, 4);
    return w;
  }

  RaytracePartitionCapacity capacityUsed = testCapacity();
  RaytracePartition* partition = nullptr;
  ShaderProgram* geometryPass = nullptr;
  ShaderProgram* markersCopy = nullptr;
  ShaderProgram* wordsCopy = nullptr;
  std::vector<Material*> materials;
  std::vector<Object*> objects;
  std::vector<TransformBlock> transforms;
  PartitionStepSettings settings;
};

// A reflective box: its world bounds come back, the grid covers exactly them, markers sit only
// in the cells its faces overlap, and every cell lists exactly the faces that overlap it.
TEST_F(RtPartitionTest, ReflectedBoxFillsTheCellsItsFacesOverlap) {
  const Vec3 translate{1.0f, 2.0f, -3.0f}, scale{2.0f, 1.0f, 0.5f};
  addBox(1, translate, scale);
  partition->beginFrame();
  EXPECT_EQ(submit(0), std::vector<int32_t>{0});
  partitionFrame();

  const Vec3 lo = boundsAt(96), hi = boundsAt(112);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(lo[a], translate[a] - 0.5f * scale[a], 1e-5f) << "axis " << a;
    EXPECT_NEAR(hi[a], translate[a] + 0.5f * scale[a], 1e-5f) << "axis " << a;
  }
  EXPECT_EQ(slotWord(0, 2), 0u);   // first face
  EXPECT_EQ(slotWord(0, 3), 12u);  // faces
  EXPECT_EQ(slotWord(0, 1), 24u);  // vertices
  EXPECT_EQ(slotWord(0, 4), 1u);   // material
  EXPECT_NE(slotWord(0, 5) & 2u, 0u);  // reflect
  EXPECT_NE(slotWord(0, 5) & 4u, 0u);  // bounds computed

  // The faces as the partition holds them, in grid units (the grid is the box: 64 x 64 x 128).
  const std::vector<uint32_t> indices = readIndices(36);
  std::vector<uint8_t> positionBytes = gpu_read_buffer(partition->geometryRaytrace, 0, 24 * 12);
  std::vector<float> positions(24 * 3);
  std::memcpy(positions.data(), positionBytes.data(), positionBytes.size());
  const float dims[3] = {float(kPartitionGridX), float(kPartitionGridY), float(kPartitionGridZ)};
  std::vector<std::array<Vec3, 3>> faces(12);
  for (int f = 0; f < 12; ++f)
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = indices[3 * f + k];
      ASSERT_LT(v, 24u);
      for (int a = 0; a < 3; ++a) faces[f][k][a] = (positions[3 * v + a] - lo[a]) / (hi[a] - lo[a]) * dims[a];
    }

  const std::vector<uint32_t> markers = readMarkers(0);
  const std::vector<uint32_t> coarse = readMarkers(2);
  const std::vector<uint32_t> heads = readWords(partition->geometryIndicesListTails, kPartitionGridCells);
  const std::vector<uint32_t> list = readWords(partition->geometryIndicesList, capacityUsed.listBytes / 4);
  int shellCells = 0, wrong = 0;
  for (uint32_t z = 0; z < kPartitionGridZ; ++z)
    for (uint32_t y = 0; y < kPartitionGridY; ++y)
      for (uint32_t x = 0; x < kPartitionGridX; ++x) {
        const uint32_t cell = x + kPartitionGridX * (y + kPartitionGridY * z);
        const bool shell = x == 0 || y == 0 || z == 0 || x == kPartitionGridX - 1 || y == kPartitionGridY - 1 ||
                           z == kPartitionGridZ - 1;
        shellCells += shell;
        const uint32_t count = markers[cell];
        if ((count > 0) != shell) {
          if (++wrong < 5) ADD_FAILURE() << "cell " << x << "," << y << "," << z << " holds " << count;
          continue;
        }
        const uint32_t block = x / 4 + 16 * (y / 4 + 16 * (z / 4));
        if (count > 0 && coarse[block] == 0) ++wrong;
        if (count == 0) {
          if (heads[cell] != 0) ++wrong;
          continue;
        }
        // The cell's list: exactly its count, every face overlaps the cell (with a tolerance),
        // and every face that clearly overlaps it is there.
        const uint32_t head = heads[cell];
        if (head == 0 || list[head] != count) {
          if (++wrong < 5) ADD_FAILURE() << "cell " << cell << " head " << head << " count " << count;
          continue;
        }
        std::set<uint32_t> listed(list.begin() + head + 1, list.begin() + head + 1 + count);
        EXPECT_EQ(listed.size(), count) << "a face twice in cell " << cell;
        const Vec3 center{x + 0.5f, y + 0.5f, z + 0.5f};
        for (uint32_t f = 0; f < 12; ++f) {
          const bool loose = triangleOverlapsBox(center, 0.5f + 1e-3f, faces[f][0], faces[f][1], faces[f][2]);
          const bool strict = triangleOverlapsBox(center, 0.5f - 1e-3f, faces[f][0], faces[f][1], faces[f][2]);
          const bool in = listed.count(f) > 0;
          if ((in && !loose) || (strict && !in)) {
            if (++wrong < 5) ADD_FAILURE() << "face " << f << " in cell " << x << "," << y << "," << z << ": " << in;
          }
        }
      }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(shellCells, 0);
}

// Loose triangles, one surface (positions given in object space).
Geometry* createTriangles(const std::vector<std::array<Vec3, 3>>& triangles) {
  const uint32_t verts = uint32_t(triangles.size() * 3);
  Geometry* g = GeometryCreate(verts, 1, 0, 1, {kGeometryCoords});
  float* coords = (float*)GeometryFindAttribute(g, "VTXCoords")->hostCopy;
  for (const auto& t : triangles)
    for (const Vec3& p : t)
      for (float x : p) *coords++ = x;
  GeometrySurface* s = g->surfaces[0];
  SurfaceReserve(s, uint32_t(triangles.size()));
  uint32_t* idx = (uint32_t*)s->indexBuffer->hostCopy;
  for (uint32_t i = 0; i < verts; ++i) idx[i] = i;
  s->indexBuffer->dirty = 1;
  for (GpuBuffer* b : g->attributeBuffers) b->dirty = 1;
  GeometryUpdate(g);
  return g;
}

// What a partition step left in the grid: each cell's faces (sorted), its count and the block
// counts.
// Faces of every size go into the cells by the compute binning exactly as by the draws that
// rasterise them: a floor spanning the grid, a box whose faces lie on cell walls, slivers across
// the grid, a face inside one cell, an instanced box and a surface that is not reflected (in no
// cell). Every cell holds the same faces and the same counts; each list holds exactly the faces
// that overlap its cell (against the same test on the CPU).
TEST_F(RtPartitionTest, BinningInComputeListsWhatTheDrawsList) {
  // The scene box is [-4, 4] x [-1, 3] x [-4, 4]: cells of 0.125 x 0.0625 x 0.0625.
  addBox(2, {0.0f, -0.9f, 0.0f}, {8.0f, 0.2f, 8.0f});  // the floor, 0.2 thick
  addBox(1, {1.0f, 2.75f, 1.0f}, {0.5f, 0.5f, 0.5f});  // the top of the box
  addBox(3, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});   // faces on cell walls (x 34, 38; y 24, 32; z 72, 80)
  addGeometry(createTriangles({{Vec3{-3.9f, -0.5f, -3.9f}, Vec3{3.9f, 2.9f, 3.7f}, Vec3{3.9f, 2.91f, 3.75f}},
                               {Vec3{-2.0f, 0.0f, 1.0f}, Vec3{2.0f, 0.01f, 1.02f}, Vec3{-2.0f, 0.02f, 1.0f}},
                               {Vec3{0.25f, 0.0f, -1.0f}, Vec3{0.25f, 1.0f, -1.0f}, Vec3{0.25f, 0.0f, 1.5f}},
                               {Vec3{1.51f, 1.01f, 1.01f}, Vec3{1.56f, 1.03f, 1.02f}, Vec3{1.53f, 1.05f, 1.04f}},
                               {Vec3{-3.0f, 1.0f, -3.0f}, Vec3{3.0f, 1.0f + 1e-3f, 3.0f}, Vec3{-3.0f, 1.3f, 3.0f}}}),
              {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
  addBox(1, {-2.0f, 0.0f, -2.0f}, {0.3f, 0.7f, 0.4f});  // instanced three times
  addBox(1, {2.0f, 1.0f, -2.0f}, {1.0f, 1.0f, 1.0f});   // not reflected
  // A set asked for five that placed three: the last two records are never placed.
  std::unique_ptr<InstancingBuffers> instances(InstancingBuffers::Create(5));
  for (uint32_t i = 0; i < 5; ++i) {
    Matrix m;
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    m[3] = 0.9f * float(i);
    m[7] = 0.37f * float(i);
    m[11] = 0.25f * float(i);
    instances->WriteRecord(i, m, i);
  }
  instances->SetParams(5, 3);
  instances->UploadRecords();

  auto frame = [&](bool rasterise) {
    partition->beginFrame();
    for (size_t o = 0; o + 2 < objects.size(); ++o) submit(o);
    ResourceSet bindings = bindSceneMaterialsAndLights();
    bindGeometryAttributes(objects[4]->geometry, &bindings);
    instances->Bind(&bindings, "");
    bindings["TransformParamsBuffer"] = BufferBinding::constants(&transforms[4], sizeof(TransformBlock));
    transformObjectGeometry(geometryPass, bindings, objects[4], partition, instances.get());
    EXPECT_GE(drawObjectSurfaces(objects[4], "box", 0, partition, 1, instances.get(), false, true), 0);
    submit(5, false, true);
    settings.rasterise = rasterise;
    partitionFrame();
    settings.rasterise = false;
    return readGrid();
  };
  const GridContents drawn = frame(true);
  const GridContents binned = frame(false);

  // The faces in grid units, from the partition's own buffers.
  // Slots: the floor 0 and 1, the top box 2, the walled box 3 to 5, the triangles 6, the
  // instanced box 7, the box that is not reflected 8.
  const uint32_t faceCount = slotWord(8, 2) + slotWord(8, 3);
  ASSERT_EQ(slotWord(7, 3), 36u);  // the instanced box: three instances
  const std::vector<uint32_t> indices = readIndices(uint64_t(faceCount) * 3);
  const uint32_t vertexCount = slotWord(8, 0) + slotWord(8, 1);
  std::vector<uint8_t> positionBytes = gpu_read_buffer(partition->geometryRaytrace, 0, uint64_t(vertexCount) * 12);
  std::vector<float> positions(vertexCount * 3);
  std::memcpy(positions.data(), positionBytes.data(), positionBytes.size());
  const Vec3 gridMin = boundsAt(48), invCell = boundsAt(80);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(gridMin[a], a == 1 ? -1.0f : -4.0f, 1e-6f);
  std::vector<std::array<Vec3, 3>> faces(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f)
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) faces[f][k][a] = (positions[3 * indices[3 * f + k] + a] - gridMin[a]) * invCell[a];
  const uint32_t unreflectedFirst = slotWord(8, 2);
  // The instanced box's faces lie on its three placed instances (offsets up to (1.8, 0.74, 0.5)),
  // each vertex written in this frame.
  for (uint32_t f = slotWord(7, 2); f < slotWord(7, 2) + slotWord(7, 3); ++f)
    for (int k = 0; k < 3; ++k) {
      const float* p = &positions[3 * indices[3 * f + k]];
      EXPECT_TRUE(p[0] >= -2.16f && p[0] <= -0.04f && p[1] >= -0.36f && p[1] <= 1.1f && p[2] >= -2.21f &&
                  p[2] <= -1.29f)
          << "face " << f << " vertex " << k << " at " << p[0] << ", " << p[1] << ", " << p[2];
    }

  int differ = 0, wrong = 0;
  size_t entries = 0, largest = 0, touchedOnly = 0;
  std::vector<uint32_t> blocks(binned.coarse.size(), 0);
  for (uint32_t z = 0; z < kPartitionGridZ; ++z)
    for (uint32_t y = 0; y < kPartitionGridY; ++y)
      for (uint32_t x = 0; x < kPartitionGridX; ++x) {
        const uint32_t cell = x + kPartitionGridX * (y + kPartitionGridY * z);
        blocks[x / 4 + 16 * (y / 4 + 16 * (z / 4))] += binned.markers[cell];
        const std::vector<uint32_t>& mine = binned.cells[cell];
        const std::vector<uint32_t>& theirs = drawn.cells[cell];
        const Vec3 center{x + 0.5f, y + 0.5f, z + 0.5f};
        // The draws' fragments come from pixel centres inside the face widened by half a pixel:
        // a pixel that the face only touches (a corner or an edge on its border, within the cell
        // margin) is a tie, which they may lose. The binning keeps those cells; no other may differ.
        if (!std::includes(mine.begin(), mine.end(), theirs.begin(), theirs.end())) {
          if (++differ < 5)
            ADD_FAILURE() << "cell " << x << "," << y << "," << z << ": " << mine.size() << " faces binned, "
                          << theirs.size() << " drawn";
        }
        for (uint32_t f : mine)
          if (!std::binary_search(theirs.begin(), theirs.end(), f)) {
            ++touchedOnly;
            if (triangleOverlapsBox(center, 0.5f - 1e-3f, faces[f][0], faces[f][1], faces[f][2]) && ++differ < 5)
              ADD_FAILURE() << "face " << f << " not drawn into cell " << x << "," << y << "," << z;
          }
        entries += mine.size();
        largest = std::max(largest, mine.size());
        for (uint32_t f : mine)
          if (f >= unreflectedFirst ||
              !triangleOverlapsBox(center, 0.5f + 1e-3f, faces[f][0], faces[f][1], faces[f][2])) {
            if (++wrong < 5) ADD_FAILURE() << "face " << f << " listed in cell " << x << "," << y << "," << z;
          }
      }
  // Every face that clearly overlaps a cell is in its list.
  for (uint32_t f = 0; f < unreflectedFirst; ++f) {
    Vec3 lo = faces[f][0], hi = faces[f][0];
    for (const Vec3& p : faces[f])
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    const int dims[3] = {kPartitionGridX, kPartitionGridY, kPartitionGridZ};
    int first[3], last[3];
    for (int a = 0; a < 3; ++a) {
      first[a] = std::clamp(int(std::floor(lo[a])) - 1, 0, dims[a] - 1);
      last[a] = std::clamp(int(std::floor(hi[a])) + 1, 0, dims[a] - 1);
    }
    for (int z = first[2]; z <= last[2]; ++z)
      for (int y = first[1]; y <= last[1]; ++y)
        for (int x = first[0]; x <= last[0]; ++x) {
          const Vec3 center{x + 0.5f, y + 0.5f, z + 0.5f};
          if (!triangleOverlapsBox(center, 0.5f - 1e-3f, faces[f][0], faces[f][1], faces[f][2])) continue;
          const std::vector<uint32_t>& mine = binned.cells[x + kPartitionGridX * (y + kPartitionGridY * z)];
          if (!std::binary_search(mine.begin(), mine.end(), f) && ++wrong < 5)
            ADD_FAILURE() << "face " << f << " missing from cell " << x << "," << y << "," << z;
        }
  }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(blocks, binned.coarse);
  EXPECT_GT(entries, size_t(2 * kPartitionGridX * kPartitionGridZ));  // the floor's two faces alone
  EXPECT_GT(largest, 1u);
  std::printf("%zu entries binned, %zu of them in cells only touched and not drawn\n", entries, touchedOnly);
}

// A frame's grid is the one a new partition makes of the same surfaces, whatever the frames
// before it held: the cells, blocks and lists an earlier frame filled and this one does not are
// empty again, after the binning and after the draws alike.
TEST_F(RtPartitionTest, AFrameGridDoesNotDependOnTheFramesBefore) {
  addBox(2, {0.0f, -0.9f, 0.0f}, {8.0f, 0.2f, 8.0f});
  addBox(1, {1.0f, 2.75f, 1.0f}, {0.5f, 0.5f, 0.5f});
  addBox(3, {-2.0f, 0.5f, 1.5f}, {1.5f, 1.0f, 0.7f});
  struct Case {
    const char* name;
    std::vector<size_t> before, after;  // objects submitted in the earlier frame and in the frame
    bool drawnBefore;                   // the earlier frame rasterised its faces
  };
  const Case cases[] = {
      {"a box goes", {0, 1, 2}, {0, 1}, false},
      {"boxes come", {1}, {0, 1, 2}, false},
      {"after a drawn frame", {2, 0}, {1}, true},
      {"the same again", {0, 1, 2}, {0, 1, 2}, false},
  };
  auto frame = [&](const std::vector<size_t>& submitted) {
    partition->beginFrame();
    for (size_t o : submitted) submit(o);
    partitionFrame();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.rasterise = c.drawnBefore;
    frame(c.before);
    settings.rasterise = false;
    frame(c.after);
    const GridContents kept = readGrid();

    RaytracePartition* fresh = raytracePartitionCreate(&capacityUsed);
    ASSERT_NE(fresh, nullptr);
    std::swap(partition, fresh);
    frame(c.after);
    const GridContents made = readGrid();
    std::swap(partition, fresh);
    raytracePartitionDestroy(fresh);

    EXPECT_EQ(kept.markers, made.markers);
    EXPECT_EQ(kept.coarse, made.coarse);
    int differ = 0;
    for (uint32_t cell = 0; cell < kPartitionGridCells; ++cell)
      if (kept.cells[cell] != made.cells[cell] && ++differ < 5)
        ADD_FAILURE() << "cell " << cell << ": " << kept.cells[cell].size() << " faces, " << made.cells[cell].size()
                      << " in a new partition";
    EXPECT_EQ(differ, 0);
    EXPECT_GT(std::count_if(made.cells.begin(), made.cells.end(), [](const auto& l) { return !l.empty(); }), 0);
  }
}

// A surface beyond the frame's reach, however far (or not finite), leaves the grid that of the
// surfaces within it: the same cells, markers and lists as a frame without it, where a grid
// spanning it puts the near scene into a handful of cells that every ray walks whole. One within
// reach stays in the grid, and a frame that sets no reach spans every surface as before.
TEST_F(RtPartitionTest, ASurfaceBeyondTheFramesReachLeavesTheGridAsWithoutIt) {
  addGeometry(createHeightField(12), {0.0f, 0.0f, 0.0f}, {4.0f, 2.0f, 4.0f});
  addBox(1, {1.0f, 0.5f, -1.0f}, {0.5f, 1.0f, 0.5f});
  const float nan = std::nanf(""), inf = INFINITY;
  const float reach[4] = {0.0f, 2.0f, -6.0f, 100.0f};
  auto frame = [&](const std::vector<size_t>& submitted, const float* frameReach) {
    partition->beginFrame();
    if (frameReach) std::copy(frameReach, frameReach + 4, partition->reach);
    for (size_t o : submitted) submit(o);
    partitionFrame();
  };
  frame({0, 1}, reach);
  const GridContents near = readGrid();
  const Vec3 nearOrigin = boundsAt(48), nearCell = boundsAt(64);
  const uint32_t nearOccupied = readBackWord(168);
  ASSERT_GT(nearOccupied, 100u);

  const Vec3 beyond[] = {{2147483647.0f, 0.0f, 0.0f}, {1e5f, 0.0f, 0.0f},    {0.0f, -1e7f, 0.0f},
                         {1e7f, 1e7f, 1e7f},          {3.4e38f, 0.0f, 0.0f}, {-3.4e38f, 3.4e38f, 0.0f},
                         {inf, 0.0f, 0.0f},           {nan, 0.0f, 0.0f}};
  for (const Vec3& at : beyond) {
    SCOPED_TRACE(testing::Message() << "a box at " << at[0] << ", " << at[1] << ", " << at[2]);
    const size_t far = objects.size();
    addBox(1, at, {1.0f, 1.0f, 1.0f});
    frame({0, 1, far}, reach);
    const Vec3 cell = boundsAt(64);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(boundsAt(48)[a], nearOrigin[a]) << "axis " << a;
      EXPECT_EQ(cell[a], nearCell[a]) << "axis " << a << ": cells " << cell[a] / nearCell[a] << " times as large";
    }
    EXPECT_EQ(readBackWord(168), nearOccupied);
    expectSameGrid(readGrid(), near);
  }

  // Within reach: the box is in the grid, listed in its cells.
  addBox(1, {60.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
  frame({0, 1, objects.size() - 1}, reach);
  EXPECT_GE(boundsAt(48)[0] + boundsAt(64)[0] * float(kPartitionGridX), 60.5f);
  const GridContents reached = readGrid();
  EXPECT_TRUE(std::any_of(reached.cells.begin(), reached.cells.end(), [](const std::vector<uint32_t>& cell) {
    return std::any_of(cell.begin(), cell.end(), [](uint32_t f) { return f >= 300u && f < 312u; });
  })) << "the box's twelve faces follow the height field's 288 and the near box's 12";

  // No reach set: the grid spans the far box.
  frame({0, 1, 2}, nullptr);
  EXPECT_GT(boundsAt(64)[0], 1e6f);
}

// The reach of a frame's paths: a sphere around the camera out to the far plane's corners, plus
// the paths' segments and their offsets; none (everywhere) without a camera or where the camera
// is not finite. A grid made for one reach serves another while that lies within its widened one.
TEST(RtPartitionReach, SpansThePathsFromWhatTheCameraShows) {
  Camera camera;
  camera.fov = 90.0f;
  camera.aspect = 2.0f;
  camera.nearPlane = 0.1f;
  camera.farPlane = 100.0f;
  camera.position = Vector(10.0f, 20.0f, 30.0f);
  camera.rotation = Vector(15.0f, 40.0f, 0.0f);
  entSetupTransformation(&camera);
  float reach[4];
  raytraceReach(&camera, 1000.0f, 500.0f, 4, 7.5f, reach);
  EXPECT_FLOAT_EQ(reach[0], 10.0f);
  EXPECT_FLOAT_EQ(reach[1], 20.0f);
  EXPECT_FLOAT_EQ(reach[2], 30.0f);
  // The far plane's corner: 100 deep, 200 and 100 aside; four segments and the shadow ray.
  const float corner = std::sqrt(100.0f * 100.0f + 200.0f * 200.0f + 100.0f * 100.0f);
  const float paths = corner + 1000.0f + 4 * 500.0f;
  EXPECT_GE(reach[3], paths);
  EXPECT_LE(reach[3], paths * 1.01f);

  camera.fov = 0.0f;  // orthographic, one unit across
  entSetupTransformation(&camera);
  raytraceReach(&camera, 1000.0f, 500.0f, 2, 0.0f, reach);
  EXPECT_NEAR(reach[3], std::sqrt(100.0f * 100.0f + 0.5f) + 2000.0f, 0.01f);

  raytraceReach(nullptr, 1000.0f, 500.0f, 4, 7.5f, reach);
  EXPECT_EQ(reach[3], 0.0f);
  camera.position = Vector(std::nanf(""), 0.0f, 0.0f);
  entSetupTransformation(&camera);
  raytraceReach(&camera, 1000.0f, 500.0f, 4, 7.5f, reach);
  EXPECT_EQ(reach[3], 0.0f);

  struct Case {
    const char* name;
    float made[4], now[4];
    bool held;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"made everywhere", {0, 0, 0, 0}, {5, 0, 0, 100}, true},
      {"where it was made", {0, 0, 0, 100}, {0, 0, 0, 100}, true},
      {"moved within the widening", {0, 0, 0, 100}, {30, 40, 0, 100}, true},
      {"moved past it", {0, 0, 0, 100}, {30, 41, 0, 100}, false},
      {"reaching farther", {0, 0, 0, 100}, {0, 0, 0, 151}, false},
      {"reaching everywhere now", {0, 0, 0, 100}, {0, 0, 0, 0}, false},
      {"a camera not finite", {0, 0, 0, 100}, {nan, 0, 0, 100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_unique<RaytracePartition>();
    raytracePartitionGridReach(c.made, p->gridReach);
    std::copy(c.now, c.now + 4, p->reach);
    EXPECT_EQ(raytracePartitionReachHeld(*p), c.held);
  }
}

// A transform turned by `angle` about the y axis after scaling, then moved.
TransformBlock transformTurned(const Vec3& translate, const Vec3& scale, float angle) {
  TransformBlock t = transformFor(translate, scale);
  const float c = std::cos(angle), s = std::sin(angle);
  const float turn[3][3] = {{c, 0.0f, s}, {0.0f, 1.0f, 0.0f}, {-s, 0.0f, c}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      t.m[0][r * 4 + k] = turn[r][k] * scale[k];
      t.m[2][r * 4 + k] = turn[r][k] / scale[k];  // the inverse transpose
    }
  return t;
}

// A frame in which only some surfaces moved, into the slots they had, remakes the grid only over
// the blocks those surfaces reach now and reached when the grid was made; every cell, marker and
// the occupied-cell count are then those a new partition makes of the same frame. Over several
// frames a height field slides, leaves its place for another and comes back, and turns in place,
// among a floor spanning the grid and a pillar that stay; the last frame moves nothing (its
// surfaces are written again where they were).
TEST_F(RtPartitionTest, AGridRemadeOverWhatMovedHoldsWhatAWholeGridHolds) {
  // The floor sets the grid's x and z extent, the pillar its height; the height field moves.
  addBox(2, {0.0f, -0.9f, 0.0f}, {8.0f, 0.2f, 8.0f});
  addBox(1, {-2.5f, 1.0f, 2.5f}, {0.5f, 4.0f, 0.5f});
  addGeometry(createHeightField(6), {0.0f, 0.5f, 0.0f}, {0.6f, 1.0f, 0.4f});
  const Vec3 size{0.6f, 1.0f, 0.4f}, turned{0.9f, 1.0f, 0.3f};
  struct Case {
    const char* name;
    std::vector<TransformBlock> path;  // the height field's transform, frame by frame
  };
  const Case cases[] = {
      {"slides",
       {transformFor({0.0f, 0.5f, 0.0f}, size), transformFor({0.3f, 0.5f, 0.1f}, size),
        transformFor({0.7f, 0.6f, 0.2f}, size), transformFor({1.2f, 0.6f, 0.4f}, size)}},
      {"leaves and comes back",
       {transformFor({-2.0f, 0.5f, -2.0f}, size), transformFor({2.5f, 2.0f, 2.0f}, size),
        transformFor({-0.5f, 0.0f, 1.0f}, size), transformFor({-2.0f, 0.5f, -2.0f}, size)}},
      {"turns",
       {transformTurned({0.5f, 0.8f, -1.0f}, turned, 0.0f), transformTurned({0.5f, 0.8f, -1.0f}, turned, 0.4f),
        transformTurned({0.5f, 0.8f, -1.0f}, turned, 1.1f), transformTurned({0.5f, 0.8f, -1.0f}, turned, 2.0f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transforms[2] = c.path[0];
    frameWritingMoved(partition, {});  // the grid made whole
    EXPECT_FALSE(lastRegion().first);
    for (size_t i = 1; i <= c.path.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      transforms[2] = c.path[std::min(i, c.path.size() - 1)];
      frameWritingMoved(partition, {0, 1});
      ASSERT_EQ(partition->writtenSlots, std::vector<uint32_t>{3});
      const auto [partial, blocks] = lastRegion();
      EXPECT_TRUE(partial) << "the frame remakes a region only";
      EXPECT_LT(blocks, kPartitionGridBlocks / 2);
      const GridContents kept = readGrid();
      const uint32_t keptOccupied = readBackWord(160 + 8);
      uint32_t madeOccupied = 0;
      const GridContents made = wholeGrid(capacityUsed, &madeOccupied);
      expectSameGrid(kept, made);
      EXPECT_EQ(keptOccupied, madeOccupied) << "occupied cells";
      EXPECT_GT(madeOccupied, 0u);
    }
  }
}

// A frame that may not keep the grid's cells remakes it whole, and its cells are those a new
// partition makes: when the moving surface rises above the pillar (the grid's bounds change),
// when the list buffer holds too much already for a second copy of the lists, and after a grid
// that left cells without a list.
TEST_F(RtPartitionTest, AGridThatCannotKeepItsCellsIsRemadeWhole) {
  addBox(2, {0.0f, -0.9f, 0.0f}, {8.0f, 0.2f, 8.0f});
  addBox(1, {-2.5f, 1.0f, 2.5f}, {0.5f, 4.0f, 0.5f});
  addGeometry(createHeightField(6), {0.0f, 0.5f, 0.0f}, {0.6f, 1.0f, 0.4f});
  enum class Why { Nothing, Rises, ListsFull, CellsDropped };
  struct Case {
    const char* name;
    Why why;
  };
  for (const Case& c : {Case{"kept", Why::Nothing}, Case{"rises", Why::Rises}, Case{"lists full", Why::ListsFull},
                        Case{"cells dropped", Why::CellsDropped}}) {
    SCOPED_TRACE(c.name);
    RaytracePartitionCapacity capacity = testCapacity();
    if (c.why == Why::CellsDropped) capacity.listBytes = 4 * 3000;
    raytracePartitionDestroy(partition);
    partition = raytracePartitionCreate(&capacity);
    ASSERT_NE(partition, nullptr);
    transforms[2] = transformFor({0.0f, 0.5f, 0.0f}, {0.6f, 1.0f, 0.4f});
    frameWritingMoved(partition, {});
    if (c.why == Why::ListsFull) {
      // A list buffer with room for less than a second copy of the grid's lists.
      capacity.listBytes = 4 * (uint64_t(readBackWord(32 + 4)) * 19 / 10);
      raytracePartitionDestroy(partition);
      partition = raytracePartitionCreate(&capacity);
      ASSERT_NE(partition, nullptr);
      frameWritingMoved(partition, {});
      EXPECT_EQ(readBackWord(32 + 8), 0u) << "no cell dropped";
    }
    if (c.why == Why::CellsDropped) {
      EXPECT_GT(readBackWord(32 + 8), 0u) << "cells dropped";
    }
    transforms[2] = transformFor({0.4f, c.why == Why::Rises ? 3.5f : 0.5f, 0.1f}, {0.6f, 1.0f, 0.4f});
    frameWritingMoved(partition, {0, 1});
    ASSERT_EQ(partition->writtenSlots, std::vector<uint32_t>{3});
    EXPECT_EQ(lastRegion().first, c.why == Why::Nothing);
    if (c.why == Why::CellsDropped) continue;  // the whole grid drops cells again: nothing to compare
    const GridContents kept = readGrid();
    expectSameGrid(kept, wholeGrid(capacity));
  }
}

// The cell lists share the list buffer without overlapping, each exactly as long as its cell's
// count, and the read-back counts them: the occupied cells, the words used and, with a list
// buffer too small for the scene, the cells left without a list (head 0), all of them counted.
TEST_F(RtPartitionTest, CellListsShareTheListBufferAndCellsBeyondItAreCounted) {
  struct Case {
    const char* name;
    uint64_t listWords;  // besides word 0
    bool allFit;
  };
  addBox(1, {0.5f, -1.0f, 2.0f}, {3.0f, 1.0f, 2.0f});
  for (const Case& c : {Case{"room for all", 262143, true}, Case{"room for a part", 20000, false}}) {
    SCOPED_TRACE(c.name);
    raytracePartitionDestroy(partition);
    RaytracePartitionCapacity capacity = testCapacity();
    capacity.listBytes = 4 * (c.listWords + 1);
    partition = raytracePartitionCreate(&capacity);
    ASSERT_NE(partition, nullptr);
    partition->beginFrame();
    submit(0);
    partitionFrame();

    const std::vector<uint32_t> markers = readMarkers(0);
    const std::vector<uint32_t> heads = readWords(partition->geometryIndicesListTails, kPartitionGridCells);
    const std::vector<uint32_t> list = readWords(partition->geometryIndicesList, c.listWords + 1);
    const uint8_t* readBack = raytracePartitionBoundsReadback(partition);
    ASSERT_NE(readBack, nullptr);
    uint32_t counts[4], stats[4];
    std::memcpy(counts, readBack + 32, sizeof counts);
    std::memcpy(stats, readBack + 160, sizeof stats);

    uint32_t listed = 0, dropped = 0, end = 1, wrong = 0;
    std::vector<uint8_t> taken(list.size(), 0);
    for (uint32_t cell = 0; cell < kPartitionGridCells; ++cell) {
      const uint32_t count = markers[cell], head = heads[cell];
      if (count == 0) {
        wrong += head != 0;
        continue;
      }
      if (head == 0) {
        ++dropped;
        continue;
      }
      ++listed;
      if (head + count + 1 > list.size() || list[head] != count) {
        ++wrong;
        continue;
      }
      for (uint32_t w = head; w <= head + count; ++w) wrong += taken[w]++ != 0;  // no two lists share a word
      end = std::max(end, head + count + 1);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(listed, 0u);
    EXPECT_EQ(stats[2], listed) << "occupied cells";
    EXPECT_EQ(counts[2], dropped) << "cells without a list";
    EXPECT_EQ(counts[1], end) << "list words used";
    EXPECT_EQ(dropped == 0, c.allFit);
  }
}

// Rays walked through the grid (the include's partitionTraceNearest) find the same nearest
// faces as a test of every ray against every face: rays from outside, from inside and along
// the axes, over a box and a wavy height field.
TEST_F(RtPartitionTest, WalkingTheGridFindsTheNearestFace) {
  addBox(2, {0.5f, 0.2f, -0.3f}, {0.6f, 0.5f, 0.4f});
  addGeometry(createHeightField(12), {0.0f, -0.1f, 0.0f}, {1.5f, 1.0f, 1.2f});
  partition->beginFrame();
  submit(0);
  submit(1);
  partitionFrame();
  const uint32_t faceCount = 12 + 12 * 12 * 2, vertexCount = 24 + 13 * 13;
  const std::vector<uint32_t> indices = readIndices(faceCount * 3);
  std::vector<float> positions(vertexCount * 3);
  {
    const std::vector<uint8_t> bytes = gpu_read_buffer(partition->geometryRaytrace, 0, positions.size() * 4);
    std::memcpy(positions.data(), bytes.data(), bytes.size());
  }
  const Vec3 lo = boundsAt(96), hi = boundsAt(112);
  // Slots 0 and 1 (the box) have normals, slot 2 (the height field) has none.
  EXPECT_EQ(slotWord(0, 5) & 32u, 32u);
  EXPECT_EQ(slotWord(1, 5) & 32u, 32u);
  EXPECT_EQ(slotWord(2, 5) & 32u, 0u);

  // Rays: origin, direction.
  std::vector<float> rays;
  uint32_t seed = 12345;
  auto random = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  auto inside = [&] {
    return Vec3{lo[0] + (hi[0] - lo[0]) * random(), lo[1] + (hi[1] - lo[1]) * random(), lo[2] + (hi[2] - lo[2]) * random()};
  };
  auto addRay = [&](const Vec3& o, const Vec3& d) {
    rays.insert(rays.end(), {o[0], o[1], o[2], 0.0f, d[0], d[1], d[2], 0.0f});
  };
  for (int i = 0; i < 192; ++i) {  // from a sphere around the scene to a point inside
    const float a = 6.2831853f * random(), b = 3.1415926f * random();
    const Vec3 o{4.0f * std::sin(b) * std::cos(a), 4.0f * std::cos(b), 4.0f * std::sin(b) * std::sin(a)};
    const Vec3 t = inside();
    addRay(o, {t[0] - o[0], t[1] - o[1], t[2] - o[2]});
  }
  for (int i = 0; i < 48; ++i) {  // from inside the grid
    const Vec3 o = inside(), t = inside();
    addRay(o, {t[0] - o[0], t[1] - o[1], t[2] - o[2]});
  }
  for (int i = 0; i < 16; ++i) {  // along an axis, both ways
    Vec3 o = inside(), d{0, 0, 0};
    d[i % 3] = i % 2 ? 1.0f : -1.0f;
    o[i % 3] = i % 2 ? lo[i % 3] - 1.0f : hi[i % 3] + 1.0f;
    addRay(o, d);
  }
  const uint32_t rayCount = uint32_t(rays.size() / 8);

  ShaderProgram* trace = computeProgram("trace_rays", R"(#version 460
#include <shaders/geometry_partitioning/partition_common.glsl>
layout(local_size_x = 64) in;
layout(std430) readonly buffer Rays { vec4 rays[]; };
layout(std430) writeonly buffer Hits { vec4 hits[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (2u * i + 1u >= uint(rays.length())) return;
  uint face;
  float t;
  vec2 uv;
  bool hit = partitionTraceNearest(rays[2u * i].xyz, rays[2u * i + 1u].xyz, 0.0, 1e30, face, t, uv);
  hits[i] = vec4(uintBitsToFloat(hit ? face : 0xFFFFFFFFu), t, uv);
}
)");
  GpuBuffer* rayBuffer = gpubufferCreate("Rays", rays.size() * 4);
  GpuBuffer* hitBuffer = gpubufferCreateStorage("Hits", uint64_t(rayCount) * 16);
  buffers.push_back(rayBuffer);
  buffers.push_back(hitBuffer);
  gpubufferUpdate(rayBuffer, 0, rays.size() * 4, rays.data());
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, trace));
    ResourceSet set;
    bindRaytracePartitionBuffers(&set, partition);
    set["Rays"] = bindWholeBuffer(rayBuffer);
    set["Hits"] = bindWholeBuffer(hitBuffer);
    BindBuffers(context, set);
    Dispatch(context, (rayCount + 63) / 64, 1, 1);
    BarrierUsedResources(context);
    EndRender(context);
  }
  gpu_finish();
  std::vector<float> hits(rayCount * 4);
  {
    const std::vector<uint8_t> bytes = gpu_read_buffer(hitBuffer, 0, hits.size() * 4);
    std::memcpy(hits.data(), bytes.data(), bytes.size());
  }

  // Every ray against every face, in double precision.
  int hitsSeen = 0, wrong = 0;
  for (uint32_t r = 0; r < rayCount; ++r) {
    const float* ray = &rays[8 * r];
    double best = 1e300, bestMargin = 1.0;
    for (uint32_t f = 0; f < faceCount; ++f) {
      double p[3][3];
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) p[k][a] = positions[3 * indices[3 * f + k] + a];
      const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const double d[3] = {ray[4], ray[5], ray[6]};
      const double q[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
      const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
      if (std::fabs(det) < 1e-14) continue;
      const double s[3] = {ray[0] - p[0][0], ray[1] - p[0][1], ray[2] - p[0][2]};
      const double u = (s[0] * q[0] + s[1] * q[1] + s[2] * q[2]) / det;
      const double w[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
      const double v = (d[0] * w[0] + d[1] * w[1] + d[2] * w[2]) / det;
      const double t = (e2[0] * w[0] + e2[1] * w[1] + e2[2] * w[2]) / det;
      if (u < 0 || v < 0 || u + v > 1 || t < 0 || t >= best) continue;
      best = t;
      bestMargin = std::min({u, v, 1.0 - u - v});
    }
    const bool cpuHit = best < 1e300;
    uint32_t gpuFace;
    std::memcpy(&gpuFace, &hits[4 * r], 4);
    const bool gpuHit = gpuFace != 0xFFFFFFFFu;
    hitsSeen += cpuHit;
    const double scale = std::sqrt(double(ray[4]) * ray[4] + double(ray[5]) * ray[5] + double(ray[6]) * ray[6]);
    const bool grazing = cpuHit && bestMargin < 1e-4;  // on a shared edge: either side may win
    if (cpuHit != gpuHit) {
      if (!grazing && ++wrong < 5) ADD_FAILURE() << "ray " << r << ": cpu " << cpuHit << " gpu " << gpuHit;
      continue;
    }
    if (cpuHit && std::fabs(hits[4 * r + 1] - best) * scale > 1e-4 * std::max(1.0, best * scale)) {
      if (++wrong < 5) ADD_FAILURE() << "ray " << r << ": t " << hits[4 * r + 1] << " against " << best;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(hitsSeen, int(rayCount) / 2);
  EXPECT_LT(hitsSeen, int(rayCount));
}

// Submission indices run over the frame: three surfaces of one object take 0, 1 and 2, the next
// object's first takes 3 (and counts from 0 within its object); the slots chain their ranges.
TEST_F(RtPartitionTest, SurfacesTakeConsecutiveSlotsAcrossObjects) {
  addBox(3, {0, 0, 0}, {1, 1, 1});
  addBox(2, {3, 0, 0}, {1, 1, 1});
  partition->beginFrame();
  EXPECT_EQ(submit(0), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(partition->submissionCount, 3u);
  const std::vector<int32_t> second = submit(1);
  EXPECT_EQ(second, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(partition->surfaceCount, 5u);
  EXPECT_EQ(partition->submissionCount, 2u);
  EXPECT_EQ(partition->surfaceNames[3], "box");
  partitionFrame();

  struct Expect {
    uint32_t slot, firstVertex, firstFace, faces, inObject;
  };
  const Expect table[] = {{0, 0, 0, 4, 0}, {1, 0, 4, 4, 1}, {2, 0, 8, 4, 2}, {3, 24, 12, 6, 0}, {4, 24, 18, 6, 1}};
  for (const Expect& e : table) {
    EXPECT_EQ(slotWord(e.slot, 0), e.firstVertex) << "slot " << e.slot;
    EXPECT_EQ(slotWord(e.slot, 2), e.firstFace) << "slot " << e.slot;
    EXPECT_EQ(slotWord(e.slot, 3), e.faces) << "slot " << e.slot;
    EXPECT_EQ(slotWord(e.slot, 6), e.inObject) << "slot " << e.slot;
  }
  // The second box's faces use its own vertices, and the scene box spans both boxes.
  const std::vector<uint32_t> indices = readIndices(24 * 3);
  for (int f = 12; f < 24; ++f)
    for (int k = 0; k < 3; ++k) EXPECT_GE(indices[3 * f + k], 24u) << "face " << f;
  EXPECT_NEAR(boundsAt(96)[0], -0.5f, 1e-5f);
  EXPECT_NEAR(boundsAt(112)[0], 3.5f, 1e-5f);

  // The next frame starts again from 0. Voxelized only, without automatic bounds: the surfaces
  // compute no bounds (the grid falls back to the unit box) and draw nothing into the grid.
  partition->beginFrame();
  EXPECT_EQ(partition->previousSurfaceCount, 5u);
  partition->automaticBounds = 0;
  EXPECT_EQ(submit(1, false, true), (std::vector<int32_t>{0, 1}));
  partitionFrame();
  EXPECT_EQ(slotWord(0, 5) & 7u, 1u);  // voxelize; neither reflect nor bounds
  EXPECT_EQ(slotWord(0, 2), 0u);
  EXPECT_EQ(slotWord(1, 2), 6u);
  EXPECT_NEAR(boundsAt(96)[0], -0.5f, 1e-6f);
  EXPECT_NEAR(boundsAt(112)[0], 0.5f, 1e-6f);
  const std::vector<uint32_t> markers = readMarkers(0);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0u), long(markers.size()));
}

// With every slot of the frame taken, a further surface is dropped: it reports no slot (-1, not
// the index one past the last slot) and the counters stay at the limit.
TEST_F(RtPartitionTest, SurfacesBeyondTheLastSlotAreDroppedWithoutASlot) {
  addBox(2, {0, 0, 0}, {1, 1, 1});
  partition->beginFrame();
  partition->surfaceCount = kRaytraceMaxSurfaces - 1;
  EXPECT_EQ(submit(0), (std::vector<int32_t>{int32_t(kRaytraceMaxSurfaces) - 1, kRaytraceSurfaceDropped}));
  EXPECT_EQ(partition->surfaceCount, kRaytraceMaxSurfaces);
  EXPECT_EQ(partition->submissionCount, 1u);
  partition->beginFrame();
}

// Frames that draw nothing into the grid: no surface at all, a surface without reflect, and
// "enabled" off. The grid stays empty, no partition draw takes indirect records, and the
// read-backs hold this frame's values.
TEST_F(RtPartitionTest, FramesWithoutPartitionDrawsLeaveTheGridEmpty) {
  addBox(1, {2, 0, 0}, {1, 1, 1});
  // First a full frame, so that emptiness afterwards is not left over from creation.
  partition->beginFrame();
  submit(0);
  partitionFrame();
  ASSERT_GT(readMarkers(0)[0], 0u);

  struct Case {
    const char* name;
    int surfaces;  // submitted (reflected) surfaces
    bool enabled;
    Vec3 lo, hi;
  };
  const Case cases[] = {
      {"no surface", 0, true, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
      {"disabled", 1, false, {1.5f, -0.5f, -0.5f}, {2.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    partition->beginFrame();
    if (c.surfaces) submit(0);
    settings.enabled = c.enabled;
    const uint64_t ringBefore = gpubufferRingState(RING_INDIRECT).offset;
    const uint32_t ringBlock = gpubufferRingState(RING_INDIRECT).block;
    raytracePartitionStep(partition, Timestep{}, settings);
    EXPECT_EQ(gpubufferRingState(RING_INDIRECT).offset, ringBefore);  // no partition draw
    EXPECT_EQ(gpubufferRingState(RING_INDIRECT).block, ringBlock);
    gpu_finish();
    const std::vector<uint32_t> markers = readMarkers(0);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0u), long(markers.size()));
    const std::vector<uint32_t> heads = readWords(partition->geometryIndicesListTails, kPartitionGridCells);
    EXPECT_EQ(std::count(heads.begin(), heads.end(), 0u), long(heads.size()));
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(boundsAt(96)[a], c.lo[a], 1e-5f);
      EXPECT_NEAR(boundsAt(112)[a], c.hi[a], 1e-5f);
    }
    EXPECT_EQ(slotWord(0, 3), 12u);  // the slots of the last submission stay readable
  }
  settings.enabled = true;
}

// Without a partition (no ray tracer made one) every entry point takes its off path.
TEST_F(RtPartitionTest, NoPartitionMeansNothingHappens) {
  addBox(1, {0, 0, 0}, {1, 1, 1});
  ResourceSet bindings;
  transformObjectGeometry(geometryPass, bindings, objects[0], nullptr, nullptr);
  EXPECT_EQ(drawObjectSurfaces(objects[0], "box", 0, nullptr, 1, nullptr, true, true), kRaytraceSurfaceDropped);
  raytracePartitionStep(nullptr, Timestep{}, settings);
  generateDrawElementsIndirectRaytrace(nullptr, BufferBinding{});
  EXPECT_EQ(raytracePartitionBoundsReadback(nullptr), nullptr);
}

// The capacities a device gets: the full sizes where they fit, else sizes within its
// storage-buffer range and a quarter of its memory, the index and face records agreeing.
// Buffers too small for the scene drop vertices and faces in its first frame, then grow to what
// that frame wanted: the next frame keeps every face, and nothing grows further.
TEST_F(RtPartitionTest, BuffersTooSmallForTheSceneGrowToFitIt) {
  raytracePartitionDestroy(partition);
  RaytracePartitionCapacity small = testCapacity();
  small.geometryBytes = 32 * 512;
  small.indexBytes = 12 * 1024;
  small.faceBytes = 4 * 1024;
  partition = raytracePartitionCreate(&small);
  ASSERT_NE(partition, nullptr);
  const uint32_t side = 40, vertices = (side + 1) * (side + 1), faces = side * side * 2;
  addGeometry(createHeightField(int(side)), {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
  // counts (byte 32): faces, list words, cells dropped, faces dropped; stats (byte 160):
  // surfaces, vertices, occupied cells, vertices dropped.
  auto readBack = [&](uint32_t offset, uint32_t word) {
    const uint8_t* bytes = raytracePartitionBoundsReadback(partition);
    uint32_t w = 0;
    if (bytes) std::memcpy(&w, bytes + offset + word * 4, 4);
    return w;
  };
  auto frame = [&] {
    partition->beginFrame();
    submit(0);
    partitionFrame();
  };
  frame();
  EXPECT_GT(readBack(32, 3), 0u) << "faces dropped";
  EXPECT_GT(readBack(160, 3), 0u) << "vertices dropped";
  ASSERT_TRUE(raytracePartitionGrowToFit(partition));
  // Each frame that still drops grows them again, at least twofold.
  int grown = 1;
  for (; grown < 6; ++grown) {
    frame();
    if (!raytracePartitionGrowToFit(partition)) break;
  }
  EXPECT_LT(grown, 4);
  EXPECT_GE(partition->capacity.vertexCapacity(), vertices);
  EXPECT_GE(partition->capacity.faceCapacity(), faces);
  EXPECT_LE(partition->capacity.geometryBytes, partition->maxCapacity.geometryBytes);
  frame();
  EXPECT_EQ(readBack(32, 3), 0u);
  EXPECT_EQ(readBack(160, 3), 0u);
  EXPECT_EQ(readBack(32, 0), faces);
  EXPECT_EQ(slotWord(0, 3), faces);
  EXPECT_FALSE(raytracePartitionGrowToFit(partition));
}

// A partition made without sizes starts small, whatever the device could hold: a scene of a few
// thousand triangles does not take hundreds of MB.
TEST_F(RtPartitionTest, ADefaultPartitionStartsSmall) {
  RaytracePartition* own = raytracePartitionCreate();
  ASSERT_NE(own, nullptr);
  const uint64_t scalable = own->capacity.geometryBytes + own->capacity.indexBytes + own->capacity.faceBytes +
                            own->capacity.listBytes + own->capacity.tailsBytes;
  EXPECT_LE(scalable, uint64_t(32) << 20);
  EXPECT_GE(own->maxCapacity.geometryBytes, own->capacity.geometryBytes);
  EXPECT_EQ(own->capacity.voxelResolution, own->maxCapacity.voxelResolution);
  raytracePartitionDestroy(own);
}

TEST(RtPartitionCapacity, FollowsTheDeviceLimits) {
  struct Case {
    const char* name;
    uint64_t range, heap;
    bool reduced;
  };
  const Case cases[] = {
      {"large GPU", 4294967295ull, 8ull << 30, false},
      {"range below the geometry", 256ull << 20, 8ull << 30, true},
      {"lavapipe", 128ull << 20, 2ull << 30, true},
      {"small heap", 128ull << 20, 512ull << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RaytracePartitionCapacity cap = raytracePartitionCapacityFor(c.range, c.heap);
    EXPECT_EQ(cap.reduced, c.reduced);
    if (!c.reduced) {
      EXPECT_EQ(cap.geometryBytes, 320'000'000u);
      EXPECT_EQ(cap.indexBytes, 72'000'000u);
      EXPECT_EQ(cap.faceBytes, 24'000'000u);
      EXPECT_EQ(cap.listBytes, 192'000'004u);
      EXPECT_EQ(cap.tailsBytes, 67'108'864u);
      EXPECT_EQ(cap.voxelBufferBytes, 67'108'864u);
      EXPECT_EQ(cap.normalsOffset(), 30'000'000u);
      EXPECT_EQ(cap.uvOffset(), 50'000'000u);
      continue;
    }
    for (uint64_t bytes : {cap.geometryBytes, cap.indexBytes, cap.faceBytes, cap.listBytes, cap.tailsBytes,
                           cap.voxelBufferBytes})
      EXPECT_LE(bytes, c.range);
    EXPECT_LE(cap.totalBytes(), c.heap / 4);
    EXPECT_EQ(cap.indexBytes / 12, cap.faceBytes / 4);
    EXPECT_EQ(cap.geometryBytes % 32, 0u);
    EXPECT_GE(cap.tailsBytes, uint64_t(kPartitionGridCells) * 4);
    EXPECT_EQ(cap.uvOffset(), 5 * cap.vertexCapacity());
    EXPECT_GT(cap.faceCapacity(), 0u);
  }
}
}  // namespace
