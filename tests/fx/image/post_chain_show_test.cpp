// A custom post effect in a project, played the way the player plays it: the sample project's
// graph (scene player, camera node, lights, meshes, image output node) with a "Post: Custom" node
// linked to the output's "post" input, loaded from its graph file and rendered frame by frame
// through the frame driver at a small reference size on lavapipe with validation on. The picture
// checked is the presented one: each of its pixels is the scene player's pixel at the same
// place, changed by the typed program as it says.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/data.h"
#include "engine/graph/component.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/resource_records.h"
#include "fx/image/outputbufferfx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/sample_core_scene.h"
#include "support/gpu/show_fixture.h"
#include "support/graph_file_writer.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 96;
constexpr int kHeight = 54;

// Lifts every channel by a quarter and green by the pixel's v as the program sees it (0 at the
// top row), so both the picture's orientation and its texture coordinates show.
constexpr const char* kProgram = "\n{\n    outColor.rgb += vec3(0.25);\n    outColor.g += vTexcoord0.y;\n}\n";

class PostChainShowTest : public ShowTest {
 protected:
  PostChainShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    // The sample graph with a custom post effect linked to the output node's "post" input.
    nlohmann::json graph = samplecore::repositoryGraph();
    samplecore::linkPost(graph, 901);
    graph["components"].push_back(graphfile::node(9, "PostCustom", "Lift", 1, {graphfile::text("program", kProgram)}));
    writeSampleProject(graph);
  }
  TestCommandLine commandLine{{"-project", "sample", "-record"}};
};

TEST_F(PostChainShowTest, PresentedPictureIsTheScenePlayersChangedByTheTypedProgram) {
  loadProjectAsThePlayerDoes("sample");
  std::vector<EngineComponent*> outputs = find_engine_components_of_type(outputbufferfx::kTypeIndex);
  ASSERT_EQ(outputs.size(), 1u);
  auto* output = static_cast<outputbufferfx*>(outputs[0]);
  ASSERT_EQ(output->postInput->links.size(), 1u);
  for (int i = 0; i < 3; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
  gpu_finish();

  OutputPin* scenePin = find_output_pin_by_id(output->imgInput->links.front());
  ASSERT_NE(scenePin, nullptr);
  const auto* scene = static_cast<const ImageBufferResource*>(scenePin->record);
  ASSERT_NE(scene->colour, nullptr);
  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  ASSERT_NE(presented, scene->colour) << "the chain did not run";
  ASSERT_EQ(presented->width, uint32_t(kWidth));
  ASSERT_EQ(presented->height, uint32_t(kHeight));
  const std::vector<float> before = readRgb(scene->colour), after = readRgb(presented);
  writeRgbPng("post_chain_scene.png", before, kWidth, kHeight);
  writeRgbPng("post_chain_presented.png", after, kWidth, kHeight);
  ASSERT_EQ(before.size(), after.size());

  int wrong = 0;
  float spread = 0;  // the scene is not one flat colour
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 3 + size_t(c);
        const float v = (float(y) + 0.5f) / float(kHeight);
        const float want = before[i] + 0.25f + (c == 1 ? v : 0.0f);
        spread = std::max(spread, std::fabs(before[i] - before[c]));
        if (std::fabs(after[i] - want) > 2e-3f * std::max(1.0f, std::fabs(want)) && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": " << after[i] << ", want " << want;
      }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(spread, 0.05f);

  for (Project* p : projectList) p->renderer = nullptr;
}

}  // namespace
