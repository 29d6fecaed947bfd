// Passes drawn on a reduced grid, at the silhouettes of the picture the player presents. The
// sample's core scene (support/gpu/sample_core_scene.h) gains a voxelizer, a thick fog and a
// "Raytracer" node, and for the reflections a mirror floor under the sample's sky with the red
// glowing cube on it; it is loaded as the player loads it. Each pass is rendered on its reduced
// grid and at full size with everything else alike, and a ray cast on the CPU tells the cube, the
// floor (where it mirrors the cube and where not) and the rest apart. Along the silhouettes the
// reduced picture keeps to the full one: a pixel that takes the result of the surface beside it
// (the reduced grid's 2 x 2 steps, rows of bands, a rim of the other surface's colour) differs from
// it by far more than the reduced grid's softening does. Each picture and a map of the pixels
// judged (grey, red where they differ) are written as PNGs beside the test's output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/view_space.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/box_ray.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/sample_core_scene.h"
#include "support/graph_json_edit.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kWidth = 192, kHeight = 108;
constexpr int kFrames = 24;  // still frames before a picture: the temporal filters settle

using namespace graphedit;

// The core scene with a voxelizer, a thick fog and a ray tracer; with `mirror` the floor is a
// mirror under the sample's sky, and the cube red and glowing, so that the floor reflects it.
void writeShow(const fs::path& assets, bool mirror) {
  samplecore::reduce(assets);
  const fs::path file = assets / "projects/sample/graph.json";
  json graph = json::parse(testpaths::read_file(file));
  json* floor = component(graph, "Floor");
  json* cube = component(graph, "Cube");
  json* painted = component(graph, "Painted");
  json* player = component(graph, "Sceneplayer");
  ASSERT_TRUE(floor && cube && painted && player);
  const json sky = {{"resource_name", "sample sky"}, {"resource_type", 2}};
  if (mirror) {
    makeMirror(*floor);
    makeRedReflectedCube(*painted, *cube);
    setVariable(*player, {}, "envmap", kResource, sky);
    setVariable(*player, {}, "envmap intensity", kFloat, {{"v", 0.6}});
  }
  for (const char* mesh : {"Floor", "Cube", "Cube Small"})
    setVariable(*component(graph, mesh), {}, "voxelize", kBool, {{"v", 1.0}});
  // A thick, even fog that glows brightly around the lit floor and cube.
  for (const auto& [name, value] : {std::pair<const char*, double>{"Strength", 3.0},
                                    {"Intensity", 3.0},
                                    {"Scattering", 40.0},
                                    {"Noise Base", 1.0},
                                    {"Noise Strength", 0.0}})
    setVariable(*player, {"Volumetric Fog"}, name, kFloat, {{"v", value}});
  int id = 20;
  for (const char* type : {"Raytracer", "Voxelizer"}) {
    json variables = json::array();
    if (mirror && std::string(type) == "Raytracer")
      variables.push_back({{"name", "envmap"}, {"type", kResource}, {"value", sky}});
    graph["components"].push_back({{"id", id++},
                                   {"name", type},
                                   {"type", type},
                                   {"parent_id", 0},
                                   {"outputs", json::array()},
                                   {"variables", {{"branch_name", type}, {"variables", variables}}}});
  }
  testpaths::write_file(file, graph.dump(2));
}

// What a pixel shows, as far as these tests tell them apart: the cube, the floor where it
// mirrors the cube and where it does not, anything else.
enum class Seen { Other, Cube, FloorShowsCube, FloorShowsNoCube };
bool isFloor(Seen s) { return s == Seen::FloorShowsCube || s == Seen::FloorShowsNoCube; }

