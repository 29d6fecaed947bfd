// The voxel and trace-bounce instance generators played the way the player plays a project: a
// project folder with its graph file (scene player, camera node, a scene group holding a
// voxelised "Crate" and two walls facing each other across z that submit their faces to the ray
// tracer, a replicator whose instances are the rays' sources, the two generators, a voxelizer
// with a manual volume, a ray tracer and the image output node), loaded and rendered frame by
// frame through the frame driver at a small reference size on lavapipe with validation on. The
// instance sets the generators publish are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/api/grd_buffer.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/raytrace/partition.h"
#include "fx/geometry/primitivefx.h"
#include "fx/instancing/instancingtracebouncesfx.h"
#include "fx/instancing/instancingvoxelizerfx.h"
#include "fx/instancing/replicatorfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/scene_lookup.h"
#include "support/test_paths.h"
#include "voxel_bounces_graph.h"

namespace {
namespace fs = std::filesystem;
using namespace graphfile;
using namespace voxelbounces;

// ---- the run -------------------------------------------------------------------------------------

struct Placed {
  float m[3][4];
  float x() const { return m[0][3]; }
  float y() const { return m[1][3]; }
  float z() const { return m[2][3]; }
  float axis(int c) const { return std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]); }
};

class VoxelBouncesScene : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    static testpaths::TempDir* folder = nullptr;
    if (folder) return;
    folder = new testpaths::TempDir();  // kept for the process: the loaded project reads from it
    testpaths::copy_engine_assets(folder->path);
    const fs::path project = folder->path / "projects" / "bounces";
    fs::create_directories(project);
    testpaths::write_file(project / "resources.json", R"({"scene_uri_resources": [], "texture_resources": []})");
    testpaths::write_file(project / "sequencer.json",
                          R"({"global": {"frame_current": 0, "frame_end": 100000, "frame_start": 0},
                             "projects": [{"name": "bounces", "ranges": [{"frame_end": 100000, "frame_start": 0}]}]})");
    testpaths::write_file(project / "graph.json", graphFile(true));
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    dataSetBasePath(folder->str().c_str());
    static TestCommandLine* line = new TestCommandLine({"-project", "bounces", "-record"});
    line->use();
    loadProjectAsThePlayerDoes("bounces");
  }
  void TearDown() override {
    gpu_finish();
    GpuTest::TearDown();
  }

  static std::vector<uint32_t> params(const InstancingBuffers* set) {
    const std::vector<uint8_t> bytes = gpu_read_buffer(set->paramsBuffer, 0, 16);
    std::vector<uint32_t> words(4);
    std::memcpy(words.data(), bytes.data(), 16);
    return words;
  }
  static std::vector<Placed> transforms(const InstancingBuffers* set, uint32_t n) {
    std::vector<Placed> out(n);
    if (n == 0) return out;
    const std::vector<uint8_t> bytes = gpu_read_buffer(set->transforms, 0, uint64_t(n) * sizeof(Placed));
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
  // The first `n` colours, rgb.
  static std::vector<std::array<float, 3>> colours(const InstancingBuffers* set, uint32_t n) {
    std::vector<std::array<float, 3>> out(n);
    if (n == 0) return out;
    const std::vector<uint8_t> bytes = gpu_read_buffer(set->colors, 0, uint64_t(n) * 8);
    for (uint32_t i = 0; i < n; ++i) {
      uint16_t h[4];
      std::memcpy(h, bytes.data() + i * 8, 8);
      for (int c = 0; c < 3; ++c) out[i][c] = HalfToFloat(h[c]);
    }
    return out;
  }
};

// The voxel node's grid (16 cells a side over the 8-unit voxel volume) keeps only the cells whose
// centres read the voxelised crate's occupancy: every placed cell lies in the crate (widened by
// one cell for the filtering at its faces), some are placed, each takes the crate's lit red.
TEST_F(VoxelBouncesScene, VoxelInstancesLieOnlyInsideTheVoxelisedCrate) {
  auto* cells = findNode<instancingvoxelizerfx>("Cells");
  ASSERT_NE(cells, nullptr);
  renderFrames(1);
  ASSERT_NE(currentRaytracePartition, nullptr);
  // The crate is voxelised as a shell: cells are read at the mip whose texels are the cells.
  const float lod = std::log2(float(currentRaytracePartition->capacity.voxelResolution) / 16.0f);
  cells->occupancyLod.value[0] = cells->colorLod.value[0] = lod;
  renderFrames(3);
  ASSERT_TRUE(cells->dispatched);
  const std::vector<uint32_t> words = params(cells->buffers);
  EXPECT_EQ(words[0], 100000u);
  ASSERT_GT(words[3], 0u) << "no cell of the crate was found occupied";
  ASSERT_LE(words[3], 16u * 16u * 16u);
  const float cell = 8.0f / 16.0f;
  const std::vector<Placed> placed = transforms(cells->buffers, words[3]);
  const auto rgb = colours(cells->buffers, words[3]);
  size_t lit = 0;
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    const float at[3] = {p.x(), p.y(), p.z()};
    for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(at[a] - kCrateCentre[a]), 0.5f + cell) << "axis " << a;
    EXPECT_NEAR(p.axis(0), 0.1f, 1e-4f) << "base scale with a scale factor of 1";
    if (rgb[i][0] > 0.0f) ++lit;
    EXPECT_GE(rgb[i][0], 2 * rgb[i][1]) << "not the crate's red";
  }
  EXPECT_GT(lit, placed.size() / 4) << "the lamp's side of the crate is not coloured";

  // Fewer instances than occupied cells: exactly "Max Instances" are placed, never more.
  cells->maxInstances.value[0] = 2;
  renderFrames(2);
  EXPECT_EQ(params(cells->buffers), (std::vector<uint32_t>{2, 3, 0, 2}));
  cells->maxInstances.value[0] = 100000;
}

