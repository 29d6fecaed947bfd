#pragma once
// Fixture of the tests that judge post effects on the picture the player presents: a project
// folder with its graph file (scene player, camera node, a light, the floor of the sample scene,
// any further scene nodes, and the image output node with post effects linked to "post"),
// loaded and rendered frame by frame through the frame driver at a small reference size.
#include <gtest/gtest.h>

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

// ---- the project file ----------------------------------------------------------------------------

inline std::string value(const char* name, int type, const std::string& v) {
  return std::string(R"({"name": ")") + name + R"(", "type": )" + std::to_string(type) + R"(, "value": )" + v + "}";
}
inline std::string scalar(const char* name, int type, float v) {
  char text[64];
  std::snprintf(text, sizeof text, R"({"v": %g})", v);
  return value(name, type, text);
}
inline std::string vec(const char* name, float x, float y, float z) {
  char text[96];
  std::snprintf(text, sizeof text, R"({"x": %g, "y": %g, "z": %g})", x, y, z);
  return value(name, 5, text);
}
inline std::string vec2(const char* name, float x, float y) {
  char text[64];
  std::snprintf(text, sizeof text, R"({"x": %g, "y": %g})", x, y);
  return value(name, 11, text);
}
inline std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}
// A node with one output pin (id x 100 + 1) and the variables given, placed at editor height y.
inline std::string node(int id, const char* type, const char* name, const std::vector<std::string>& variables,
                        float y = 0) {
  char position[96];
  std::snprintf(position, sizeof position, R"(, "visual": {"position": {"x": 0, "y": %g}})", y);
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "outputs": [{"id": )" +
         std::to_string(id * 100 + 1) + R"(}], "parent_id": 0, "type": ")" + type +
         R"(", "variables": {"branch_name": ")" + name + R"(", "variables": [)" + join(variables) + "]}" + position +
         "}";
}

// Scene player 1, camera 2, light 3, floor 4, output 5, then the post effects from id 6 in
// chain order; further scene nodes (ids of their own, one output pin each) are drawn by the
// player beside the floor.
inline std::string graphFile(const std::vector<std::string>& effects, const std::vector<std::string>& sceneNodes = {},
                             const std::vector<int>& sceneNodeIds = {}) {
  std::string drawn = "301, 401";
  for (int id : sceneNodeIds) drawn += ", " + std::to_string(id * 100 + 1);
  const std::string player = R"({"id": 1, "inputs": [{"name": "fx", "outputs": [)" + drawn +
                             R"(]}, {"name": "cmr", "outputs": [201]}],
  "name": "Sceneplayer", "outputs": [{"id": 101}, {"id": 102}, {"id": 103}, {"id": 104}, {"id": 105}, {"id": 106}],
  "parent_id": 0, "type": "Sceneplayer", "variables": {"branch_name": "Sceneplayer",
  "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0.0}}]}],
  "variables": [)" + join({scalar("camera_idx", 0, 1), scalar("far", 0, 100)}) +
                             "]}}";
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
  components.insert(components.end(), sceneNodes.begin(), sceneNodes.end());
  components.insert(components.end(), effects.begin(), effects.end());
  return R"({"components": [)" + join(components) + "]}";
}

// ---- the run -------------------------------------------------------------------------------------

class PostEffectsShowTest : public ShowTest {
 protected:
  static constexpr int kWidth = 96;
  static constexpr int kHeight = 64;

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
  void play(const std::vector<std::string>& effects, const std::vector<std::string>& sceneNodes = {},
            const std::vector<int>& sceneNodeIds = {}) {
    testpaths::write_file(project / "graph.json", graphFile(effects, sceneNodes, sceneNodeIds));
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

  std::filesystem::path project;
  TestCommandLine commandLine{{"-project", "posteffects", "-record"}};
};
