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
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 96, kHeight = 54;

// The sample graph with a tonemap node (id 9, "post" pin 901) linked to the output node, whose
// "Exposure" (stored 0.5) is fed by a manual value node (id 10, "value" pin 1001) giving 2.
std::string valueDrivenGraph(const std::string& sample) {
  const std::string outputInputs = R"("inputs": [
        {
          "name": "img",
          "outputs": [
            101
          ]
        }
      ],
      "name": "Output",)";
  const size_t at = sample.find(outputInputs);
  if (at == std::string::npos) return {};
  std::string graph = sample;
  graph.replace(at, outputInputs.size(),
                R"("inputs": [{"name": "img", "outputs": [101]}, {"name": "post", "outputs": [901]}],
      "name": "Output",)");
  const std::string nodes = R"(,
    {"id": 9, "name": "Tonemap", "outputs": [{"id": 901}], "parent_id": 0, "type": "PostTonemap",
     "inputs": [{"name": "Exposure", "cvar_uuid": 424242, "outputs": [1001]}],
     "variables": {"branch_name": "Tonemap", "variables": [
       {"name": "Type", "type": 6, "value": {"v": 3.0}},
       {"name": "Exposure", "type": 0, "value": {"v": 0.5}, "uuid": 424242, "graph_exposed": true}]},
     "visual": {"position": {"x": 150.0, "y": 0.0}}},
    {"id": 10, "name": "Gain", "outputs": [{"id": 1001}], "parent_id": 0, "type": "ValueManual",
     "variables": {"branch_name": "Gain", "variables": [
       {"name": "value 1", "type": 0, "value": {"v": 0.5}},
       {"name": "value 3", "type": 5, "value": {"x": 1.5, "y": 0.0, "z": 0.0}}]},
     "visual": {"position": {"x": 0.0, "y": 0.0}}}
  ]
})";
  const size_t end = graph.rfind(']');
  if (end == std::string::npos) return {};
  graph.replace(end, std::string::npos, nodes);
  return graph;
}

class ValueShowTest : public ShowTest {
 protected:
  ValueShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    copySampleFiles("sample", {"scene.gltf", "scene.bin", "resources.json", "variables.json"});
    wholeTimelineSequencer("sample");
    graph = valueDrivenGraph(samplecore::repositoryGraph().dump(2));
    ASSERT_FALSE(graph.empty()) << "the sample graph's output node is not where this test expects it";
    testpaths::write_file(projectFolder("sample") / "graph.json", graph);
  }
  std::string graph;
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