// Counts on the host: each "Resolution" axis truncated into 1 .. 1048576, the visited cells a
// 64-bit product kept at 1048576, "Max Instances" kept at 1048576 and at least 1.
TEST_F(VoxelBouncesScene, VoxelCountsAreBounded) {
  auto* cells = findNode<instancingvoxelizerfx>("Cells");
  ASSERT_NE(cells, nullptr);
  struct Case {
    float resolution[3];
    int32_t axes[3];
    uint32_t visited;
  };
  const Case cases[] = {
      {{0, 10, 10}, {1, 10, 10}, 100},
      {{16.9f, 2, 1}, {16, 2, 1}, 32},
      {{-5, NAN, 3}, {1, 1, 3}, 3},
      {{1e7f, 1e7f, 1e7f}, {1048576, 1048576, 1048576}, 1048576},  // 2^60 cells as a 64-bit product
      {{65536, 65536, 1}, {65536, 65536, 1}, 1048576},             // 2^32, which wraps to 0 in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.resolution[0] << " x " << c.resolution[1] << " x " << c.resolution[2]);
    std::copy(c.resolution, c.resolution + 3, cells->resolution.value);
    const auto block = cells->Block();
    for (int a = 0; a < 3; ++a) EXPECT_EQ(block.resolution[a], c.axes[a]);
    EXPECT_EQ(instancingvoxelizerfx::CellCount(block), c.visited);
  }
  // On the GPU: a billion instances asked for reserve 1048576; none asks for one.
  const float grid[3] = {16, 16, 16};
  std::copy(grid, grid + 3, cells->resolution.value);
  for (const auto& [asked, reserved] : {std::pair{1e9f, 1048576u}, std::pair{0.0f, 1u}, std::pair{-3.0f, 1u}}) {
    cells->maxInstances.value[0] = asked;
    renderFrames(1);
    EXPECT_EQ(params(cells->buffers)[0], reserved) << asked;
  }
  cells->maxInstances.value[0] = 100000;
}

// A source ray that leaves y = 1 along +z or -z hits a wall's inner face at |z| = 2.9, turns back
// and hits the other wall: three bounces a ray, alternating walls, at the ray's own x, the placed
// y axis facing back along the ray, coloured as the wall hit.
TEST_F(VoxelBouncesScene, BouncesFromAnInstanceLandOnTheWallsItFaces) {
  auto* bounces = findNode<instancingtracebouncesfx>("Bounces");
  auto* rays = findNode<replicatorfx>("Rays");
  ASSERT_NE(bounces, nullptr);
  ASSERT_NE(rays, nullptr);
  renderFrames(4);
  ASSERT_TRUE(bounces->dispatched);
  // The replicator turns its three instances differently: the rays whose y axes lie along z bounce
  // between the walls, any other meets nothing.
  const std::vector<Placed> sources = transforms(rays->buffers, 3);
  int alongZ = 0;
  for (const Placed& s : sources) alongZ += std::fabs(s.m[2][1]) > 0.99f * s.axis(1);
  ASSERT_GE(alongZ, 1) << "no source ray faces a wall";
  const std::vector<uint32_t> words = params(bounces->buffers);
  EXPECT_EQ(words[0], 9u) << "3 bounces x 3 source instances";
  ASSERT_EQ(words[3], uint32_t(3 * alongZ)) << "three bounces for each ray that faces a wall";
  const std::vector<Placed> placed = transforms(bounces->buffers, words[3]);
  const auto rgb = colours(bounces->buffers, words[3]);
  int onFar = 0, onNear = 0;
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    SCOPED_TRACE(testing::Message() << "instance " << i << " at " << p.x() << ", " << p.y() << ", " << p.z());
    EXPECT_NEAR(std::fabs(p.z()), kWallFace, 1e-3f);
    EXPECT_NEAR(p.y(), 1.0f, 1e-3f) << "the rays start at the node's position, y = 1";
    EXPECT_NEAR(p.x(), sources[0].x(), 1e-3f);
    // The y axis (column 1) is the wall's normal, pointing back into the room; the source's scale.
    EXPECT_NEAR(p.m[2][1] * (p.z() > 0 ? -1.0f : 1.0f), p.axis(1), 1e-3f);
    EXPECT_NEAR(p.axis(1), sources[0].axis(1), 1e-3f);
    const bool far = p.z() > 0;
    onFar += far, onNear += !far;
    EXPECT_GT(far ? rgb[i][2] : rgb[i][1], 0.5f) << "the hit wall's colour";
  }
  // Each ray hits the wall it faces twice and the other once.
  EXPECT_EQ(onFar + onNear, 3 * alongZ);
  EXPECT_GE(std::min(onFar, onNear), alongZ);

  // "Bounces" x the source count is reserved, in 64 bits, at most 1048576.
  struct Case {
    float bounces;
    uint32_t sources, reserved;
  };
  for (const Case& c : {Case{3, 3, 9}, Case{0, 3, 3}, Case{-2, 0, 1}, Case{4, 0, 4}, Case{65536, 65536, 1048576},
                        Case{1e12f, 1048576, 1048576}}) {
    bounces->bounces.value[0] = c.bounces;
    EXPECT_EQ(bounces->ReservedCount(c.sources), c.reserved) << c.bounces << " x " << c.sources;
  }
  bounces->bounces.value[0] = 3;
}