Seen castPixel(const Camera& camera, float u, float v, const Matrix& cube, const Matrix& smallCube) {
  Ray ray;
  viewWorldRay(camera, float(kWidth) / float(kHeight), u, v, &ray.o, &ray.d);
  const float hitCube = hitBox(ray, cube, 1.0f), hitSmall = hitBox(ray, smallCube, 1.0f);
  const float floor = ray.d.y < 0.0f ? -ray.o.y / ray.d.y : -1.0f;
  float nearest = 1e30f;
  Seen seen = Seen::Other;
  if (hitCube > 0.0f) nearest = hitCube, seen = Seen::Cube;
  if (hitSmall > 0.0f && hitSmall < nearest) nearest = hitSmall, seen = Seen::Other;
  if (floor > 0.0f && floor < nearest) {
    const Vector p(ray.o.x + ray.d.x * floor, 0.0f, ray.o.z + ray.d.z * floor);
    if (std::fabs(p.x) > 8.0f || std::fabs(p.z) > 8.0f) return Seen::Other;
    const Ray mirrored{p, Vector(ray.d.x, -ray.d.y, ray.d.z)};
    return hitBox(mirrored, cube, 1.0f) > 0.0f ? Seen::FloorShowsCube : Seen::FloorShowsNoCube;
  }
  return seen;
}

// The largest channel difference of two pictures at each pixel.
std::vector<float> differences(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> out(size_t(kWidth) * kHeight, 0.0f);
  for (size_t i = 0; i < out.size() && 3 * i + 2 < a.size() && 3 * i + 2 < b.size(); ++i)
    for (int c = 0; c < 3; ++c) out[i] = std::max(out[i], std::fabs(a[3 * i + c] - b[3 * i + c]));
  return out;
}

class ReducedEdgesShow : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    savedWidth = referenceWidth, savedHeight = referenceHeight;
    referenceWidth = kWidth;
    referenceHeight = kHeight;
  }

  // A fresh copy of the show, loaded as the player loads it.
  void load(bool mirror) {
    gpu_finish();
    leaveLoadedProjects();
    copies.push_back(std::make_unique<testpaths::TempDir>());
    const fs::path folder = copies.back()->path;
    fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", folder, fs::copy_options::recursive);
    writeShow(folder, mirror);
    if (HasFatalFailure()) return;
    dataSetBasePath(copies.back()->str().c_str());
    loadProjectsAsThePlayerDoes({"sample"});
  }
  void TearDown() override {
    gpu_finish();
    leaveLoadedProjects();
    referenceWidth = savedWidth, referenceHeight = savedHeight;
    GpuTest::TearDown();
  }

  static EngineComponent* node(const std::string& name) {
    for (EngineComponent* c : *currentProject->components)
      if (c->name == name) return c;
    return nullptr;
  }
  static sceneplayerfx* player() { return static_cast<sceneplayerfx*>(node("Sceneplayer")); }
  static raytracerfx* raytracer() { return static_cast<raytracerfx*>(node("Raytracer")); }

  // Renders kFrames frames of the still scene and reads back what the window is handed, written
  // as <name>.png.
  std::vector<float> render(const std::string& name) {
    for (int i = 0; i < kFrames; ++i) {
      RenderFrame(2.0f + float(i) / 60.0f, false);
      gpu_finish();
    }
    const TextureDesc* image = presentColorImage();
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    std::vector<float> rgb = readRgb(image);
    writeRgbPng(name + ".png", rgb, image->width, image->height);
    return rgb;
  }

  // Each pixel's class by the ray cast through the last frame's camera.
  std::vector<Seen> classify() {
    const Camera& camera = currentProject->renderer->camera;
    const Matrix cube = static_cast<meshrendererfx*>(node("Cube"))->LocalMatrix();
    const Matrix smallCube = static_cast<meshrendererfx*>(node("Cube Small"))->LocalMatrix();
    std::vector<Seen> seen(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        seen[size_t(y) * kWidth + x] = castPixel(camera, (x + 0.5f) / kWidth, (y + 0.5f) / kHeight, cube, smallCube);
    return seen;
  }

  std::vector<std::unique_ptr<testpaths::TempDir>> copies;
  int savedWidth = 0, savedHeight = 0;
};

// How a reduced picture differs from the full one along the silhouettes: at the pixels within two
// pixels of another surface (the cube, the floor, the rest) and, with `floorOnly`, on the floor and
// not nearer the outline of the cube's reflection than the silhouette (that outline is the traced
// picture's own, which a reduced grid softens). `map` shows the pixels judged.
struct Silhouette {
  int pixels = 0, off = 0;  // pixels judged, and those that differ by more than kOff
  float mean = 0;           // their mean difference
};
constexpr float kOff = 8.0f / 255.0f;

