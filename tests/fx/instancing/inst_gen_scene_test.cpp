// The geometry, image and light instance generators played the way the player plays a project: a
// project folder with its graph file (scene player, camera node, a scene group holding a floor
// plane "Floor" and a long box "Beam" that submit their surfaces to the ray tracer and three hidden
// "Pebble" primitives,
// each drawing the instances of one generator, a ray tracer, a shadow-map capture node looking
// down at the floor, and the image output node), loaded and rendered frame by frame through the
// frame driver at a small reference size on lavapipe with validation on. The instance sets the
// generators publish are read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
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
#include "fx/geometry/primitivefx.h"
#include "fx/instancing/instancinggeometryfx.h"
#include "fx/instancing/instancingimagefx.h"
#include "fx/instancing/instancinglightfx.h"
#include "fx/scene/shadowmapcapturefx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/scene_lookup.h"
#include "support/graph_file_writer.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFloat = 0, kInt = 1, kFloat3 = 5, kEnum = 6, kBool = 9, kResource = 10, kFloat2 = 11;

// ---- the project file ----------------------------------------------------------------------------

json scalar(const char* name, int type, float v) { return {{"name", name}, {"type", type}, {"value", {{"v", v}}}}; }
json vec3(const char* name, float x, float y, float z) {
  return {{"name", name}, {"type", kFloat3}, {"value", {{"x", x}, {"y", y}, {"z", z}}}};
}
json vec2(const char* name, float x, float y) {
  return {{"name", name}, {"type", kFloat2}, {"value", {{"x", x}, {"y", y}}}};
}
json texture(const char* name, const char* resource) {
  return {{"name", name}, {"type", kResource}, {"value", {{"resource_name", resource}, {"resource_type", 15}}}};
}
using graphfile::node;  // outputs id * 100 + 1, ..., inputs linked to the given outputs

// Player 1, camera 2, group 4, Beam 5 (entity 502), Floor 6 (entity 602), pebbles 7, 8, 9, geometry generator 10, image
// generator 11, capture 12 (light 1201), light generator 13, ray tracer 14, output 15.
std::string graphFile() {
  json player = node(1, "Sceneplayer", "Sceneplayer", 6, {scalar("camera_idx", kFloat, 1), scalar("far", kFloat, 100)},
                     {{"fx", {401, 1201}}, {"cmr", {201}}});
  player["variables"]["children"] = {{{"branch_name", "controller"}, {"variables", {scalar("detached", kBool, 0)}}}};
  const json pebble = {scalar("type", kEnum, 1), scalar("radius 1", kFloat, 0.1f), vec3("position", 20, 0, 20),
                       scalar("hidden", kBool, 1), scalar("shadow cast", kBool, 0)};
  // The floor's pebble is red, to be told from the floor in the G-buffer.
  json redPebble = node(7, "Primitive", "PebbleOnFloor", 2, pebble, {{"inst", {1001}}});
  json diffuse = {{"name", "diffuse"}, {"type", 4}, {"value", {{"r", 0.9}, {"g", 0.05}, {"b", 0.05}, {"a", 1.0}}}};
  json slot = {{"branch_name", "Material 0"}, {"variables", json::array({diffuse})}};
  json materials = {{"branch_name", "materials"}, {"variables", json::array()}, {"children", json::array({slot})}};
  redPebble["variables"]["children"] = json::array({materials});
  const json components = {
      player,
      node(2, "Camera", "Camera", 2,
           {scalar("FOV", kFloat, 50), scalar("Near", kFloat, 0.1f), scalar("Far", kFloat, 100),
            vec3("Position", 0, 6, -6), vec3("Rotation", 45, 0, 0)}),
      node(4, "SceneGroup", "Group", 1, json::array(), {{"child", {502, 602, 702, 802, 902}}}),
      node(5, "Primitive", "Beam", 2,
           {scalar("type", kEnum, 1), scalar("radius 1", kFloat, 1), vec3("dimensions", 4, 1, 1),
            vec3("position", 0, 2, 8), scalar("reflect", kBool, 1)}),
      node(6, "Primitive", "Floor", 2,
           {scalar("type", kEnum, 6), scalar("subdivisions 1", kInt, 1), scalar("radius 1", kFloat, 4),
            scalar("reflect", kBool, 1)}),
      redPebble,
      node(8, "Primitive", "PebbleOnGrid", 2, pebble, {{"inst", {1101}}}),
      node(9, "Primitive", "PebbleInLight", 2, pebble, {{"inst", {1301}}}),
      node(10, "InstancingGeometry", "Scatter", 1,
           {scalar("replicas", kInt, 200), vec3("Scale", 2, 2, 2), scalar("surface distance", kFloat, 0.25f)},
           {{"fx_ent", {602}}}),
      node(11, "InstancingImage", "Grid", 1,
           {texture("Mask Image", "mask"), vec2("Dimmensions", 4, 4), vec2("Replicas", 2, 2)}),
      node(12, "ShadowmapCapture", "Capture", 3,
           {scalar("type", kEnum, 0), scalar("resolution", kInt, 64), vec3("position", 0, 4, 0),
            vec3("rotation", 90, 0, 0), scalar("near", kFloat, 0.5f), scalar("far", kFloat, 10),
            scalar("fov", kFloat, 60)}),
      node(13, "InstancingLight", "Sun", 1, {scalar("replicas", kInt, 100)}, {{"fx_ent", {1201}}}),
      node(14, "Raytracer", "Raytracer", 0, json::array()),
      node(15, "OutputBuffer", "Output", 1, json::array(), {{"img", {101}}}),
  };
  return json{{"components", components}}.dump(2);
}

