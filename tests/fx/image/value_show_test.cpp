// A value node driving a post effect as a project file reaches it: the sample project's scene
// with a "PostTonemap" node linked to the image output node, its "Exposure" exposed as an input
// and fed by a "ValueManual" node, all stored in the graph file; loaded the way the player loads
// a project and rendered at a small reference size on lavapipe with validation on. The presented
// picture must be the scene through the curve at the exposure the value delivers, not the one
// stored in the file.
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

// The sample graph with a tonemap node (id 9, "post" pin 901) linked to the output node, whose
// "Exposure" (stored 0.5) is fed by a manual value node (id 10, "value" pin 1001) giving 2.
nlohmann::json valueDrivenGraph() {
  nlohmann::json graph = samplecore::repositoryGraph();
  samplecore::linkPost(graph, 901);
  nlohmann::json exposure = graphfile::scalar("Exposure", graphfile::kFloat, 0.5f);
  exposure["uuid"] = 424242;
  exposure["graph_exposed"] = true;
  nlohmann::json tonemap =
      graphfile::node(9, "PostTonemap", "Tonemap", 1, {graphfile::scalar("Type", graphfile::kEnum, 3.0f), exposure});
  tonemap["inputs"] = {{{"name", "Exposure"}, {"cvar_uuid", 424242}, {"outputs", {1001}}}};
  graph["components"].push_back(tonemap);
  graph["components"].push_back(graphfile::node(
      10, "ValueManual", "Gain", 1,
      {graphfile::scalar("value 1", graphfile::kFloat, 0.5f), graphfile::vec3("value 3", 1.5f, 0.0f, 0.0f)}));
  return graph;
}

class ValueShowTest : public ShowTest {
 protected:
  ValueShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    writeSampleProject(valueDrivenGraph());
  }
  TestCommandLine commandLine{{"-project", "sample", "-record"}};
};

TEST_F(ValueShowTest, PresentedPictureFollowsTheDeliveredExposure) {
  loadProjectAsThePlayerDoes("sample");
  for (int i = 0; i < 3; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
  gpu_finish();

  auto* scene = static_cast<TextureResource*>(get_by_name_type("Scene Output Color", ResourceType_Texture));
  ASSERT_NE(scene, nullptr);
  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  ASSERT_NE(presented, scene->texture) << "the tonemap step did not run";
  const std::vector<float> in = readRgb(scene->texture), out = readRgb(presented);
  ASSERT_EQ(in.size(), out.size());
  writeRgbPng("value_show_presented.png", out, kWidth, kHeight);

  // "Reinhardt" after the delivered exposure of 1.5 + 0.5 = 2: c -> 2c / (1 + 2c).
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
