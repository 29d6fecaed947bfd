#pragma once
// The fixture of the voxel light, fog and ambient occlusion tests judged on the picture the
// player presents. A copy of the sample show with the ray tracer and the voxelizer added, its
// meshes voxelised, ambient occlusion on and the voxel light and the fog turned up is written as
// a project and loaded the way the player loads one (graph file, camera node, image output node),
// then rendered frame by frame on lavapipe with validation on. Each effect is compared with the
// same frames rendered with only that effect switched off in the loaded graph; each picture is
// written as a PNG. The picture's size is the including file's (one process, one size: the
// targets are made once).
// Sections: picture helpers (projection, profiles, the sample's cubes); the fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/core/math.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/indirect_builders.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "fx/scene/voxelizationfx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/sample_core_scene.h"
#include "support/gpu/scene_lookup.h"
#include "support/test_paths.h"

namespace vxshow {
namespace fs = std::filesystem;
using json = nlohmann::json;

// The picture's size: each test file defines VX_SHOW_WIDTH and VX_SHOW_HEIGHT before including.
constexpr int kWidth = VX_SHOW_WIDTH;
constexpr int kHeight = VX_SHOW_HEIGHT;
constexpr float kFogStrength = 1.0f;  // the project's fog, turned up from 0.1 to be seen
constexpr int kFrames = 24;           // the temporal filters (a quarter of each new frame) settle within these

struct Rgb {
  float r = 0, g = 0, b = 0;
  float luminance() const { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
};

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  const Rgb& at(int x, int y) const { return pixels[size_t(y) * width + x]; }
  // Mean luminance of the (2r + 1)-square around (x, y).
  float around(int x, int y, int r = 1) const {
    float sum = 0;
    int n = 0;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const int px = std::clamp(x + dx, 0, width - 1), py = std::clamp(y + dy, 0, height - 1);
        sum += at(px, py).luminance();
        ++n;
      }
    return sum / float(n);
  }
};

// A world point's pixel in the presented picture, through the renderer's camera (view space
// looks along +z; the picture's y goes down).
struct ScreenPoint {
  float x = -1, y = -1;
  bool inside(int w, int h) const { return x >= 0 && y >= 0 && x < float(w) && y < float(h); }
};
ScreenPoint project(const Camera& camera, const float p[3]) {
  ScreenPoint s;
  if (!cameraPoint(camera, Vector(p[0], p[1], p[2]), kWidth, kHeight, &s.x, &s.y)) return {};
  return s;
}

// A cube of the sample: its centre, half its side and its turn about y (degrees).
struct CubePlacement {
  const char* name;
  float centre[3];
  float half;
  float yaw;
  // A point of the cube from cube coordinates (-1 .. 1 on each axis).
  void point(float x, float y, float z, float out[3]) const {
    Matrix r;
    MatrixFromEulerDegrees(&r, 0.0f, yaw, 0.0f);
    const float p[3] = {x * half, y * half, z * half};
    for (int a = 0; a < 3; ++a) out[a] = r[a * 4] * p[0] + r[a * 4 + 1] * p[1] + r[a * 4 + 2] * p[2] + centre[a];
  }
};
const CubePlacement kCubes[2] = {{"Cube", {0.0f, 1.0f, 0.0f}, 1.0f, 20.0f},
                                 {"Cube Small", {2.2f, 0.5f, -1.6f}, 0.5f, -35.0f}};

// How often a profile turns back by more than `step` (hysteresis against noise).
int turns(const std::vector<float>& profile, float step) {
  int count = 0, direction = 0;
  float lo = profile.empty() ? 0.0f : profile[0], hi = lo;
  for (float v : profile) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (direction >= 0 && v < hi - step) {
      count += direction > 0;
      direction = -1;
      lo = hi = v;
    } else if (direction <= 0 && v > lo + step) {
      count += direction < 0;
      direction = 1;
      lo = hi = v;
    }
  }
  return count;
}

json variable(const std::string& name, int type, float v) {
  return {{"name", name}, {"type", type}, {"value", {{"v", v}}}};
}

json& component(json& graph, const std::string& name) {
  for (json& c : graph["components"])
    if (c["name"] == name) return c;
  throw std::runtime_error("no component " + name);
}

