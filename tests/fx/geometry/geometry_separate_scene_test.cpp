// The separate node played the way the player plays a project: a project folder with its graph
// file (scene player, camera node, a spot light, an unparented primitive cube "Source" whose "obj"
// feeds the separate node "Separate", a mesh renderer "Unfold" drawing separate's "obj" with its
// "vm" linked, the image output node), loaded and rendered frame by frame through the frame driver
// at a small reference size on lavapipe with validation on. The presented picture is read back;
// the unfolding is written as PNGs beside the test's output.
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
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/geometry/geometryseparatefx.h"
#include "fx/scene/meshrendererfx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/gpu/scene_lookup.h"
#include "support/test_paths.h"

namespace {
using namespace graphjson;
namespace fs = std::filesystem;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// ---- the project file ----------------------------------------------------------------------------

std::string colour(const char* name, float r, float g, float b) {
  char text[200];
  std::snprintf(text, sizeof text, R"({"name": "%s", "type": 4, "value": {"a": 1, "b": %g, "g": %g, "r": %g}})", name,
                b, g, r);
  return text;
}

// Scene player 1, camera 2, light 3, primitive 4, separate 5, mesh renderer 6, output 7.
std::string graphFile() {
  const std::string player =
      R"({"id": 1, "inputs": [{"name": "fx", "outputs": [301, 601]}, {"name": "cmr", "outputs": [201]}],
  "name": "Sceneplayer", "outputs": [{"id": 101}, {"id": 102}, {"id": 103}, {"id": 104}, {"id": 105}, {"id": 106}],
  "parent_id": 0, "type": "Sceneplayer", "variables": {"branch_name": "Sceneplayer",
  "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0.0}}]}],
  "variables": [)" +
      join({scalar("camera_idx", 0, 1), scalar("far", 0, 100), colour("ambient", 0.35f, 0.35f, 0.35f),
            colour("fill", 0, 0, 0)}) +
      "]}}";
  const std::string camera =
      R"({"id": 2, "name": "Camera", "outputs": [{"id": 201}, {"id": 202}], "parent_id": 0, "type": "Camera",
  "variables": {"branch_name": "Camera", "variables": [)" +
      join({scalar("FOV", 0, 60), scalar("Near", 0, 0.1f), scalar("Far", 0, 100), vec3("Position", 0, 1.8f, -2.4f),
            vec3("Rotation", 32, 0, 0)}) +
      "]}}";
  const std::string light =
      R"({"id": 3, "name": "Spot", "outputs": [{"id": 301}, {"id": 302}], "parent_id": 0, "type": "Light",
  "variables": {"branch_name": "Spot", "variables": [)" +
      join({scalar("type", 6, 1), scalar("shadowmap resolution", 6, 0), scalar("shadowcasting", 9, 0),
            vec3("position", 0, 4, -1.5f), vec3("rotation", 65, 0, 0), colour("color", 1, 1, 1),
            scalar("intensity", 0, 12), scalar("range", 0, 30), scalar("fov", 0, 90)}) +
      "]}}";
  // A welded cube of side 1 about the origin, never drawn itself (no parent).
  const std::string source =
      R"({"id": 4, "name": "Source", "outputs": [{"id": 401}, {"id": 402}], "parent_id": 0, "type": "Primitive",
  "variables": {"branch_name": "Source", "variables": [)" +
      join({scalar("type", 6, 1), scalar("subdivisions 1", 1, 1), scalar("radius 1", 0, 0.5f),
            scalar("bevel size", 0, 0)}) +
      "]}}";
  const std::string separate =
      R"({"id": 5, "name": "Separate", "inputs": [{"name": "obj", "outputs": [401]}],
  "outputs": [{"id": 501}, {"id": 502}, {"id": 503}, {"id": 504}], "parent_id": 0, "type": "GeometrySeparate",
  "variables": {"branch_name": "Separate", "children": [{"branch_name": "Unwrap Modifier", "variables": [)" +
      join({scalar("Unwrap Factor", 0, 0), scalar("Unwrap Spacing", 0, 1)}) + R"(]}], "variables": []}})";
  const std::string unfold =
      R"({"id": 6, "name": "Unfold", "inputs": [{"name": "obj", "outputs": [501]}, {"name": "vm", "outputs": [502]}],
  "outputs": [{"id": 601}], "parent_id": 0, "type": "Meshrenderer", "variables": {"branch_name": "Unfold",
  "children": [{"branch_name": "materials", "children": [{"branch_name": "Material 0", "variables": [)" +
      join({colour("diffuse", 1, 1, 1), scalar("doublesided", 9, 1)}) + R"(]}], "variables": []}], "variables": [)" +
      join({vec3("scale", 1, 1, 1), vec3("rotation", 0, 30, 0), vec3("position", 0, 0.5f, 0)}) + "]}}";
  const std::string output =
      R"({"id": 7, "inputs": [{"name": "img", "outputs": [101]}], "name": "Output", "outputs": [{"id": 701}],
  "parent_id": 0, "type": "OutputBuffer", "variables": {"branch_name": "Output", "variables": []}})";
  return R"({"components": [)" + join({player, camera, light, source, separate, unfold, output}) + "]}";
}

// ---- the run -------------------------------------------------------------------------------------

class SeparateScene : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    loadOneProjectOnce("separate", graphFile());
  }
  void TearDown() override {
    gpu_finish();
    GpuTest::TearDown();
  }

  static EngineComponent* component(const std::string& name) {
    for (EngineComponent* c : *currentProject->components)
      if (c->name == name) return c;
    return nullptr;
  }
  static geometryseparatefx* separate() { return dynamic_cast<geometryseparatefx*>(component("Separate")); }
  // Whether the renderer's main program holds the unwrap call.
  static bool spliced() {
    auto* renderer = dynamic_cast<meshrendererfx*>(component("Unfold"));
    if (!renderer || renderer->slots.empty() || !renderer->slots[0].material) return false;
    const ShaderProgram* p = renderer->slots[0].material->mainProgram;
    if (!p) return false;
    auto it = p->defines.find("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK");
    return it != p->defines.end() && it->second.find("vertex_modifier_face_unwrap_apply") != std::string::npos;
  }

  void frames(int n) {
    static float t = 2.0f;
    for (int i = 0; i < n; ++i) {
      RenderFrame(t, false);
      t += 1.0f / 60.0f;
    }
    gpu_finish();
  }

  // The presented picture at an unwrap factor, three floats a pixel, rows from the top.
  std::vector<float> at(float factor) {
    geometryseparatefx* node = separate();
    node->unwrapFactor.value[0] = factor;
    frames(3);
    const TextureDesc* presented = presentColorImage();
    EXPECT_NE(presented, nullptr);
    if (!presented) return {};
    std::vector<float> rgb = readRgb(presented);
    EXPECT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
    return rgb;
  }

  // Where a world point lands in the frame's camera, in pixels from the top left.
  static bool toPixel(Vector p, float* x, float* y) {
    return cameraPoint(currentProject->renderer->camera, p, kWidth, kHeight, x, y);
  }
};

// Pixels that differ from the top-left corner (the empty background) by more than 0.03.
std::vector<bool> covered(const std::vector<float>& rgb) {
  std::vector<bool> out(size_t(kWidth) * kHeight, false);
  for (size_t i = 0; i < out.size(); ++i)
    for (int c = 0; c < 3; ++c) out[i] = out[i] || std::fabs(rgb[i * 3 + size_t(c)] - rgb[size_t(c)]) > 0.03f;
  return out;
}

TEST_F(SeparateScene, UnwrapFactorUnfoldsTheSeparatedCube) {
  geometryseparatefx* node = separate();
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->geometry, nullptr) << "the primitive's cube reached the node through its link";
  EXPECT_EQ(node->geometry->vertexCount, 36u);
  EXPECT_EQ(node->objOut->record, static_cast<Resource*>(node->objRecord));
  // The renderer's programs take the modifier text after loading.
  int waited = 0;
  while (!spliced() && waited < 60) frames(1), ++waited;
  ASSERT_TRUE(spliced()) << "after " << waited << " frames";
  frames(1);

  const std::vector<float> closed = at(0.0f);
  ASSERT_FALSE(closed.empty());
  // Closed, the cube covers its own outline: the box of its corners' pixels (cube of side 1 at
  // (0, 0.5, 0), turned 30 degrees about y), and nothing outside it.
  float left = kWidth, right = 0, top = kHeight, bottom = 0;
  for (int i = 0; i < 8; ++i) {
    const float lx = i & 1 ? 0.5f : -0.5f, ly = i & 2 ? 1.0f : 0.0f, lz = i & 4 ? 0.5f : -0.5f;
    const float a = 30.0f * 3.14159265f / 180.0f;
    float x = 0, y = 0;
    ASSERT_TRUE(toPixel(Vector(lx * std::cos(a) + lz * std::sin(a), ly, -lx * std::sin(a) + lz * std::cos(a)), &x, &y));
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
  ASSERT_GT(left, 2.0f);
  ASSERT_LT(right, kWidth - 2.0f);
  auto outsideBox = [&](int x, int y) {
    return x + 0.5f < left - 2 || x + 0.5f > right + 2 || y + 0.5f < top - 2 || y + 0.5f > bottom + 2;
  };
  const std::vector<bool> closedCover = covered(closed);
  int inside = 0, strayClosed = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool c = closedCover[size_t(y) * kWidth + size_t(x)];
      inside += c;
      strayClosed += c && outsideBox(x, y);
    }
  EXPECT_GT(inside, 300) << "the closed cube is drawn";
  EXPECT_EQ(strayClosed, 0) << "nothing outside the closed cube's box";

  // Open by one ring, its faces turn out past the closed outline, and the picture changes.
  const std::vector<float> open = at(1.0f);
  ASSERT_EQ(open.size(), closed.size());
  const std::vector<bool> openCover = covered(open);
  int strayOpen = 0, changed = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + size_t(x);
      strayOpen += openCover[i] && outsideBox(x, y);
      float most = 0;
      for (int c = 0; c < 3; ++c) most = std::max(most, std::fabs(open[i * 3 + size_t(c)] - closed[i * 3 + size_t(c)]));
      changed += most > 0.1f;
    }
  EXPECT_GT(strayOpen, 20) << "faces turned out past the closed cube";
  EXPECT_GT(changed, 200);
  std::printf(
      "separate scene: %d frames before the program held the unwrap call, %d pixels covered closed, %d "
      "outside its box open, %d changed\n",
      waited, inside, strayOpen, changed);

  // The unfolding, ring after ring, side by side for a person to look at.
  const float steps[] = {0.0f, 0.5f, 1.0f, 2.0f, 3.0f};
  const int count = int(std::size(steps));
  std::vector<float> strip(size_t(kWidth) * count * kHeight * 3);
  for (int s = 0; s < count; ++s) {
    const std::vector<float> picture = s == 0 ? closed : at(steps[s]);
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
      std::copy_n(&picture[size_t(y) * kWidth * 3], size_t(kWidth) * 3,
                  &strip[(size_t(y) * kWidth * count + size_t(s) * kWidth) * 3]);
  }
  EXPECT_TRUE(writeRgbPng("separate_unfolding.png", strip, uint32_t(kWidth * count), kHeight));
}

}  // namespace
