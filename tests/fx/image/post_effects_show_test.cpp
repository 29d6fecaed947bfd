// The post effects judged on the picture the player presents: a project folder with its graph
// file (scene player, camera node, a light, the floor of the sample scene and the image output
// node with post effects linked to "post"), loaded and rendered frame by frame through the frame
// driver at a small reference size on lavapipe with validation on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/data.h"
#include "engine/graph/component.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/scene/resource_records.h"
#include "fx/image/outputbufferfx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/show_fixture.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

// ---- the project file ----------------------------------------------------------------------------

std::string value(const char* name, int type, const std::string& v) {
  return std::string(R"({"name": ")") + name + R"(", "type": )" + std::to_string(type) + R"(, "value": )" + v + "}";
}
std::string scalar(const char* name, int type, float v) {
  char text[64];
  std::snprintf(text, sizeof text, R"({"v": %g})", v);
  return value(name, type, text);
}
std::string vec(const char* name, float x, float y, float z) {
  char text[96];
  std::snprintf(text, sizeof text, R"({"x": %g, "y": %g, "z": %g})", x, y, z);
  return value(name, 5, text);
}
std::string vec2(const char* name, float x, float y) {
  char text[64];
  std::snprintf(text, sizeof text, R"({"x": %g, "y": %g})", x, y);
  return value(name, 11, text);
}
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}
// A node with one output pin (id x 100 + 1) and the variables given, placed at editor height y.
std::string node(int id, const char* type, const char* name, const std::vector<std::string>& variables, float y = 0) {
  char position[96];
  std::snprintf(position, sizeof position, R"(, "visual": {"position": {"x": 0, "y": %g}})", y);
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "outputs": [{"id": )" +
         std::to_string(id * 100 + 1) + R"(}], "parent_id": 0, "type": ")" + type +
         R"(", "variables": {"branch_name": ")" + name + R"(", "variables": [)" + join(variables) + "]}" + position +
         "}";
}

// Scene player 1, camera 2, light 3, floor 4, output 5, then the post effects from id 6 in
// chain order.
std::string graphFile(const std::vector<std::string>& effects) {
  const std::string player =
      R"({"id": 1, "inputs": [{"name": "fx", "outputs": [301, 401]}, {"name": "cmr", "outputs": [201]}],
  "name": "Sceneplayer", "outputs": [{"id": 101}, {"id": 102}, {"id": 103}, {"id": 104}, {"id": 105}, {"id": 106}],
  "parent_id": 0, "type": "Sceneplayer", "variables": {"branch_name": "Sceneplayer",
  "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0.0}}]}],
  "variables": [)" +
      join({scalar("camera_idx", 0, 1), scalar("far", 0, 100)}) + "]}}";
  const std::string camera = R"({"id": 2, "name": "Camera", "outputs": [{"id": 201}, {"id": 202}], "parent_id": 0,
  "type": "Camera", "variables": {"branch_name": "Camera", "variables": [)" +
                             join({scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100),
                                   vec("Position", 0, 2.2f, -4), vec("Rotation", 35, 0, 0)}) +
                             "]}}";
  const std::string light = node(3, "Light", "Light",
                                 {scalar("type", 6, 0), scalar("shadowcasting", 9, 0), vec("position", 0, 3, 1),
                                  scalar("intensity", 0, 30), scalar("range", 0, 40)});
  const std::string floor =
      node(4, "Meshrenderer", "Floor",
           {value("object", 10, R"({"resource_name": "scene.gltf/mesh/0/Floor", "resource_type": 5})")});
  std::string links;
  for (size_t i = 0; i < effects.size(); ++i) links += (i ? ", " : "") + std::to_string((6 + i) * 100 + 1);
  const std::string output =
      R"({"id": 5, "inputs": [{"name": "img", "outputs": [101]}, {"name": "post", "outputs": [)" + links +
      R"(]}], "name": "Output", "outputs": [{"id": 501}], "parent_id": 0,
  "type": "OutputBuffer", "variables": {"branch_name": "Output", "variables": []}})";
  std::vector<std::string> components = {player, camera, light, floor, output};
  components.insert(components.end(), effects.begin(), effects.end());
  return R"({"components": [)" + join(components) + "]}";
}

// ---- the run -------------------------------------------------------------------------------------