// The sample's graph with the ray tracer and the voxelizer, voxelised meshes, ambient occlusion
// on and the voxel light at full strength; the rest as the sample has it.
json effectsGraph(const fs::path& sample) {
  json graph = json::parse(std::ifstream(sample / "graph.json"));
  json& player = component(graph, "Sceneplayer")["variables"]["variables"];
  player.push_back(variable("Screen Space Ambient Occlusion", 9, 1.0f));
  player.push_back(variable("VX Illumination Strength", 0, 1.0f));
  component(graph, "Sceneplayer")["variables"]["children"].push_back(
      {{"branch_name", "Volumetric Fog"}, {"variables", {variable("Strength", 0, kFogStrength)}}});
  for (const char* mesh : {"Floor", "Cube", "Cube Small"})
    component(graph, mesh)["variables"]["variables"].push_back(variable("voxelize", 9, 1.0f));
  int id = 20;
  for (const char* type : {"Raytracer", "Voxelizer"}) {
    graph["components"].push_back({{"id", id++},
                                   {"name", type},
                                   {"type", type},
                                   {"parent_id", 0},
                                   {"variables", {{"branch_name", type}, {"variables", json::array()}}}});
  }
  return graph;
}

class VxEffectsShow : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (loaded) return;
    loaded = true;
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    assets = new testpaths::TempDir();  // kept for the process: the loaded project reads from it
    fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets->path, fs::copy_options::recursive);
    samplecore::reduce(assets->path);
    const fs::path sample = assets->path / "projects/sample", folder = assets->path / "projects/vxeffects";
    fs::create_directories(folder);
    for (const char* file : {"resources.json", "variables.json"}) fs::copy(sample / file, folder / file);
    json sequencer = json::parse(std::ifstream(sample / "sequencer.json"));
    sequencer["projects"] =
        json::array({{{"name", "vxeffects"}, {"ranges", {{{"frame_start", 0}, {"frame_end", 26300}}}}}});
    std::ofstream(folder / "sequencer.json") << sequencer.dump(2);
    std::ofstream(folder / "graph.json") << effectsGraph(sample).dump(2);

    dataSetBasePath(assets->str().c_str());
    loadProjectAsThePlayerDoes("vxeffects");
  }

  static EngineComponent* node(const std::string& name) {
    for (EngineComponent* c : *currentProject->components)
      if (c->name == name) return c;
    return nullptr;
  }
  static sceneplayerfx* player() { return static_cast<sceneplayerfx*>(node("Sceneplayer")); }
  static voxelizationfx* voxelizer() { return static_cast<voxelizationfx*>(node("Voxelizer")); }

  // Renders kFrames more frames of the still scene and reads the presented picture back; written
  // as <name>.png beside the test's output. The show's time goes on from the last render's (a time
  // that went back would start a new shot, dropping the histories).
  Picture render(const std::string& name) {
    static float t = 2.0f;
    for (int i = 0; i < kFrames; ++i, t += 1.0f / 60.0f) {
      processProjectsFrame(t);
      gpu_finish();
    }
    Picture picture;
    TextureDesc* image = presentColorImage();
    EXPECT_NE(image, nullptr) << "nothing to present";
    if (!image) return picture;
    picture.width = image->width;
    picture.height = image->height;
    const std::vector<float> rgb = readRgb(image);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) picture.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    EXPECT_TRUE(writeRgbPng(name + ".png", rgb, image->width, image->height));
    return picture;
  }

  // Every effect back to what the project file says.
  static void projectSettings() {
    player()->ssaoEnabled.value[0] = 1.0f;
    player()->volumetricFogStrength.value[0] = kFogStrength;
    voxelizer()->diffuse.value[0] = 1.0f;
  }

  static Camera& camera() { return currentProject->renderer->camera; }

  // The rectangle a cube covers in the picture, widened by `margin` pixels.
  struct Outline {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    bool covers(const ScreenPoint& s) const { return s.x >= x0 && s.x <= x1 && s.y >= y0 && s.y <= y1; }
  };
  static Outline outline(const CubePlacement& cube, float margin) {
    Outline o;
    for (int k = 0; k < 8; ++k) {
      float corner[3];
      cube.point(k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f, corner);
      const ScreenPoint s = project(camera(), corner);
      o.x0 = std::min(o.x0, s.x - margin);
      o.y0 = std::min(o.y0, s.y - margin);
      o.x1 = std::max(o.x1, s.x + margin);
      o.y1 = std::max(o.y1, s.y + margin);
    }
    return o;
  }

  static inline bool loaded = false;
  static inline testpaths::TempDir* assets = nullptr;
};

}  // namespace vxshow

using namespace vxshow;