// ---- the run -------------------------------------------------------------------------------------

struct Placed {
  float m[3][4];
  float x() const { return m[0][3]; }
  float y() const { return m[1][3]; }
  float z() const { return m[2][3]; }
  // Length of column c (the instance's axis c).
  float axis(int c) const { return std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]); }
};

class GeneratorsScene : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    static testpaths::TempDir* folder = nullptr;
    if (folder) return;
    folder = new testpaths::TempDir();  // kept for the process: the loaded project reads from it
    testpaths::copy_engine_assets(folder->path);
    const fs::path project = folder->path / "projects" / "instancing";
    fs::create_directories(project);
    // A 2 x 2 mask, its top-left texel black.
    const std::vector<uint8_t> mask = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    ASSERT_TRUE(writePng((project / "mask.png").string(), mask, 2, 2));
    testpaths::write_file(project / "resources.json",
                          R"({"scene_uri_resources": [],
                              "texture_resources": [{"name": "mask", "path": "projects/instancing/mask.png"}]})");
    testpaths::write_file(project / "sequencer.json",
                          R"({"global": {"frame_current": 0, "frame_end": 100000, "frame_start": 0},
                             "projects": [{"name": "instancing", "ranges": [{"frame_end": 100000, "frame_start": 0}]}]})");
    testpaths::write_file(project / "graph.json", graphFile());
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    dataSetBasePath(folder->str().c_str());
    static TestCommandLine* line = new TestCommandLine({"-project", "instancing", "-record"});
    line->use();
    loadProjectAsThePlayerDoes("instancing");
  }
  void TearDown() override {
    gpu_finish();
    GpuTest::TearDown();
  }

  // The four parameter words as the GPU holds them.
  static std::vector<uint32_t> params(const InstancingBuffers* set) {
    const std::vector<uint8_t> bytes = gpu_read_buffer(set->paramsBuffer, 0, 16);
    std::vector<uint32_t> words(4);
    std::memcpy(words.data(), bytes.data(), 16);
    return words;
  }
  // The first `n` transforms of the set.
  static std::vector<Placed> transforms(const InstancingBuffers* set, uint32_t n) {
    std::vector<Placed> out(n);
    if (n == 0) return out;
    const std::vector<uint8_t> bytes = gpu_read_buffer(set->transforms, 0, uint64_t(n) * sizeof(Placed));
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
};

