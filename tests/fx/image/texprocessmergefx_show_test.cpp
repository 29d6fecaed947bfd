// The merge processor in a project, played the way the player plays it: the sample project's graph
// with a merge node fed twice by the scene player's "txt color" (exported), and a "SimpleImage2D"
// post effect on the output node that lays the merge's published texture over the picture. Loaded
// from its graph file and rendered through the frame driver at a small reference size on lavapipe
// with validation on. The presented picture is the merge of the scene's picture, as its factors
// and bases say.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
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
#include "fx/image/resourceimagebufferfx.h"
#include "fx/image/texprocessmergefx.h"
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

class MergeShowTest : public ShowTest {
 protected:
  MergeShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    nlohmann::json graph = samplecore::repositoryGraph();
    for (nlohmann::json& c : graph["components"]) {
      // The scene player's outputs by position: img, txt depth, txt tags, txt color, txt normal.
      if (c["type"] == "Sceneplayer")
        c["outputs"] = {{{"id", 101}}, {{"id", 102}}, {{"id", 103}}, {{"id", 104}}, {{"id", 105}}};
    }
    // The scene's picture x 0.5 + (picture x 0.25 + 0.1), exported.
    graph["components"].push_back(graphfile::node(
        10, "TexProcessMerge", "Merge", 1,
        {graphfile::scalar("Export", graphfile::kBool, 1), graphfile::scalar("Operation", graphfile::kEnum, 1),
         graphfile::scalar("Source1 Factor", graphfile::kFloat, 0.5f),
         graphfile::scalar("Source2 Factor", graphfile::kFloat, 0.25f),
         graphfile::scalar("Source2 Base", graphfile::kFloat, 0.1f)},
        {{"txt color 1", {104}}, {"txt color 2", {104}}}));
    // The merge's texture laid over the whole picture ("Replace").
    graph["components"].push_back(graphfile::node(
        11, "PostSimpleImage2D", "Lay", 1, {graphfile::texture("Color Texture", "texprocessmergefx/Merge/Color")}));
    samplecore::linkPost(graph, 1101);
    writeSampleProject(graph);
  }
  void TearDown() override {
    gpu_finish();
    ShowTest::TearDown();
  }
  TestCommandLine commandLine{{"-project", "sample", "-record"}};
};

TEST_F(MergeShowTest, PresentedPictureIsTheMergeOfTheScenePicture) {
  loadProjectAsThePlayerDoes("sample");
  std::vector<EngineComponent*> merges = find_engine_components_of_type(texprocessmergefx::kTypeIndex);
  ASSERT_EQ(merges.size(), 1u);
  auto* merge = static_cast<texprocessmergefx*>(merges[0]);
  EXPECT_FALSE(merge->IsProcessedOnDemand()) << "an exported processor is a root";
  // The same time each frame: the scene's picture is the same from frame to frame, whichever of
  // the merge and the output node runs first.
  for (int i = 0; i < 4; ++i) RenderFrame(2.0f, false);
  gpu_finish();
  ASSERT_NE(merge->output.target, nullptr) << "the scene player's texture was not followed";
  EXPECT_EQ(merge->output.target->width, uint32_t(kWidth));
  EXPECT_EQ(merge->output.target->type, IMAGE_TYPE_RGBA16F) << "\"Inherit\" of the scene's picture";
  EXPECT_EQ(merge->lastDispatched, 1);

  const auto* scene = static_cast<const TextureResource*>(get_by_name("Scene Output Color"));
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->texture, nullptr);
  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  ASSERT_EQ(presented->width, uint32_t(kWidth));
  const std::vector<float> before = readRgb(scene->texture), merged = readRgb(merge->output.target),
                           after = readRgb(presented);
  writeRgbPng("merge_show_scene.png", before, kWidth, kHeight);
  writeRgbPng("merge_show_presented.png", after, kWidth, kHeight);
  ASSERT_EQ(before.size(), after.size());
  ASSERT_EQ(merged.size(), after.size());

  int wrong = 0;
  float spread = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    const float want = before[i] * 0.75f + 0.1f;
    spread = std::max(spread, std::fabs(before[i] - before[i % 3]));
    const float tolerance = 4e-3f * std::max(1.0f, std::fabs(want));
    if (std::fabs(merged[i] - want) > tolerance && ++wrong <= 5)
      ADD_FAILURE() << "merge texel " << i / 3 << " channel " << i % 3 << ": " << merged[i] << ", want " << want;
    if (std::fabs(after[i] - merged[i]) > tolerance && ++wrong <= 5)
      ADD_FAILURE() << "presented pixel " << i / 3 << " channel " << i % 3 << ": " << after[i] << ", merge "
                    << merged[i];
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(spread, 0.05f) << "the scene is not one flat colour";

  for (Project* p : projectList) p->renderer = nullptr;
}

