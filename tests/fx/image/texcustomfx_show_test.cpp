// The custom texture generator and processor in a project, played the way the player plays it:
// the sample project's graph with a generator drawing a gradient from its typed program, a
// processor running its unchanged default program over it (exported), and a "SimpleImage2D" post
// effect on the output node laying the processor's published texture over the picture. Loaded
// from its graph file and rendered through the frame driver at a small reference size on lavapipe
// with validation on. The presented picture is the gradient's red channel in every channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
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
#include "fx/image/texgencustomfx.h"
#include "fx/image/texprocesscustomfx.h"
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

// Red from the column, green from the row, blue from "Param1".
const char* const kGradient =
    "#include <shaders/materials/commons.glsl>\n"
    "struct TexGenCustomParams { vec2 resolution; vec2 resolutionInv; float param1; float param2; float _pad0; "
    "float _pad1; };\n"
    "layout(location = 0) out vec4 outColor;\n"
    "layout(std140, row_major) uniform TexGenCustomParamsBuffer { TexGenCustomParams params; };\n"
    "void main() {\n"
    "  outColor = vec4(gl_FragCoord.xy * params.resolutionInv, params.param1, 1.0);\n"
    "}\n";

class TexCustomShowTest : public ShowTest {
 protected:
  TexCustomShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    nlohmann::json graph = samplecore::repositoryGraph();
    graph["components"].push_back(graphfile::node(
        9, "TextureGeneratorCustom", "Gen", 1,
        {graphfile::scalar("Type", graphfile::kEnum, 1), graphfile::scalar("Width", graphfile::kInt, kWidth),
         graphfile::scalar("Height", graphfile::kInt, kHeight), graphfile::scalar("Param1", graphfile::kFloat, 0.25f),
         graphfile::text("Program", kGradient)}));
    graph["components"].push_back(graphfile::node(
        10, "TexProcessCustom", "Proc", 1, {graphfile::scalar("Export", graphfile::kBool, 1)}, {{"txt color", {901}}}));
    // The processor's texture laid over the whole picture ("Replace").
    graph["components"].push_back(graphfile::node(
        11, "PostSimpleImage2D", "Lay", 1, {graphfile::texture("Color Texture", "texprocesscustomfx/Proc/Color")}));
    samplecore::linkPost(graph, 1101);
    writeSampleProject(graph);
  }
  void TearDown() override {
    gpu_finish();
    ShowTest::TearDown();
  }
  TestCommandLine commandLine{{"-project", "sample", "-record"}};
};

TEST_F(TexCustomShowTest, PresentedPictureIsTheProcessedGradient) {
  loadProjectAsThePlayerDoes("sample");
  std::vector<EngineComponent*> gens = find_engine_components_of_type(texgencustomfx::kTypeIndex);
  std::vector<EngineComponent*> procs = find_engine_components_of_type(texprocesscustomfx::kTypeIndex);
  ASSERT_EQ(gens.size(), 1u);
  ASSERT_EQ(procs.size(), 1u);
  auto* gen = static_cast<texgencustomfx*>(gens[0]);
  auto* proc = static_cast<texprocesscustomfx*>(procs[0]);
  for (int i = 0; i < 4; ++i) RenderFrame(2.0f, false);
  gpu_finish();
  ASSERT_NE(gen->target, nullptr);
  EXPECT_EQ(gen->target->type, IMAGE_TYPE_RGBA16F);
  ASSERT_NE(proc->output.target, nullptr) << "the generator's texture was not followed";
  EXPECT_EQ(proc->output.target->width, uint32_t(kWidth));
  EXPECT_EQ(proc->output.target->height, uint32_t(kHeight));
  EXPECT_EQ(proc->output.target->type, IMAGE_TYPE_RGBA16F);
  EXPECT_EQ(proc->lastDispatched, 1);

  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  ASSERT_EQ(presented->width, uint32_t(kWidth));
  const std::vector<float> generated = readRgb(gen->target), processed = readRgb(proc->output.target),
                           after = readRgb(presented);
  writeRgbPng("texcustom_show_generated.png", generated, kWidth, kHeight);
  writeRgbPng("texcustom_show_presented.png", after, kWidth, kHeight);
  ASSERT_EQ(generated.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(processed.size(), generated.size());
  ASSERT_EQ(after.size(), generated.size());
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = (size_t(y) * kWidth + x) * 3;
      const float red = (float(x) + 0.5f) / float(kWidth);
      const float want[3] = {red, (float(y) + 0.5f) / float(kHeight), 0.25f};
      for (int k = 0; k < 3; ++k) {
        if (std::fabs(generated[at + k] - want[k]) > 2e-3f && ++wrong <= 5)
          ADD_FAILURE() << "generated " << x << "," << y << " channel " << k << ": " << generated[at + k];
        if (std::fabs(processed[at + k] - red) > 2e-3f && ++wrong <= 5)
          ADD_FAILURE() << "processed " << x << "," << y << " channel " << k << ": " << processed[at + k];
        if (std::fabs(after[at + k] - red) > 4e-3f && ++wrong <= 5)
          ADD_FAILURE() << "presented " << x << "," << y << " channel " << k << ": " << after[at + k];
      }
    }
  EXPECT_EQ(wrong, 0);

  for (Project* p : projectList) p->renderer = nullptr;
}

}  // namespace
