// A rectangle area light and a point light over a glossy metal floor, played the way the player
// plays a project: a project folder with its graph file (scene player, camera node, light nodes,
// a mesh renderer and the image output node), loaded and rendered frame by frame through the
// frame driver at a small reference size on lavapipe with validation on. The picture checked is
// the presented one: the image output node's record, the one the window shows.
//
// The area light is red and the point light green, so each highlight is the picture's red or
// green alone. The rectangle is long across the view: its highlight must be elongated along it,
// the point light's must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/indirect_builders.h"
#include "sequencer/sequencer.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/show_fixture.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 160;
constexpr int kHeight = 90;

// ---- the project file ----------------------------------------------------------------------------

std::string vec3(const char* name, float x, float y, float z) {
  char text[200];
  std::snprintf(text, sizeof text, R"({"name": "%s", "type": 5, "value": {"x": %g, "y": %g, "z": %g}})", name, x, y, z);
  return text;
}
std::string scalar(const char* name, int type, float v) {
  char text[160];
  std::snprintf(text, sizeof text, R"({"name": "%s", "type": %d, "value": {"v": %g}})", name, type, v);
  return text;
}
std::string colour(const char* name, float r, float g, float b, float a) {
  char text[200];
  std::snprintf(text, sizeof text, R"({"name": "%s", "type": 4, "value": {"a": %g, "b": %g, "g": %g, "r": %g}})", name,
                a, b, g, r);
  return text;
}
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}
std::string light(int id, const char* name, bool area, float x, float r, float g, float b, float intensity) {
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "outputs": [{"id": )" +
         std::to_string(id * 100 + 1) + R"(}, {"id": )" + std::to_string(id * 100 + 2) +
         R"(}], "parent_id": 0, "type": "Light", "variables": {"branch_name": ")" + name +
         R"(", "variables": [)" +
         join({scalar("type", 6, 0), scalar("shadowcasting", 9, 0), vec3("position", x, 2, 2),
               vec3("rotation", 90, 0, 0),  // shining straight down
               colour("color", r, g, b, 0), scalar("intensity", 0, intensity), scalar("range", 0, 40),
               scalar("area", 9, area ? 1.0f : 0.0f), vec3("dimensions", 3.0f, 0.2f, 1.0f)}) +
         "]}}";
}

// Scene player 1, camera 2, area light 3, point light 4, floor 5, output 6.
std::string graphFile(float areaIntensity, float pointIntensity) {
  const std::string player =
      R"({"id": 1, "inputs": [{"name": "fx", "outputs": [301, 401, 501]}, {"name": "cmr", "outputs": [201]}],
  "name": "Sceneplayer", "outputs": [{"id": 101}, {"id": 102}, {"id": 103}, {"id": 104}, {"id": 105}, {"id": 106}],
  "parent_id": 0, "type": "Sceneplayer", "variables": {"branch_name": "Sceneplayer",
  "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0.0}}]}],
  "variables": [)" +
      join({scalar("camera_idx", 0, 1), scalar("far", 0, 100), colour("ambient", 0, 0, 0, 1),
            colour("fill", 0, 0, 0, 1)}) +
      "]}}";
  const std::string camera =
      R"({"id": 2, "name": "Camera", "outputs": [{"id": 201}, {"id": 202}], "parent_id": 0, "type": "Camera",
  "variables": {"branch_name": "Camera", "variables": [)" +
      join({scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100), vec3("Position", 0, 2.2f, -4),
            vec3("Rotation", 35, 0, 0)}) +
      "]}}";
  const std::string floor =
      R"({"id": 5, "name": "Floor", "outputs": [{"id": 501}], "parent_id": 0, "type": "Meshrenderer",
  "variables": {"branch_name": "Floor", "children": [{"branch_name": "materials", "children": [
  {"branch_name": "Material 0", "variables": [)" +
      join({colour("diffuse", 1, 1, 1, 1), scalar("roughness", 0, 0.2f), scalar("metalness", 0, 1)}) +
      R"(]}], "variables": []}], "variables": [
  {"name": "object", "type": 10, "value": {"resource_name": "scene.gltf/mesh/0/Floor", "resource_type": 5}}]}})";
  const std::string output =
      R"({"id": 6, "inputs": [{"name": "img", "outputs": [101]}], "name": "Output", "outputs": [{"id": 601}],
  "parent_id": 0, "type": "OutputBuffer", "variables": {"branch_name": "Output", "variables": []}})";
  return R"({"components": [)" +
         join({player, camera, light(3, "Area", true, -2, 1, 0, 0, areaIntensity),
               light(4, "Point", false, 2, 0, 1, 0, pointIntensity), floor, output}) +
         "]}";
}

