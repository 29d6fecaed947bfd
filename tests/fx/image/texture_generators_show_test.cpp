// The G-buffer texture generators in a project as the player loads it: a graph file with the
// scene player, a camera node looking down at the sample scene's floor, a light, a tagged cube,
// the image output node and the four generators reading the scene player's image buffer and
// G-buffer, rendered frame by frame through the frame driver at a small reference size on
// lavapipe with validation on. Each generator's texture is written as a PNG beside the test.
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
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/scene/resource_records.h"
#include "fx/image/texture_generator.h"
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
std::string resource(const char* name, const char* resourceName, int type) {
  return value(
      name, 10,
      std::string(R"({"resource_name": ")") + resourceName + R"(", "resource_type": )" + std::to_string(type) + "}");
}
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}
// A node with one output pin (id x 100 + 1), the variables given and the tags given.
std::string node(int id, const char* type, const char* name, const std::vector<std::string>& variables,
                 const std::string& tags = "") {
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "outputs": [{"id": )" +
         std::to_string(id * 100 + 1) + R"(}], "parent_id": 0, "type": ")" + type + "\"" +
         (tags.empty() ? "" : R"(, "tags": [{"tag": ")" + tags + R"("}])") + R"(, "variables": {"branch_name": ")" +
         name + R"(", "variables": [)" + join(variables) + "]}}";
}

// Scene player 1, camera 2, light 3, floor 4, cube 5 (tagged "hero"), output 6, generators 7 to 10,
// and a simple image 2D step 11 in the output's chain that presents the tag mask in place of the
// scene.
std::string graphFile() {
  const std::string player =
      R"({"id": 1, "inputs": [{"name": "fx", "outputs": [301, 401, 501]}, {"name": "cmr", "outputs": [201]}],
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
  const std::string floor = node(4, "Meshrenderer", "Floor", {resource("object", "scene.gltf/mesh/0/Floor", 5)});
  const std::string cube = node(
      5, "Meshrenderer", "Cube",
      {resource("object", "scene.gltf/mesh/1/Cube", 5), vec("position", 0, 0.5f, 0), vec("scale", 0.5f, 0.5f, 0.5f)},
      "hero");
  const std::string output =
      R"({"id": 6, "inputs": [{"name": "img", "outputs": [101]}, {"name": "post", "outputs": [1101]}], "name": "Output",
  "outputs": [{"id": 601}], "parent_id": 0, "type": "OutputBuffer",
  "variables": {"branch_name": "Output", "variables": []}})";
  const char* image = "Scene Output Color Depth";
  const std::string fromDepth =
      node(7, "TextureGeneratorFromDepth", "Depth",
           {resource("Depth Image", image, 14), scalar("Depth Min", 0, 1), scalar("Depth Max", 0, 9)});
  const std::string band =
      node(8, "TextureGeneratorMaskFromDepth", "Band",
           {resource("Depth Image", image, 14), scalar("Base Depth", 0, 4), scalar("Depth Range", 0, 1)});
  const std::string normals = node(9, "TextureGeneratorFromNormal", "Normals", {});
  const std::string tags = node(10, "TextureGeneratorMaskFromTags", "Tags", {value("Tags", 12, R"({"text": "hero"})")});
  const std::string present =
      node(11, "PostSimpleImage2D", "Present Mask",
           {scalar("Operation", 6, 0), resource("Color Texture", "texgenmaskfromtagsfx/Tags/Color", 15)});
  return R"({"components": [)" +
         join({player, camera, light, floor, cube, output, fromDepth, band, normals, tags, present}) + "]}";
}

// ---- the run -------------------------------------------------------------------------------------

class TextureGeneratorsShowTest : public ShowTest {
 protected:
  TextureGeneratorsShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    const fs::path source = repositoryAssets();
    const fs::path project = projectFolder("texgen");
    for (const char* file : {"scene.gltf", "scene.bin"})
      fs::copy(source / "projects" / "sample" / file, project / file);
    testpaths::write_file(project / "resources.json",
                          R"({"scene_uri_resources": [{"load_on_startup": true, "name": "texgen scene",
                             "path": "projects/texgen/scene.gltf"}]})");
    wholeTimelineSequencer("texgen");
    testpaths::write_file(project / "graph.json", graphFile());
  }
  void TearDown() override {
    gpu_finish();
    for (Project* p : projectList) p->renderer = nullptr;
    ShowTest::TearDown();
  }

  // The generator of that name in the loaded project's graph.
  static TextureGenerator* generator(const char* name) {
    for (EngineComponent* c : *currentComponents)
      if (c->name == name) return dynamic_cast<TextureGenerator*>(c);
    return nullptr;
  }

  // The texture as RGB floats (one channel repeated as grey), written as <png>.
  static std::vector<float> readAsRgb(const TextureDesc* t, const char* png) {
    const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
    const size_t count = size_t(t->width) * t->height;
    std::vector<float> rgb(count * 3);
    for (size_t i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) {
        float v = 0;
        if (t->type == IMAGE_TYPE_RGBA8) {
          v = float(bytes[i * 4 + size_t(c)]) / 255.0f;
        } else if (t->type == IMAGE_TYPE_R16F) {
          uint16_t h;
          std::memcpy(&h, &bytes[i * 2], 2);
          v = HalfToFloat(h);
        } else {
          v = float(bytes[i]) / 255.0f;
        }
        rgb[i * 3 + size_t(c)] = v;
      }
    writeRgbPng(png, rgb, t->width, t->height);
    return rgb;
  }
  static float at(const std::vector<float>& rgb, int x, int y, int c = 0) {
    return rgb[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)];
  }

  TestCommandLine commandLine{{"-project", "texgen", "-record"}};
};

