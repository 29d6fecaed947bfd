// The ray tracer as a new user switches it on: a copy of the bundled sample show whose graph
// gains a "Raytracer" node, a mirror floor (reflective white metal) and a glowing red cube that
// is reflected, played the way scripts/play.sh plays it (the program's own start-up, scene
// player, camera node and image output node, in a window under xvfb-run, lavapipe with
// validation on). The picture the window is handed shows the red cube in the mirror floor where
// a ray cast on the CPU through the engine's camera predicts it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/half.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/view_space.h"
#include "fx/scene/meshrendererfx.h"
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

// ---- the project ---------------------------------------------------------------------------------

using namespace graphedit;

// The sample's graph with the ray tracer switched on, as a user would do it in the editor.
void switchTheRaytracerOn(const fs::path& graphPath) {
  json graph = json::parse(testpaths::read_file(graphPath));
  json* floor = component(graph, "Floor");
  json* cube = component(graph, "Cube");
  json* painted = component(graph, "Painted");
  ASSERT_TRUE(floor && cube && painted);
  makeMirror(*floor);
  makeRedReflectedCube(*painted, *cube);
  graph["components"].push_back({{"id", 9},
                                 {"name", "Raytracer"},
                                 {"type", "Raytracer"},
                                 {"parent_id", 0},
                                 {"outputs", json::array()},
                                 {"variables", {{"branch_name", "Raytracer"}, {"variables", json::array()}}},
                                 {"visual", {{"position", {{"x", 0.0}, {"y", 300.0}}}}}});
  testpaths::write_file(graphPath, graph.dump(2));
}

// ---- the CPU ray cast ----------------------------------------------------------------------------

// What a pixel shows, as far as this test tells them apart.
enum class Seen { Other, MirrorShowsCube, MirrorShowsNoCube };

struct SceneBoxes {
  Matrix cube, smallCube;
};

Seen castPixel(const Camera& camera, float aspect, float u, float v, const SceneBoxes& boxes) {
  Ray ray;
  viewWorldRay(camera, aspect, u, v, &ray.o, &ray.d);
  const float cube = hitBox(ray, boxes.cube, 1.0f);
  const float smallCube = hitBox(ray, boxes.smallCube, 1.0f);
  const float floor = ray.d.y < 0.0f ? -ray.o.y / ray.d.y : -1.0f;
  if (floor <= 0.0f) return Seen::Other;
  const Vector p(ray.o.x + ray.d.x * floor, 0.0f, ray.o.z + ray.d.z * floor);
  if (std::fabs(p.x) > 8.0f || std::fabs(p.z) > 8.0f) return Seen::Other;
  if ((cube > 0.0f && cube < floor) || (smallCube > 0.0f && smallCube < floor)) return Seen::Other;
  const Ray mirrored{p, Vector(ray.d.x, -ray.d.y, ray.d.z)};
  return hitBox(mirrored, boxes.cube, 1.0f) > 0.0f ? Seen::MirrorShowsCube : Seen::MirrorShowsNoCube;
}

// ---- the presented picture -----------------------------------------------------------------------

bool reddish(const float* p) { return p[0] > 0.08f && p[0] > 2.5f * p[1] && p[0] > 2.5f * p[2]; }

TEST(RtShow, TheMirrorFloorReflectsTheRedCubeInThePresentedPicture) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  samplecore::reduce(assets.path);
  switchTheRaytracerOn(assets.path / "projects/sample/graph.json");
  if (HasFatalFailure()) return;
  const ProgramRun run = runProgram({"-assets", assets.str(), "-project", "sample", "-record", "-win"},
                                    assets.path / "app_log.txt", 6, 2.0f);
  EXPECT_EQ(run.code, 0);
  validation_expect_none_taken();

  // The engine's own camera of the last frame and the nodes' own placements.
  ASSERT_NE(currentProject, nullptr);
  ASSERT_NE(currentProject->renderer, nullptr);
  const Camera& camera = currentProject->renderer->camera;
  SceneBoxes boxes;
  for (EngineComponent* c : *currentComponents) {
    if (c->name == "Cube") boxes.cube = static_cast<meshrendererfx*>(c)->LocalMatrix();
    if (c->name == "Cube Small") boxes.smallCube = static_cast<meshrendererfx*>(c)->LocalMatrix();
  }
  ASSERT_NE(boxes.cube[15], 0.0f);
  ASSERT_NE(boxes.smallCube[15], 0.0f);

  const TextureDesc* image = presentColorImage();
  ASSERT_NE(image, nullptr);
  const uint32_t w = image->width, h = image->height;
  const std::vector<float> rgb = readRgb(image);
  ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
  writeRgbPng("rt_show_presented.png", rgb, w, h);

  // Every floor pixel whose neighbours are seen alike (away from the reflection's outline): red
  // where the mirrored ray meets the cube, not red where it does not.
  const float aspect = float(w) / float(h);
  std::vector<Seen> seen(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      seen[size_t(y) * w + x] = castPixel(camera, aspect, (x + 0.5f) / w, (y + 0.5f) / h, boxes);
  int cubeInMirror = 0, redThere = 0, noCube = 0, redElsewhere = 0;
  const int margin = 3;
  for (uint32_t y = margin; y + margin < h; ++y)
    for (uint32_t x = margin; x + margin < w; ++x) {
      const Seen s = seen[size_t(y) * w + x];
      if (s == Seen::Other) continue;
      bool alike = true;
      for (int dy = -margin; dy <= margin && alike; dy += margin)
        for (int dx = -margin; dx <= margin && alike; dx += margin)
          alike = seen[size_t(y + dy) * w + (x + dx)] == s;
      if (!alike) continue;
      const bool red = reddish(&rgb[3 * (size_t(y) * w + x)]);
      if (s == Seen::MirrorShowsCube) {
        ++cubeInMirror;
        redThere += red ? 1 : 0;
      } else {
        ++noCube;
        redElsewhere += red ? 1 : 0;
      }
    }
  ASSERT_GT(cubeInMirror, 1000) << "the camera sees the cube's reflection";
  EXPECT_GE(redThere, cubeInMirror * 9 / 10) << redThere << " of " << cubeInMirror << " predicted pixels are red";
  EXPECT_LE(redElsewhere, noCube / 50) << redElsewhere << " of " << noCube << " other floor pixels are red";
}

}  // namespace
