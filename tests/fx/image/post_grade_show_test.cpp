// The tonemap effect as a project file reaches it: the sample project's scene (scene player,
// camera node, lights, meshes) with a "PostTonemap" node, its settings stored in the graph file,
// linked to the image output node's "post" input; loaded the way the player loads a project and
// rendered frame by frame at a small reference size on lavapipe with validation on. The picture
// checked is the presented one, pixel for pixel against the scene player's image through the
// chosen curve: same place, same orientation, nothing else changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/scene/resource_records.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/sample_core_scene.h"
#include "support/gpu/show_fixture.h"
#include "support/graph_file_writer.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 96, kHeight = 54;

// The sample graph with a tonemap node (id 9, "post" pin 901) linked to the output node.
nlohmann::json gradedGraph() {
  nlohmann::json graph = samplecore::repositoryGraph();
  samplecore::linkPost(graph, 901);
  graph["components"].push_back(graphfile::node(
      9, "PostTonemap", "Tonemap", 1,
      {graphfile::scalar("Type", graphfile::kEnum, 3.0f), graphfile::scalar("Exposure", graphfile::kFloat, 2.0f)}));
  return graph;
}

class GradedShowTest : public ShowTest {
 protected:
  GradedShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    writeSampleProject(gradedGraph());
  }
  TestCommandLine commandLine{{"-project", "sample", "-record"}};
};

TEST_F(GradedShowTest, PresentedPictureIsTheSceneThroughTheCurve) {
  loadProjectAsThePlayerDoes("sample");
  for (int i = 0; i < 3; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
  gpu_finish();

  auto* scene = static_cast<TextureResource*>(get_by_name_type("Scene Output Color", ResourceType_Texture));
  ASSERT_NE(scene, nullptr);
  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  ASSERT_NE(presented, scene->texture) << "the tonemap step did not run";
  ASSERT_EQ(presented->width, uint32_t(kWidth));
  const std::vector<float> in = readRgb(scene->texture), out = readRgb(presented);
  ASSERT_EQ(in.size(), out.size());
  writeRgbPng("post_grade_show_scene.png", in, kWidth, kHeight);
  writeRgbPng("post_grade_show_presented.png", out, kWidth, kHeight);

  // "Reinhardt" after an exposure of 2: c -> 2c / (1 + 2c), channel by channel.
  int lit = 0, wrong = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const float c = std::max(in[i], 0.0f) * 2.0f, expected = c / (1.0f + c);
    lit += in[i] > 0.05f;
    if (std::fabs(out[i] - expected) > 2e-3f + 1e-3f * expected) {
      if (++wrong <= 5) ADD_FAILURE() << "value " << i << ": " << in[i] << " gave " << out[i] << ", not " << expected;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(lit, int(in.size()) / 10) << "the scene is mostly black: the comparison says little";

  for (Project* p : projectList) p->renderer = nullptr;
}

}  // namespace
