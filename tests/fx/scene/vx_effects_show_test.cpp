// Voxel lighting, volumetric fog and ambient occlusion judged on the picture the player presents.
// A copy of the sample show with the ray tracer and the voxelizer added, its meshes voxelised,
// ambient occlusion on and the voxel light and the fog turned up is written as a project and
// loaded the way the player loads one (graph file, camera node, image output node), then
// rendered frame by frame on lavapipe with validation on. Each effect is compared with the same frames rendered
// with only that effect switched off in the loaded graph; each picture is written as a PNG.
// Sections: picture helpers (projection, profiles, the sample's cubes); the fixture; voxel
// light; fog; ambient occlusion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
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
#include "support/gpu/demo-show_sample_core.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kWidth = 192;
constexpr int kHeight = 108;
constexpr float kFogStrength = 1.0f;  // the project's fog, turned up from 0.1 to be seen
constexpr int kFrames = 24;  // the temporal filters (a quarter of each new frame) settle within these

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
  float v[4], c[4];
  for (int r = 0; r < 4; ++r)
    v[r] = camera.view[r * 4] * p[0] + camera.view[r * 4 + 1] * p[1] + camera.view[r * 4 + 2] * p[2] + camera.view[r * 4 + 3];
  for (int r = 0; r < 4; ++r)
    c[r] = camera.projection[r * 4] * v[0] + camera.projection[r * 4 + 1] * v[1] + camera.projection[r * 4 + 2] * v[2] +
           camera.projection[r * 4 + 3] * v[3];
  if (c[3] <= 0) return {};
  return {(c[0] / c[3] * 0.5f + 0.5f) * float(kWidth), (0.5f - c[1] / c[3] * 0.5f) * float(kHeight)};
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
const CubePlacement kCubes[2] = {{"Cube", {0.0f, 1.0f, 0.0f}, 1.0f, 20.0f}, {"Cube Small", {2.2f, 0.5f, -1.6f}, 0.5f, -35.0f}};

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