// The voxel strengths and the fog: what the scene player itself reads the voxel volume for (the
// voxelizer's debug view is off in this project). zero() sets them all to 0, restore() puts back
// what they were.
struct VoxelReaders {
  std::vector<Cvar*> cvars;
  std::vector<float> saved;
  explicit VoxelReaders(sceneplayerfx* p)
      : cvars{&p->vxOcclusionStrength, &p->vxIlluminationStrength, &p->vxIlluminationBaseStrength,
              &p->volumetricFogStrength} {
    for (Cvar* c : cvars) saved.push_back(c->value[0]);
  }
  void zero() {
    for (Cvar* c : cvars) c->value[0] = 0.0f;
  }
  void restore() {
    for (size_t i = 0; i < cvars.size(); ++i) cvars[i]->value[0] = saved[i];
  }
};

// The pixels of two pictures (rgb floats) of the presented size that differ by more than 0.05 in
// a channel, within `r` pixels of (x, y).
int changedAround(const std::vector<float>& a, const std::vector<float>& b, float x, float y, int r) {
  int changed = 0;
  for (int py = int(y) - r; py <= int(y) + r; ++py)
    for (int px = int(x) - r; px <= int(x) + r; ++px) {
      if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
      const size_t i = (size_t(py) * kWidth + size_t(px)) * 3;
      for (int c = 0; c < 3; ++c)
        if (std::fabs(a[i + c] - b[i + c]) > 0.05f) {
          ++changed;
          break;
        }
    }
  return changed;
}