// The floor (a plane in x and z at y = 0, its faces submitted to the ray tracer) gets exactly
// "replicas" instances, each lifted by "surface distance" along the plane's normal, its y axis
// that normal and every axis scaled by "Scale"; the points are spread over the whole plane.
TEST_F(GeneratorsScene, GeometryInstancesLieOnTheFloorLiftedAlongItsNormal) {
  auto* scatter = findNode<instancinggeometryfx>("Scatter");
  ASSERT_NE(scatter, nullptr);
  renderFrames(3);
  ASSERT_TRUE(scatter->dispatched) << "the floor's surfaces never reached the generator";
  EXPECT_EQ(params(scatter->buffers), (std::vector<uint32_t>{200, 3, 0, 200}));
  const std::vector<Placed> placed = transforms(scatter->buffers, 200);
  float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f;
  std::set<std::pair<int, int>> cells;  // which of 4 x 4 squares of the plane got points
  for (const Placed& p : placed) {
    EXPECT_NEAR(std::fabs(p.y()), 0.25f, 1e-4f) << "x " << p.x() << " z " << p.z();
    EXPECT_NEAR(p.m[1][1] * p.y(), 2 * 0.25f, 1e-3f) << "the y axis is the normal the point was lifted along";
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.axis(c), 2.0f, 1e-3f);
    minX = std::min(minX, p.x()), maxX = std::max(maxX, p.x());
    minZ = std::min(minZ, p.z()), maxZ = std::max(maxZ, p.z());
  }
  // The points fill the plane: every quarter of each side holds some.
  const float extentX = maxX - minX, extentZ = maxZ - minZ;
  EXPECT_GT(extentX, 0.0f);
  for (const Placed& p : placed)
    cells.insert({int(std::clamp((p.x() - minX) / extentX * 4, 0.0f, 3.0f)),
                  int(std::clamp((p.z() - minZ) / extentZ * 4, 0.0f, 3.0f))});
  EXPECT_EQ(cells.size(), 16u) << "200 points left squares of the plane empty";
  EXPECT_NEAR(extentX, extentZ, 0.25f * extentX);

  // Drawn: the red pebble, shown at the origin, repeats over the floor at the placed points.
  auto* pebble = findNode<primitivefx>("PebbleOnFloor");
  ASSERT_NE(pebble, nullptr);
  const auto show = [&](float hidden, float at) {
    pebble->hidden.value[0] = hidden;
    for (int i = 0; i < 3; ++i) pebble->position.value[i] = i == 1 ? 0.0f : at;
    pebble->VariableChanged(&pebble->hidden);
    pebble->VariableChanged(&pebble->position);
  };
  show(0, 0);
  renderFrames(2);
  const std::vector<float> colours = gbufferAlbedo();
  writeRgbPng("geometry_instancing_pebbles_albedo.png", colours, kWidth, kHeight);
  int red = 0;
  for (size_t i = 0; i + 2 < colours.size(); i += 3)
    red += colours[i] > 0.6f && colours[i + 1] < 0.2f && colours[i + 2] < 0.2f;
  EXPECT_GT(red, 40) << "the placed pebbles do not show in the G-buffer";
  show(1, 20);
  renderFrames(1);
}

// The draws take the count placed in their own frame: the records are built before the
// generation runs, so a count that grows or shrinks would otherwise draw the last frame's number
// of pebbles for one frame (with the slots past it holding stale or empty transforms).
TEST_F(GeneratorsScene, PebblesDrawnAreTheCountPlacedInTheSameFrame) {
  auto* scatter = findNode<instancinggeometryfx>("Scatter");
  auto* pebble = findNode<primitivefx>("PebbleOnFloor");
  ASSERT_TRUE(scatter && pebble);
  pebble->hidden.value[0] = 0;
  for (int i = 0; i < 3; ++i) pebble->position.value[i] = 0;
  pebble->VariableChanged(&pebble->hidden);
  pebble->VariableChanged(&pebble->position);
  const auto redAfter = [&](int replicas, int frames) {
    scatter->replicas.value[0] = float(replicas);
    renderFrames(frames);
    const std::vector<float> colours = gbufferAlbedo();
    int red = 0;
    for (size_t i = 0; i + 2 < colours.size(); i += 3)
      red += colours[i] > 0.6f && colours[i + 1] < 0.2f && colours[i + 2] < 0.2f;
    return red;
  };
  const int few = redAfter(20, 3), many = redAfter(200, 3);
  ASSERT_GT(many, few + 20);
  EXPECT_EQ(redAfter(20, 3), few);
  EXPECT_EQ(redAfter(200, 1), many) << "the grown count drew fewer pebbles in its first frame";
  EXPECT_EQ(redAfter(20, 1), few) << "the shrunk count drew more pebbles in its first frame";
  scatter->replicas.value[0] = 200;
  pebble->hidden.value[0] = 1;
  for (int i = 0; i < 3; ++i) pebble->position.value[i] = i == 1 ? 0.0f : 20.0f;
  pebble->VariableChanged(&pebble->hidden);
  pebble->VariableChanged(&pebble->position);
  renderFrames(1);
}