// ---- the picture ---------------------------------------------------------------------------------

struct Picture {
  std::vector<float> rgb;  // three floats a pixel, rows from the top
  float at(int x, int y, int c) const { return rgb[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)]; }
};

// The pixels of one channel above half its brightest value: their bounding box.
struct Highlight {
  float peak = 0;
  int count = 0;
  int minX = kWidth, maxX = -1, minY = kHeight, maxY = -1;
  int width() const { return maxX - minX + 1; }
  int height() const { return maxY - minY + 1; }
};

Highlight highlightOf(const Picture& p, int channel) {
  Highlight h;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) h.peak = std::max(h.peak, p.at(x, y, channel));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (p.at(x, y, channel) > 0.5f * h.peak) {
        ++h.count;
        h.minX = std::min(h.minX, x), h.maxX = std::max(h.maxX, x);
        h.minY = std::min(h.minY, y), h.maxY = std::max(h.maxY, y);
      }
  return h;
}

// ---- the run -------------------------------------------------------------------------------------

class AreaLightShowTest : public ShowTest {
 protected:
  AreaLightShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    sampleSceneIn("arealight", "area light scene");
    wholeTimelineSequencer("arealight");
    testpaths::write_file(projectFolder("arealight") / "graph.json", graphFile(1.0f, 0.15f));
  }
  TestCommandLine commandLine{{"-project", "arealight", "-record"}};
};

TEST_F(AreaLightShowTest, RectangleHighlightIsElongatedAlongTheRectangle) {
  loadProjectAsThePlayerDoes("arealight");
  for (int i = 0; i < 4; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
  gpu_finish();

  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  ASSERT_EQ(presented->width, uint32_t(kWidth));
  ASSERT_EQ(presented->height, uint32_t(kHeight));
  const Picture picture{readRgb(presented)};
  writeRgbPng("area_light_presented.png", picture.rgb, kWidth, kHeight);

  const Highlight area = highlightOf(picture, 0), point = highlightOf(picture, 1);
  SCOPED_TRACE(testing::Message() << "area peak " << area.peak << " " << area.width() << " x " << area.height()
                                  << " (" << area.count << " pixels), point peak " << point.peak << " "
                                  << point.width() << " x " << point.height() << " (" << point.count << " pixels)");
  std::printf("area highlight %d x %d pixels (peak %.2f), point highlight %d x %d pixels (peak %.2f)\n", area.width(),
              area.height(), area.peak, point.width(), point.height(), point.peak);
  ASSERT_GT(area.peak, 0.05f);
  ASSERT_GT(point.peak, 0.05f);
  // The rectangle is 15 times wider than deep, and its width lies across the view.
  EXPECT_GE(area.width(), 3 * point.width());
  EXPECT_GE(float(area.width()) / float(area.height()), 2.0f * float(point.width()) / float(point.height()));
  // Each highlight lies on its light's side of the picture.
  EXPECT_LT((area.minX + area.maxX) / 2, kWidth / 2);
  EXPECT_GT((point.minX + point.maxX) / 2, kWidth / 2);

  for (Project* p : projectList) p->renderer = nullptr;
}

}  // namespace
