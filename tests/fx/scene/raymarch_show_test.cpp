// The custom ray-marcher without depth output, played the way the player plays a project: a project
// folder with its graph file (scene player, camera node at eye height looking at the horizon, a
// scene group holding a floor plane and the marcher's sphere, a lamp and the image output node),
// loaded and rendered frame by frame through the frame driver at a small reference size on
// lavapipe with validation on. The sphere stands across the horizon: its lower half in front of
// the floor, its upper half against the sky (the fog colour, blue). The marcher writes no depth
// there, and its pixels must still be shaded as its surface, never given the background.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/indirect_builders.h"
#include "fx/scene/raymarchproceduralfx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/gpu/scene_lookup.h"
#include "support/graph_file_writer.h"

namespace {
using namespace graphfile;

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr float kEye = 1.0f;   // the camera's height and the sphere's centre
constexpr float kSize = 3.0f;  // the marcher's box: the template's sphere of radius 0.3 becomes 0.9
constexpr float kRadius = 0.9f;

// Player 1, camera 2, group 3 (entity 301), floor 4 (entity 402), marcher 5 (entity 501), lamp 6
// (light 601), output 7. The group draws its children in that order (the same canvas place, so by
// link): the floor first, as the marcher writes no depth and what is drawn after it draws over it.
std::string graphFile() {
  json player =
      node(1, "Sceneplayer", "Sceneplayer", 6,
           {scalar("camera_idx", kFloat, 1), scalar("far", kFloat, 100), color("fog color", 0.1f, 0.3f, 0.9f)},
           {{"fx", {301, 601}}, {"cmr", {201}}});
  player["variables"]["children"] = {{{"branch_name", "controller"}, {"variables", {scalar("detached", kBool, 0)}}}};
  json marcher =
      node(5, "RaymarchProcedural", "Marcher", 1,
           {vec3("Position", 0, kEye, 0), vec3("Scale", kSize, kSize, kSize), scalar("Output Depth", kBool, 0)});
  materialSlot(marcher, json::array({color("diffuse", 0.9f, 0.2f, 0.1f), color("emmisive", 0.6f, 0.1f, 0.05f)}));
  const json components = {
      player,
      node(2, "Camera", "Camera", 2,
           {scalar("FOV", kFloat, 50), scalar("Near", kFloat, 0.1f), scalar("Far", kFloat, 100),
            vec3("Position", 0, kEye, -5), vec3("Rotation", 0, 0, 0)}),
      node(3, "SceneGroup", "Group", 1, json::array(), {{"child", {402, 501}}}),
      node(4, "Primitive", "Floor", 2,
           {scalar("type", kEnum, 6), scalar("subdivisions 1", kInt, 1), scalar("radius 1", kFloat, 30)}),
      marcher,
      node(6, "Light", "Lamp", 2,
           {scalar("type", kEnum, 0), vec3("position", 0, 4, -2), scalar("intensity", kFloat, 40),
            scalar("range", kFloat, 40)}),
      node(7, "OutputBuffer", "Output", 1, json::array(), {{"img", {101}}}),
  };
  return json{{"components", components}}.dump(2);
}

class RaymarchShow : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    loadOneProjectOnce("marcher", graphFile(), R"({"scene_uri_resources": [], "texture_resources": []})");
  }
  void TearDown() override {
    gpu_finish();
    GpuTest::TearDown();
  }
};

// The sphere slides sideways a little every frame. In each frame the presented picture shows it
// in its own red above the horizon (against the sky) as below it (against the floor); the sky
// beside it stays blue.
TEST_F(RaymarchShow, WithoutDepthTheSphereKeepsItsPixelsAgainstTheSky) {
  auto* marcher = findNode<raymarchproceduralfx>("Marcher");
  ASSERT_NE(marcher, nullptr);
  ASSERT_NE(marcher->deferredProgram, nullptr);
  ASSERT_FALSE(marcher->deferredProgram->error);
  const auto place = [&](float x) { marcher->position.value[0] = x; };
  place(-0.6f);
  renderFrames(4);
  for (int frame = 0; frame < 8; ++frame) {
    const float x = -0.6f + 0.15f * float(frame);
    SCOPED_TRACE(testing::Message() << "frame " << frame << ", sphere at x " << x);
    place(x);
    renderFrames(1);
    const TextureDesc* presented = presentColorImage();
    ASSERT_NE(presented, nullptr);
    const std::vector<float> rgb = readRgb(presented);
    ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
    if (frame == 0) writeRgbPng("marcher_without_depth.png", rgb, kWidth, kHeight);
    const Camera& camera = currentProject->renderer->camera;
    const auto at = [&](float wx, float wy, float wz, float* out) {
      float px = 0, py = 0;
      EXPECT_TRUE(cameraPoint(camera, Vector(wx, wy, wz), kWidth, kHeight, &px, &py));
      const size_t i = (size_t(int(py)) * kWidth + size_t(int(px))) * 3;
      for (int c = 0; c < 3; ++c) out[c] = rgb[i + c];
    };
    float above[3], below[3], sky[3];
    at(x, kEye + 0.5f * kRadius, -0.5f * kRadius, above);
    at(x, kEye - 0.5f * kRadius, -0.5f * kRadius, below);
    at(x + 2.5f * kRadius, kEye + 1.5f * kRadius, 0.0f, sky);
    EXPECT_GT(below[0], below[2]) << "the sphere in front of the floor is not its red";
    EXPECT_GT(above[0], 0.2f) << "the sphere's upper half is not shaded";
    EXPECT_GT(above[0], above[2]) << "the sphere's upper half shows the sky";
    EXPECT_GT(sky[2], sky[0]) << "the sky beside the sphere is not the fog colour";
  }
}

}  // namespace