json variable(const std::string& name, int type, float v) { return {{"name", name}, {"type", type}, {"value", {{"v", v}}}}; }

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
    sequencer["projects"] = json::array({{{"name", "vxeffects"}, {"ranges", {{{"frame_start", 0}, {"frame_end", 26300}}}}}});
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

  // Renders kFrames frames of the still scene and reads the presented picture back; written as
  // <name>.png beside the test's output.
  Picture render(const std::string& name) {
    for (int i = 0; i < kFrames; ++i) {
      processProjectsFrame(2.0f + float(i) / 60.0f);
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

// The spot light falls on the big cube's side facing -z, which the camera sees: the voxel light
// it throws brightens the floor in front of it more than the open floor, and no lit side of
// either cube shows bands of voxel light.
TEST_F(VxEffectsShow, VoxelLightBrightensTheFloorBesideTheLitSideWithoutBands) {
  projectSettings();
  player()->volumetricFogStrength.value[0] = 0.0f;  // the fog would add to both pictures
  player()->ssaoEnabled.value[0] = 0.0f;
  const Picture lit = render("vx_voxel_light_on");
  voxelizer()->diffuse.value[0] = 0.0f;
  const Picture unlit = render("vx_voxel_light_off");
  projectSettings();
  ASSERT_FALSE(lit.pixels.empty());
  ASSERT_FALSE(unlit.pixels.empty());

  // The floor in front of the lit side against the open floor to the cube's right, both in the
  // spot light. The floor's own voxels light it too, in proportion to its direct light, so the
  // voxel light is compared as a share of the picture without it.
  float beside[3];
  kCubes[0].point(0.0f, -1.0f, -1.6f, beside);
  const float away[3] = {3.0f, 0.0f, 1.5f};
  const ScreenPoint b = project(camera(), beside), a = project(camera(), away);
  ASSERT_TRUE(b.inside(kWidth, kHeight));
  ASSERT_TRUE(a.inside(kWidth, kHeight));
  const float baseBeside = unlit.around(int(b.x), int(b.y)), baseAway = unlit.around(int(a.x), int(a.y));
  ASSERT_GT(baseAway, 0.1f) << "the open floor compared with is not in the light";
  const float gainBeside = lit.around(int(b.x), int(b.y)) - baseBeside;
  const float gainAway = lit.around(int(a.x), int(a.y)) - baseAway;
  EXPECT_GT(gainBeside, 2.0f / 255.0f) << "the floor beside the lit side gets no voxel light";
  EXPECT_GT(gainBeside / baseBeside, 1.2f * gainAway / baseAway)
      << gainBeside * 255.0f << "/255 on " << baseBeside * 255.0f << "/255 beside, " << gainAway * 255.0f << "/255 on "
      << baseAway * 255.0f << "/255 away";

  // Every side of both cubes the camera sees: the voxel light's share of it (the direct light
  // is the same in both pictures), down three lines from near its top to near its bottom, grows
  // or falls or turns once, never back and forth (steps of a tenth of its level, at least 1/255,
  // count as turns). A line that crosses the other cube in the picture is left out. The lines
  // looked along are drawn into vx_voxel_light_lines.png.
  const float eye[3] = {camera().world[3], camera().world[7], camera().world[11]};
  const float spot[3] = {-3.5f, 8.0f, -2.5f};  // the sample's light
  int sides = 0, litSides = 0, checked = 0;
  std::vector<uint8_t> lines(size_t(kWidth) * kHeight * 4, 0);
  for (size_t i = 0; i < lit.pixels.size(); ++i) {
    lines[4 * i] = lines[4 * i + 1] = lines[4 * i + 2] = uint8_t(std::clamp(lit.pixels[i].luminance(), 0.0f, 1.0f) * 255.0f);
    lines[4 * i + 3] = 255;
  }
  for (const CubePlacement& cube : kCubes)
    for (int side = 0; side < 4; ++side) {
      const float nx = side == 0 ? 1.0f : side == 1 ? -1.0f : 0.0f, nz = side == 2 ? 1.0f : side == 3 ? -1.0f : 0.0f;
      float centre[3], normalEnd[3];
      cube.point(nx, 0.0f, nz, centre);
      cube.point(2.0f * nx, 0.0f, 2.0f * nz, normalEnd);
      float facingEye = 0, facingLight = 0;
      for (int a = 0; a < 3; ++a) {
        facingEye += (normalEnd[a] - centre[a]) * (eye[a] - centre[a]);
        facingLight += (normalEnd[a] - centre[a]) * (spot[a] - centre[a]);
      }
      if (facingEye <= 0) continue;
      ++sides;
      litSides += facingLight > 0;
      const Outline other = outline(&cube == &kCubes[0] ? kCubes[1] : kCubes[0], 1.0f);
      for (float across : {-0.5f, 0.0f, 0.5f}) {
        float p0[3], p1[3];
        cube.point(nx + (nz != 0 ? across : 0.0f), 0.7f, nz + (nx != 0 ? across : 0.0f), p0);
        cube.point(nx + (nz != 0 ? across : 0.0f), -0.7f, nz + (nx != 0 ? across : 0.0f), p1);
        const ScreenPoint s0 = project(camera(), p0), s1 = project(camera(), p1);
        ASSERT_TRUE(s0.inside(kWidth, kHeight) && s1.inside(kWidth, kHeight));
        const int steps = int(std::max(std::fabs(s1.x - s0.x), std::fabs(s1.y - s0.y)));
        ASSERT_GE(steps, 8) << cube.name << ": the side is too small in the picture";
        bool crosses = false;
        for (int i = 0; i <= steps; ++i) {
          const float f = float(i) / float(steps);
          crosses = crosses || other.covers({s0.x + (s1.x - s0.x) * f, s0.y + (s1.y - s0.y) * f});
        }
        if (crosses) continue;
        ++checked;
        std::vector<float> profile;
        float level = 0;
        for (int i = 0; i <= steps; ++i) {
          const float f = float(i) / float(steps);
          const int x = int(std::lround(s0.x + (s1.x - s0.x) * f)), y = int(std::lround(s0.y + (s1.y - s0.y) * f));
          profile.push_back(lit.around(x, y, 0) - unlit.around(x, y, 0));
          level += profile.back() / float(steps + 1);
          uint8_t* m = &lines[(size_t(y) * kWidth + x) * 4];
          m[0] = 255;
          m[1] = 120;
        }
        std::string values;
        for (float v : profile) {
          char text[16];
          std::snprintf(text, sizeof text, "%.1f ", v * 255.0f);
          values += text;
        }
        EXPECT_LE(turns(profile, std::max(1.0f / 255.0f, 0.1f * level)), 1)
            << cube.name << " side " << side << " at " << across << ": bands in the voxel light (1/255): " << values;
      }
    }
  EXPECT_EQ(sides, 4) << "the camera sees two sides of each cube";
  EXPECT_GE(litSides, 2) << "a lit side of each cube";
  EXPECT_GE(checked, 6) << "lines looked along";
  writePng("vx_voxel_light_lines.png", lines, kWidth, kHeight);
}

// The fog (on by default with a voxelizer) changes the far pixels of the picture and leaves the
// near ones: the floor at the bottom edge (nearest the camera) against the far floor behind the
// cube.
TEST_F(VxEffectsShow, FogChangesTheFarPixelsAndNotTheNear) {
  projectSettings();
  const Picture fogged = render("vx_fog_on");
  player()->volumetricFogStrength.value[0] = 0.0f;
  const Picture clear = render("vx_fog_off");
  projectSettings();
  ASSERT_FALSE(fogged.pixels.empty());
  ASSERT_FALSE(clear.pixels.empty());
  // The nearest and the farthest point of the floor in the picture (two pixels from its edges).
  const float eye[3] = {camera().world[3], camera().world[7], camera().world[11]};
  ScreenPoint n, f;
  float nearest = 1e9f, farthest = 0.0f;
  for (float x = -7.9f; x <= 7.9f; x += 0.1f)
    for (float z = -7.9f; z <= 7.9f; z += 0.1f) {
      const float p[3] = {x, 0.0f, z};
      const ScreenPoint s = project(camera(), p);
      if (s.x < 2 || s.y < 2 || s.x > kWidth - 3 || s.y > kHeight - 3) continue;
      const float d = std::hypot(x - eye[0], eye[1], z - eye[2]);
      if (d < nearest) nearest = d, n = s;
      if (d > farthest) farthest = d, f = s;
    }
  ASSERT_LT(nearest, farthest * 0.5f);
  // The fog's share of each pixel: how much of its colour the fog took away or added.
  auto share = [&](const ScreenPoint& p) {
    const float without = clear.around(int(p.x), int(p.y));
    return std::fabs(fogged.around(int(p.x), int(p.y)) - without) / std::max(without, 1.0f / 255.0f);
  };
  const float nearShare = share(n), farShare = share(f);
  EXPECT_GT(farShare, 0.05f) << "the fog does not reach the far floor";
  EXPECT_LT(nearShare, farShare * 0.5f) << "near " << nearShare << ", far " << farShare;
}

// Ambient occlusion darkens the crease where the cube stands on the floor and leaves the open
// floor, near and far, within 1/255 of the picture without it.
TEST_F(VxEffectsShow, AmbientOcclusionDarkensTheCreaseAndLeavesTheOpenFloor) {
  projectSettings();
  player()->volumetricFogStrength.value[0] = 0.0f;
  const Picture occluded = render("vx_ao_on");
  player()->ssaoEnabled.value[0] = 0.0f;
  const Picture open = render("vx_ao_off");
  projectSettings();
  ASSERT_FALSE(occluded.pixels.empty());
  ASSERT_FALSE(open.pixels.empty());

  // The crease along the bottom of the side facing -z, a little in front of it.
  float crease[3];
  kCubes[0].point(0.0f, -1.0f, -1.08f, crease);
  const ScreenPoint c = project(camera(), crease);
  ASSERT_TRUE(c.inside(kWidth, kHeight));
  EXPECT_LT(occluded.around(int(c.x), int(c.y)), open.around(int(c.x), int(c.y)) - 2.0f / 255.0f)
      << "the crease is not darker";

  // The open floor: the floor's points more than an occlusion radius (1.46) from both cubes,
  // whose pixels lie outside the cubes' outlines in the picture (two pixels of margin).
  const Outline outlines[2] = {outline(kCubes[0], 2.0f), outline(kCubes[1], 2.0f)};
  int counted = 0, off = 0;
  float worst = 0;
  std::vector<uint8_t> map(size_t(kWidth) * kHeight * 4, 0);  // where it looked, and what it found
  for (float x = -7.5f; x <= 7.5f; x += 0.1f)
    for (float z = -7.5f; z <= 7.5f; z += 0.1f) {
      if (std::hypot(x, z) < 1.45f + 1.5f || std::hypot(x - 2.2f, z + 1.6f) < 0.72f + 1.5f) continue;
      const float p[3] = {x, 0.0f, z};
      const ScreenPoint s = project(camera(), p);
      if (!s.inside(kWidth, kHeight)) continue;
      bool covered = false;
      for (const Outline& o : outlines) covered = covered || o.covers(s);
      if (covered) continue;
      const Rgb& o = occluded.at(int(s.x), int(s.y));
      const Rgb& q = open.at(int(s.x), int(s.y));
      const float d = std::max({std::fabs(o.r - q.r), std::fabs(o.g - q.g), std::fabs(o.b - q.b)});
      ++counted;
      worst = std::max(worst, d);
      off += d > 1.0f / 255.0f;
      uint8_t* m = &map[(size_t(int(s.y)) * kWidth + int(s.x)) * 4];
      m[0] = uint8_t(std::min(255.0f, d * 255.0f * 40.0f));
      m[1] = 80;
      m[3] = 255;
    }
  writePng("vx_ao_open_floor_checked.png", map, kWidth, kHeight);
  EXPECT_GT(counted, 300);
  EXPECT_EQ(off, 0) << "open floor pixels changed by more than 1/255 (worst " << worst * 255.0f << "/255)";
}

}  // namespace