// The same merge fed through a "Resource: ImageBuffer" node naming the scene player's buffer,
// whose colour image alternates from frame to frame.
class MergeOverImageBufferTest : public MergeShowTest {
 protected:
  void SetUp() override {
    MergeShowTest::SetUp();
    const fs::path file = projectFolder("sample") / "graph.json";
    nlohmann::json graph = nlohmann::json::parse(std::ifstream(file));
    for (nlohmann::json& c : graph["components"])
      if (c["type"] == "TexProcessMerge")
        c["inputs"] = {{{"name", "txt color 1"}, {"outputs", {1202}}}, {{"name", "txt color 2"}, {"outputs", {1202}}}};
    graph["components"].push_back(
        {{"id", 12},
         {"name", "Buffer"},
         {"type", "ResourcImageBuffer"},
         {"parent_id", 0},
         {"outputs", {{{"id", 1201}}, {{"id", 1202}}, {{"id", 1203}}}},
         {"variables",
          {{"branch_name", "Buffer"},
           {"variables",
            {{{"name", "Image Buffer"},
              {"type", 10},
              {"value", {{"resource_name", "Scene Output Color Depth"}, {"resource_type", 14}}}}}}}},
         {"visual", {{"position", {{"x", 200.0}, {"y", 100.0}}}}}});
    testpaths::write_file(file, graph.dump(2));
  }
};

TEST_F(MergeOverImageBufferTest, AlternatingImagesDoNotRebuildTheProgram) {
  loadProjectAsThePlayerDoes("sample");
  std::vector<EngineComponent*> merges = find_engine_components_of_type(texprocessmergefx::kTypeIndex);
  std::vector<EngineComponent*> buffers = find_engine_components_of_type(resourceimagebufferfx::kTypeIndex);
  ASSERT_EQ(merges.size(), 1u);
  ASSERT_EQ(buffers.size(), 1u);
  auto* merge = static_cast<texprocessmergefx*>(merges[0]);
  auto* buffer = static_cast<resourceimagebufferfx*>(buffers[0]);
  // The first frames bring the scene player's images and the one program.
  for (int i = 0; i < 2; ++i) RenderFrame(2.0f, false);
  gpu_finish();
  ASSERT_NE(merge->output.target, nullptr) << "the buffer's colour image was not followed";
  ASSERT_EQ(merge->lastDispatched, 1);
  const uint64_t builds = merge->programBuilds;
  EXPECT_EQ(builds, 1u);
  const ShaderProgram* program = merge->program;

  std::set<const TextureDesc*> images;
  for (int i = 0; i < 6; ++i) {
    RenderFrame(2.0f, false);
    images.insert(buffer->colorRecord->texture);
    EXPECT_EQ(merge->lastDispatched, 1) << "frame " << i;
  }
  gpu_finish();
  EXPECT_GE(images.size(), 2u) << "the scene player's buffer no longer alternates its images";
  EXPECT_EQ(merge->programBuilds, builds) << "the program was rebuilt though its format stayed";
  EXPECT_EQ(merge->program, program);
  EXPECT_EQ(merge->output.target->type, IMAGE_TYPE_RGBA16F);

  for (Project* p : projectList) p->renderer = nullptr;
}

}  // namespace