Silhouette alongSilhouettes(const std::vector<Seen>& seen, const std::vector<float>& difference, bool floorOnly,
                            std::vector<float>& map) {
  Silhouette out;
  double sum = 0;
  const auto surface = [](Seen s) { return isFloor(s) ? Seen::FloorShowsNoCube : s; };
  map.assign(size_t(kWidth) * kHeight * 3, 0.0f);
  for (int y = 2; y + 2 < kHeight; ++y)
    for (int x = 2; x + 2 < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      const Seen own = seen[i];
      if (floorOnly && !isFloor(own)) continue;
      int otherSurface = 99, otherClass = 99;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const Seen s = seen[size_t(y + dy) * kWidth + (x + dx)];
          const int d = std::max(std::abs(dx), std::abs(dy));
          if (surface(s) != surface(own)) otherSurface = std::min(otherSurface, d);
          if (s != own) otherClass = std::min(otherClass, d);
        }
      if (otherSurface > 2 || (floorOnly && otherClass < otherSurface)) continue;
      ++out.pixels;
      out.off += difference[i] > kOff;
      sum += difference[i];
      map[3 * i] = difference[i] > kOff ? 1.0f : 0.4f;
      map[3 * i + 1] = map[3 * i + 2] = 0.4f * float(difference[i] <= kOff);
    }
  out.mean = out.pixels ? float(sum / out.pixels) : 0.0f;
  return out;
}

// The fog marched on a grid of half the picture's size and the mirror floor's reflections traced
// at half size, each against the same pass at full size: along the silhouettes (the cube against
// the floor behind it, the floor's far edge against the sky) at most one pixel in ten differs by
// more than 8/255, and the mean difference stays under 4/255. Read by the block's texel, the fog
// steps in 2 x 2 blocks along every silhouette (a sixth of the pixels off, 5.7/255 on average);
// read by one bilinear sample, the reflections take the colour of the surface beside the floor in
// rims and 2-row bands (more than a quarter off).
TEST_F(ReducedEdgesShow, ReducedFogAndReflectionsKeepTheSilhouettes) {
  struct Case {
    const char* pass;
    bool mirror;  // the reflections' scene (else the fog's)
    float reduced;
  } cases[] = {{"fog", false, 2.0f}, {"reflections", true, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    load(c.mirror);
    ASSERT_FALSE(HasFatalFailure());
    sceneplayerfx* p = player();
    ASSERT_NE(raytracer(), nullptr);
    // Only the pass judged differs between the two pictures: no occlusion, and on the mirror no
    // fog.
    p->ssaoEnabled.value[0] = 0.0f;
    if (c.mirror) p->volumetricFogStrength.value[0] = 0.0f;
    Cvar& size = c.mirror ? raytracer()->resolutionRatio : p->fogResolutionDivisor;
    size.value[0] = 1.0f;
    const std::string name = std::string("reduced_edges_") + c.pass;
    const std::vector<float> full = render(name + "_full");
    size.value[0] = c.reduced;
    const std::vector<float> reduced = render(name + "_reduced");
    ASSERT_EQ(full.size(), size_t(kWidth) * kHeight * 3);
    ASSERT_EQ(reduced.size(), full.size());
    validation_expect_none_taken();

    std::vector<float> map;
    const Silhouette s = alongSilhouettes(classify(), differences(reduced, full), c.mirror, map);
    writeRgbPng(name + "_silhouettes.png", map, kWidth, kHeight);
    RecordProperty(name + "_off", std::to_string(s.off) + " of " + std::to_string(s.pixels));
    RecordProperty(name + "_mean", std::to_string(s.mean * 255.0f) + "/255");
    ASSERT_GT(s.pixels, 300) << "the silhouettes judged";
    EXPECT_LE(s.off * 10, s.pixels) << s.off << " of " << s.pixels
                                    << " pixels along the silhouettes differ by more than 8/255";
    EXPECT_LT(s.mean, 4.0f / 255.0f) << "mean difference along the silhouettes " << s.mean * 255.0f << "/255";
  }
}

}  // namespace