// Faces are chosen by area: on a box four times longer than wide, the two square ends hold 1/9
// of the surface (a choice by face, not by area, would put a third of the points there). Faces
// under "min face size" are never chosen.
TEST_F(GeneratorsScene, GeometryInstancesAreSpreadByAreaAndSkipSmallFaces) {
  auto* scatter = findNode<instancinggeometryfx>("Scatter");
  ASSERT_NE(scatter, nullptr);
  // Links hold the pins' ids of this run, not the file's.
  const int floor = scatter->sourcePin->links.front();
  scatter->sourcePin->links = {findNode<EngineComponent>("Beam")->entityPin->id};
  scatter->replicas.value[0] = 900;
  renderFrames(2);
  ASSERT_EQ(params(scatter->buffers), (std::vector<uint32_t>{900, 3, 0, 900}));
  int onEnds = 0;
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (const Placed& p : transforms(scatter->buffers, 900)) {
    // The y axis is the face's normal: along x on the two ends.
    if (std::fabs(p.m[0][1]) > 0.9f * p.axis(1)) ++onEnds;
    minX = std::min(minX, p.x()), maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y()), maxY = std::max(maxY, p.y());
  }
  // Radius 1 makes a box of side 2, 8 x 2 x 2 here; the points stand 0.25 off its faces.
  EXPECT_NEAR((maxX - minX) / (maxY - minY), (8 + 0.5f) / (2 + 0.5f), 0.05f) << "the box is not 4 x 1 x 1";
  EXPECT_GT(onEnds, 60);   // 100 expected
  EXPECT_LT(onEnds, 160);  // 300 if faces were chosen alike

  // Back on the floor: a minimum face size past its triangles' area leaves nothing to place.
  scatter->sourcePin->links = {floor};
  scatter->replicas.value[0] = 200;
  scatter->minFaceSize.value[0] = 100;
  renderFrames(2);
  EXPECT_EQ(params(scatter->buffers), (std::vector<uint32_t>{200, 3, 0, 0}));
  scatter->minFaceSize.value[0] = 0;
  renderFrames(2);
  EXPECT_EQ(params(scatter->buffers), (std::vector<uint32_t>{200, 3, 0, 200}));
}

// The image node's grid over its plane ("XY", 4 x 4): a cell is placed where the mask keeps it,
// and word 3 counts the placed cells. The mask's black texel is its top-left one, so the cell
// missing from the 2 x 2 grid is the one at the plane's -x, +y corner; with a 4 x 4 grid the
// four cells nearest that corner read under half the mask's white and go too.
TEST_F(GeneratorsScene, ImageGridPlacesTheCellsItsMaskKeeps) {
  auto* grid = findNode<instancingimagefx>("Grid");
  ASSERT_NE(grid, nullptr);
  struct Case {
    float columns, rows;
    const char* mask;
    uint32_t requested, placed;
  };
  const Case cases[] = {
      {2, 2, "mask", 4, 3},
      {4, 4, "mask", 16, 12},
      {0, 5, "", 5, 5},  // no columns lays one; no mask samples white
      // 2^32 cells: the count stops at 1048576 (the first 16 rows), none lost to a 32-bit product.
      {65536, 65536, "", 1048576, 1048576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << " x " << c.rows << " mask <" << c.mask << ">");
    grid->replicas.value[0] = c.columns;
    grid->replicas.value[1] = c.rows;
    grid->maskImage.text = c.mask;
    renderFrames(2);
    EXPECT_EQ(params(grid->buffers), (std::vector<uint32_t>{c.requested, 3, 0, c.placed}));
    EXPECT_EQ(std::min<uint64_t>(uint64_t(grid->columns) * grid->rows, 1048576), c.requested);
  }

  // The 2 x 2 grid again: the three kept cells at their centres, unrotated, unit size.
  grid->replicas.value[0] = grid->replicas.value[1] = 2;
  grid->maskImage.text = "mask";
  renderFrames(2);
  std::set<std::pair<int, int>> centres;
  for (const Placed& p : transforms(grid->buffers, 3)) {
    EXPECT_NEAR(p.z(), 0.0f, 1e-5f);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f);
    centres.insert({int(std::lround(p.x())), int(std::lround(p.y()))});
  }
  EXPECT_EQ(centres, (std::set<std::pair<int, int>>{{-1, -1}, {1, -1}, {1, 1}}));
}