TEST_F(TextureGeneratorsShowTest, TheFourGeneratorsOverTheRenderedScene) {
  loadProjectAsThePlayerDoes("texgen");
  for (int i = 0; i < 3; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
  gpu_finish();

  TextureGenerator* fromDepth = generator("Depth");
  TextureGenerator* band = generator("Band");
  TextureGenerator* normals = generator("Normals");
  TextureGenerator* tags = generator("Tags");
  for (TextureGenerator* g : {fromDepth, band, normals, tags}) {
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->target->width, uint32_t(kWidth));
    ASSERT_EQ(g->target->height, uint32_t(kHeight));
  }
  const std::vector<float> depth = readAsRgb(fromDepth->target, "texgen_from_depth.png");
  const std::vector<float> mask = readAsRgb(band->target, "texgen_mask_from_depth.png");
  const std::vector<float> normal = readAsRgb(normals->target, "texgen_from_normal.png");
  const std::vector<float> tagged = readAsRgb(tags->target, "texgen_mask_from_tags.png");

  // The floor recedes up the picture: its near bottom rows map lower than the rows above them.
  const int x = 4;  // left of the cube
  EXPECT_LT(at(depth, x, kHeight - 1), at(depth, x, kHeight / 2));
  EXPECT_GT(at(depth, x, kHeight - 1), 0.0f);
  EXPECT_LT(at(depth, x, kHeight - 1), 0.5f);

  // The band at 3.5 .. 4.5 crosses the floor in a run of whole rows in that column, with
  // unmarked floor in front of and behind it.
  int first = -1, last = -1;
  for (int y = 0; y < kHeight; ++y)
    if (at(mask, x, y) == 1.0f) {
      if (first < 0) first = y;
      last = y;
    }
  ASSERT_GE(first, 0) << "the band marks nothing";
  for (int y = first; y <= last; ++y) EXPECT_EQ(at(mask, x, y), 1.0f) << y;
  EXPECT_EQ(at(mask, x, kHeight - 1), 0.0f);
  EXPECT_GT(first, 0);

  // The floor's up normal in the view of a camera pitched 35 degrees down: (0, cos 35, -sin 35).
  EXPECT_NEAR(at(normal, x, kHeight - 1, 0), 0.5f, 0.03f);
  EXPECT_NEAR(at(normal, x, kHeight - 1, 1), 0.5f + 0.5f * std::cos(35.0f * 3.14159265f / 180), 0.03f);
  EXPECT_NEAR(at(normal, x, kHeight - 1, 2), 0.5f - 0.5f * std::sin(35.0f * 3.14159265f / 180), 0.03f);

  // The tagged cube, and nothing of the floor around it.
  int marked = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int i = 0; i < kWidth; ++i) marked += at(tagged, i, y) == 1.0f;
  EXPECT_GT(marked, 20);
  EXPECT_LT(marked, kWidth * kHeight / 3);
  for (int y : {0, kHeight - 1})
    for (int i : {0, kWidth - 1}) EXPECT_EQ(at(tagged, i, y), 0.0f) << i << ", " << y;

  // A post step that reads the mask by its record's name presents it (a one-channel texture reads
  // as grey): white where the cube is, black elsewhere.
  const TextureDesc* image = presentColorImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width, uint32_t(kWidth));
  const std::vector<float> presented = readRgb(image);
  writeRgbPng("texgen_mask_presented.png", presented, kWidth, kHeight);
  int differ = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int i = 0; i < kWidth; ++i)
      for (int c = 0; c < 3; ++c) differ += std::fabs(at(presented, i, y, c) - at(tagged, i, y)) > 0.02f;
  EXPECT_EQ(differ, 0);
}

}  // namespace