// With every voxel strength, the fog and the debug view at 0 nothing of the scene player's own
// reads the voxel volume, but the voxel node does: the volume is made for it. While the crate
// moves across the room the cells follow it, and the cubes drawn on the cells show in the
// presented picture above where the crate stands now, not where it stood.
TEST_F(VoxelBouncesScene, VoxelInstancesFollowTheCrateWithEveryVoxelStrengthAtZero) {
  auto* cells = findNode<instancingvoxelizerfx>("Cells");
  auto* crate = findNode<primitivefx>("Crate");
  auto* cubes = findNode<primitivefx>("CellCubes");
  auto* player = findNode<sceneplayerfx>("Sceneplayer");
  ASSERT_TRUE(cells && crate && cubes && player);
  renderFrames(1);
  ASSERT_NE(currentRaytracePartition, nullptr);
  const float lod = std::log2(float(currentRaytracePartition->capacity.voxelResolution) / 16.0f);
  cells->occupancyLod.value[0] = cells->colorLod.value[0] = lod;
  VoxelReaders readers(player);
  readers.zero();
  const auto moveCrate = [&](float x) {
    crate->position.value[0] = x;
    crate->VariableChanged(&crate->position);
  };
  const auto picture = [&](bool shown) {
    cubes->hidden.value[0] = shown ? 0.0f : 1.0f;
    cubes->VariableChanged(&cubes->hidden);
    renderFrames(6);
    const TextureDesc* presented = presentColorImage();
    return presented ? readRgb(presented) : std::vector<float>();
  };
  const float cell = 8.0f / 16.0f;
  // Away from where the earlier frames left it, then back.
  const float places[] = {1.0f, kCrateCentre[0]};
  for (size_t k = 0; k < 2; ++k) {
    const float x = places[k], other = places[1 - k];
    SCOPED_TRACE(testing::Message() << "crate at x " << x);
    moveCrate(x);
    renderFrames(12);  // the grid and the volume are made again within the partition's interval
    ASSERT_TRUE(cells->dispatched);
    const std::vector<uint32_t> words = params(cells->buffers);
    ASSERT_GT(words[3], 0u) << "no cell placed with the voxel strengths at 0";
    int outside = 0;
    for (const Placed& p : transforms(cells->buffers, words[3]))
      outside += std::fabs(p.x() - x) > 0.5f + cell || std::fabs(p.y() - kCrateCentre[1]) > 0.5f + cell;
    EXPECT_EQ(outside, 0) << "cells left where the crate is not";

    const std::vector<float> without = picture(false), with = picture(true);
    ASSERT_EQ(with.size(), size_t(kWidth) * kHeight * 3);
    ASSERT_EQ(without.size(), with.size());
    writeRgbPng("voxel_cells_at_zero_strength_" + std::to_string(k) + ".png", with, kWidth, kHeight);
    const Camera& camera = currentProject->renderer->camera;
    float here[2], there[2];
    ASSERT_TRUE(
        cameraPoint(camera, Vector(x, kCrateCentre[1] + kCellCubesLift, 0), kWidth, kHeight, &here[0], &here[1]));
    ASSERT_TRUE(
        cameraPoint(camera, Vector(other, kCrateCentre[1] + kCellCubesLift, 0), kWidth, kHeight, &there[0], &there[1]));
    EXPECT_GT(changedAround(without, with, here[0], here[1], 3), 8) << "no cubes drawn over the crate";
    EXPECT_EQ(changedAround(without, with, there[0], there[1], 2), 0) << "cubes drawn where the crate was";
  }
  cubes->hidden.value[0] = 1.0f;
  cubes->VariableChanged(&cubes->hidden);
  readers.restore();
  renderFrames(12);
}

// The cubes drawn on the cells are the cells placed in the same frame. The voxel node places
// them in the deferred pass, after the cubes' draw records were first built: a count that grows
// from nothing must not draw the last frame's nothing.
TEST_F(VoxelBouncesScene, CellCubesDrawnAreTheCellsPlacedInTheSameFrame) {
  auto* cells = findNode<instancingvoxelizerfx>("Cells");
  auto* cubes = findNode<primitivefx>("CellCubes");
  ASSERT_TRUE(cells && cubes);
  cubes->hidden.value[0] = 0.0f;
  cubes->VariableChanged(&cubes->hidden);
  const auto albedoAfter = [&](float threshold, int frames) {
    cells->occupancyThreshold.value[0] = threshold;
    renderFrames(frames);
    return gbufferAlbedo();
  };
  const auto differing = [](const std::vector<float>& a, const std::vector<float>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += std::fabs(a[i] - b[i]) > 0.01f;
    return n;
  };
  const std::vector<float> none = albedoAfter(1.0f, 3), all = albedoAfter(0.0f, 3);
  ASSERT_GT(params(cells->buffers)[3], 0u);
  ASSERT_GT(differing(none, all), 8) << "no cubes drawn";
  EXPECT_EQ(differing(albedoAfter(1.0f, 1), none), 0) << "cubes drawn in the frame that placed none";
  EXPECT_EQ(differing(albedoAfter(0.0f, 1), all), 0) << "the cubes placed in this frame were not all drawn";
  cubes->hidden.value[0] = 1.0f;
  cubes->VariableChanged(&cubes->hidden);
  renderFrames(1);
}

// Last, as it changes the project: without a ray tracer the generators read zeroed stand-ins
// (never a partition of another project), dispatch and place nothing, and nothing fails.
TEST_F(VoxelBouncesScene, WithoutARaytracerNothingIsPlaced) {
  auto* cells = findNode<instancingvoxelizerfx>("Cells");
  auto* bounces = findNode<instancingtracebouncesfx>("Bounces");
  auto* raytracer = findNode<EngineComponent>("Raytracer");
  ASSERT_NE(raytracer, nullptr);
  renderFrames(3);
  ASSERT_GT(params(cells->buffers)[3], 0u);
  ASSERT_GT(params(bounces->buffers)[3], 0u);
  ASSERT_TRUE(component_list_remove(raytracer));
  delete raytracer;
  renderFrames(3);
  EXPECT_TRUE(cells->dispatched);
  EXPECT_TRUE(bounces->dispatched);
  EXPECT_EQ(params(cells->buffers)[3], 0u);
  EXPECT_EQ(params(bounces->buffers)[3], 0u);
}

}  // namespace