// The light node places its instances on what the capture node's spot light (4 above the floor,
// looking down, 60 degree cone) sees: the floor, inside the cone's circle. Word 3 is the count
// only in a frame that dispatched; every other frame leaves it 0, so consumers draw nothing.
TEST_F(GeneratorsScene, LightInstancesLieWhereTheLightSeesTheFloorAndCountOnlyWhenDispatched) {
  auto* sun = findNode<instancinglightfx>("Sun");
  ASSERT_NE(sun, nullptr);
  renderFrames(4);
  ASSERT_TRUE(sun->dispatched) << "the capture node's depth or mask never reached the generator";
  EXPECT_EQ(params(sun->buffers), (std::vector<uint32_t>{100, 3, 0, 100}));
  const float radius = 4.0f * std::tan(30.0f * 3.14159265f / 180.0f);
  for (const Placed& p : transforms(sun->buffers, 100)) {
    EXPECT_NEAR(p.y(), 0.0f, 0.05f) << "x " << p.x() << " z " << p.z();
    EXPECT_LT(std::hypot(p.x(), p.z()), radius * 1.45f) << "outside the light's view";  // the square map's corners
    EXPECT_NEAR(p.axis(1), 1.0f, 1e-3f);
    EXPECT_NEAR(p.m[1][1], 1.0f, 1e-2f) << "the y axis is the floor's normal, facing the light";
  }

  struct Case {
    const char* what;
    std::vector<int> source;
    float replicas;
  };
  const int capture = sun->sourcePin->links.front();
  const Case cases[] = {
      {"no source", {}, 100},
      {"a source that is no capture node", {findNode<EngineComponent>("Floor")->entityPin->id}, 100},
      {"no instances asked for", {capture}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sun->sourcePin->links = c.source;
    sun->replicas.value[0] = c.replicas;
    renderFrames(2);
    EXPECT_FALSE(sun->dispatched);
    EXPECT_EQ(params(sun->buffers), (std::vector<uint32_t>{uint32_t(c.replicas), 3, 0, 0}));
  }
  sun->sourcePin->links = {capture};
  sun->replicas.value[0] = 100;
  renderFrames(2);
  EXPECT_TRUE(sun->dispatched);
  EXPECT_EQ(params(sun->buffers)[3], 100u);
}

// Linked by the capture node's entity pin instead of its light, the light node reads the capture
// made in the same frame: while the capture moves (down and aside, a step every frame) the
// instances stay on the floor, inside the moved light's cone. A map kept from an earlier frame
// would put them above or below the floor, seen from where the light is now.
TEST_F(GeneratorsScene, LightInstancesLinkedByTheEntityFollowTheMovingCapture) {
  auto* sun = findNode<instancinglightfx>("Sun");
  auto* capture = findNode<shadowmapcapturefx>("Capture");
  ASSERT_NE(sun, nullptr);
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(capture->entityPin, nullptr);
  const std::vector<int> linked = sun->sourcePin->links;
  sun->sourcePin->links = {capture->entityPin->id};
  const auto place = [&](float x, float y) {
    capture->position.value[0] = x;
    capture->position.value[1] = y;
    capture->VariableChanged(&capture->position);
  };
  place(0, 4);
  renderFrames(2);
  const float heights[][2] = {{0.5f, 3.5f}, {1.0f, 3.0f}, {1.5f, 2.5f}, {1.0f, 3.5f}};
  for (const auto& at : heights) {
    SCOPED_TRACE(testing::Message() << "capture at x " << at[0] << ", " << at[1] << " above the floor");
    place(at[0], at[1]);
    renderFrames(1);
    ASSERT_TRUE(sun->dispatched);
    const float radius = at[1] * std::tan(30.0f * 3.14159265f / 180.0f);
    int off = 0;
    for (const Placed& p : transforms(sun->buffers, 100))
      off += std::fabs(p.y()) > 0.05f || std::hypot(p.x() - at[0], p.z()) > radius * 1.45f;
    EXPECT_EQ(off, 0) << "instances off the floor or outside the light's view";
  }
  sun->sourcePin->links = linked;
  place(0, 4);
  renderFrames(2);
}

// Last, as it changes the project: without a ray tracer the floor's faces reach no partition;
// the geometry node places nothing (word 3 stays 0) and nothing fails.
TEST_F(GeneratorsScene, WithoutARaytracerGeometryInstancingPlacesNothing) {
  auto* scatter = findNode<instancinggeometryfx>("Scatter");
  auto* raytracer = findNode<EngineComponent>("Raytracer");
  ASSERT_NE(scatter, nullptr);
  ASSERT_NE(raytracer, nullptr);
  ASSERT_TRUE(component_list_remove(raytracer));
  delete raytracer;
  renderFrames(3);
  EXPECT_EQ(params(scatter->buffers), (std::vector<uint32_t>{200, 3, 0, 0}));
}

}  // namespace
