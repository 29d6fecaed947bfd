// The bundled sample's core scene (support/gpu/sample_core_scene.h), loaded the way the player
// loads it and rendered frame by frame on lavapipe with validation on: its composite reads only
// the images its passes drew (the G-buffer and the light pass) and presents the same picture as
// the composite that reads every input; every pass of its frame is timed by the GPU profiler under
// the pass's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_context.h"
#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/shaders/shader.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/sample_core_scene.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 192;
constexpr int kHeight = 108;
constexpr int kFrames = 6;

class CompositeShowTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    loadShowCopyOnce(samplecore::assetsCopy(), "sample", kWidth, kHeight);
  }

  // Renders `frames` frames of the show from its second 2 as the player does (each followed by the
  // frame advance that reads the GPU timings back) and returns the presented picture, also written
  // as <name>.png.
  std::vector<float> render(const std::string& name, int frames = kFrames) {
    for (int i = 0; i < frames; ++i) {
      RenderFrame(2.0f + float(i) / 60.0f, false);
      gpu_finish();
      gfxAdvanceFrame();
    }
    const TextureDesc* image = presentColorImage();
    EXPECT_NE(image, nullptr) << "nothing presented";
    if (!image) return {};
    std::vector<float> rgb = readRgb(image);
    EXPECT_TRUE(writeRgbPng(name + ".png", rgb, image->width, image->height));
    return rgb;
  }

  static std::set<std::string> samplersOf(const ShaderProgram* program) {
    std::set<std::string> names;
    if (program && program->compute)
      for (const auto& [name, resource] : program->compute->output.sampled_resources) names.insert(name);
    return names;
  }

  TestCommandLine commandLine{{"-project", "sample", "-record"}};
};

TEST_F(CompositeShowTest, TheCompositeReadsOnlyWhatTheFrameDrewAndPresentsTheSamePicture) {
  const std::vector<float> variant = render("composite_show_variant");
  // The history is the temporal resolve's, done in the composite's dispatch, with the previous
  // depth that tells whether it shows the same surface.
  EXPECT_EQ(samplersOf(compositeLastProgram()),
            (std::set<std::string>{"sAlbedo", "sTextureDepth", "sMetalnessRoughnessMaterialTags", "sShadow",
                                   "sTargetPrevious", "sTextureDepthPrevious"}))
      << "the sample's core has no voxel light, fog, reflections, ray tracing, particles or wireframe overlay";

  compositeReadEveryInput(true);
  const std::vector<float> everything = render("composite_show_every_input");
  compositeReadEveryInput(false);
  EXPECT_EQ(samplersOf(compositeLastProgram()).count("sVolumetricFog"), 1u);

  ASSERT_EQ(variant.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(everything.size(), variant.size());
  float largest = 0, brightest = 0;
  for (size_t i = 0; i < variant.size(); ++i) {
    largest = std::max(largest, std::fabs(variant[i] - everything[i]));
    brightest = std::max(brightest, variant[i]);
  }
  EXPECT_GT(brightest, 0.1f) << "the scene is not in the picture";
  EXPECT_LE(largest, 1.0f / 255.0f) << "the pictures differ";
}

TEST_F(CompositeShowTest, EveryPassOfTheFrameIsTimedUnderItsName) {
  // The sample's frame as the scene player lays it out: the Geometry and Shadowmap instances of
  // each registration alternate, so they share one scope.
  const char* passes[] = {
      "RenderBegin", "Geometry+Shadowmap", "ShadowmapFinalize", "GeometryPartition", "Voxelization",
      "Deferred",    "ComponentPicking",   "VolumetricFog",     "VoxelLighting",     "ScreenSpaceAmbientOcclusion",
      "Background",  "VoxelizationDebug",  "Lighting",          "RenderEnd",         "RenderWireframe",
      "Composite",   "ShadowmapCleanup"};
  // The rows read after the last frame are those of the frame whose slot comes round again
  // (kFramesInFlight - 1 frames earlier): one that redraws the shadow maps.
  render("composite_show_timed", int(kFramesInFlight) + 4);
  const GpuProfiler& profiler = gfxContext().profiler;
  std::string rows;
  for (int i = 0; i < profiler.resultCount; ++i)
    if (profiler.results[i].name) rows += std::string(profiler.results[i].name) + "; ";
  for (const char* pass : passes) EXPECT_NE(GpuProfilerFindRow(profiler, pass), nullptr) << pass << " in " << rows;
  // The composite's own dispatches are timed inside its pass.
  const GpuProfilerResult* composite = GpuProfilerFindRow(profiler, "Composite");
  const GpuProfilerResult* dispatch = GpuProfilerFindRow(profiler, "Deferred Composite");
  ASSERT_NE(composite, nullptr);
  ASSERT_NE(dispatch, nullptr) << rows;
  EXPECT_GT(dispatch->depth, composite->depth);
  EXPECT_LE(dispatch->duration, composite->duration);
}

}  // namespace