class PostEffectsShowTest : public ShowTest {
 protected:
  PostEffectsShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    project = projectFolder("posteffects");
    sampleSceneIn("posteffects", "post effects scene");
    wholeTimelineSequencer("posteffects");
  }
  void TearDown() override {
    gpu_finish();
    for (Project* p : projectList) p->renderer = nullptr;
    ShowTest::TearDown();
  }

  // Loads the project with these effects as the player does and renders a few frames.
  void play(const std::vector<std::string>& effects) {
    testpaths::write_file(project / "graph.json", graphFile(effects));
    loadProjectAsThePlayerDoes("posteffects");
    for (int i = 0; i < 3; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
    gpu_finish();
  }
  // The presented picture, three floats a pixel, row 0 the top.
  std::vector<float> presented() {
    const TextureDesc* image = presentColorImage();
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    EXPECT_EQ(image->width, uint32_t(kWidth));
    EXPECT_EQ(image->height, uint32_t(kHeight));
    return readRgb(image);
  }
  // The scene player's picture, the chain's source.
  std::vector<float> sceneImage() {
    outputbufferfx* output = nullptr;
    for (EngineComponent* c : *currentComponents)
      if (c->name == "Output") output = static_cast<outputbufferfx*>(c);
    EXPECT_NE(output, nullptr);
    if (!output || output->imgInput->links.empty()) return {};
    OutputPin* pin = find_output_pin_by_id(output->imgInput->links[0]);
    auto* record = pin ? static_cast<ImageBufferResource*>(pin->record) : nullptr;
    EXPECT_TRUE(record && record->colour);
    return record && record->colour ? readRgb(record->colour) : std::vector<float>{};
  }
  static float channel(const std::vector<float>& rgb, int x, int y, int c) {
    return rgb[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)];
  }

  fs::path project;
  TestCommandLine commandLine{{"-project", "posteffects", "-record"}};
};

TEST_F(PostEffectsShowTest, DepthOfFieldDebugViewFollowsTheFloorsDistance) {
  // The camera looks down at the floor: the bottom rows are near (about 2.3), the middle at
  // about 3.8, the top rows far or sky. The focus is at 100 x 0.04 = 4, full blur 2 away.
  play({node(6, "PostDepthOfField", "DoF",
             {scalar("Focus Point", 0, 0.04f), scalar("Focus Scale", 0, 0.02f), scalar("Debug Blur Size", 9, 1)})});
  const std::vector<float> picture = presented();
  ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 3);
  writeRgbPng("post_effects_dof_debug_presented.png", picture, kWidth, kHeight);

  const int x = kWidth / 2;
  int sharpest = 0;
  for (int y = 0; y < kHeight; ++y)
    if (channel(picture, x, y, 0) < channel(picture, x, sharpest, 0)) sharpest = y;
  SCOPED_TRACE(testing::Message() << "sharpest row " << sharpest << " at " << channel(picture, x, sharpest, 0));
  EXPECT_LT(channel(picture, x, sharpest, 0), 0.1f);
  EXPECT_GT(sharpest, kHeight / 4);
  EXPECT_LT(sharpest, kHeight * 3 / 4);
  EXPECT_GT(channel(picture, x, kHeight - 1, 0), 0.5f) << "the near floor is out of focus";
  EXPECT_GT(channel(picture, x, 0, 0), 0.9f) << "the far floor and the sky are out of focus";
  // Away from the sharpest row the circle only grows, both ways.
  for (int y = sharpest + 1; y < kHeight; ++y)
    EXPECT_GE(channel(picture, x, y, 0) + 0.02f, channel(picture, x, y - 1, 0)) << y;
  for (int y = sharpest - 1; y >= 0; --y)
    EXPECT_GE(channel(picture, x, y, 0) + 0.02f, channel(picture, x, y + 1, 0)) << y;
}

TEST_F(PostEffectsShowTest, DisplaceAberrationAndSimpleImageOnThePresentedPicture) {
  // Displaced 5 pixels right, aberration at strength 0 (a copy), then the white fallback
  // multiplied in at colour scale 0.5: the picture moves right and halves.
  play({node(6, "PostDisplace", "Displace", {vec2("Offset Strength", 5, 0)}, 0),
        node(7, "PostAberration", "Aberration", {scalar("Strength", 0, 0)}, 100),
        node(8, "PostSimpleImage2D", "Halve", {scalar("Operation", 6, 2), scalar("Color Scale", 0, 0.5f)}, 200)});
  const std::vector<float> picture = presented(), scene = sceneImage();
  ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(scene.size(), picture.size());
  writeRgbPng("post_effects_chain_presented.png", picture, kWidth, kHeight);

  float brightest = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 5; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const float expected = 0.5f * channel(scene, x - 5, y, c);
        brightest = std::max(brightest, expected);
        ASSERT_NEAR(channel(picture, x, y, c), expected, 2e-3f + 2e-3f * expected)
            << x << ", " << y << " channel " << c;
      }
  EXPECT_GT(brightest, 0.1f) << "the lit floor shows";
}

}  // namespace
