// The bundled sample show played the way scripts/play.sh plays it (same projects and options,
// in a window under xvfb-run, on lavapipe with validation on, from a copy of the assets folder):
// it renders and presents the scene, not one flat colour. (The GPU context here is the
// program's own, with its window; sample_scene_test.cpp checks the scene's meshes.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/log.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/scene/resource_records.h"
#include "fx/scene/fx_scene.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;

// A picture of the scene: not one flat colour, and a lit centre (the cube) brighter than the
// black the window is cleared to. Written to <name>.png beside the test for a person to look at.
void expectShowsTheScene(const TextureDesc* image, const std::string& name) {
  ASSERT_NE(image, nullptr) << name;
  const size_t count = size_t(image->width) * image->height;
  const std::vector<float> rgb = readRgb(image);
  ASSERT_EQ(rgb.size(), count * 3) << name;
  float lo = INFINITY, hi = -INFINITY;
  for (size_t i = 0; i < count; ++i) {
    const float luma = rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2];
    lo = std::min(lo, luma);
    hi = std::max(hi, luma);
  }
  writeRgbPng(name + ".png", rgb, image->width, image->height);
  EXPECT_GT(hi - lo, 0.1f) << name << " is one flat colour";
  const size_t centre = size_t(image->height / 2) * image->width + image->width / 2;
  EXPECT_GT(rgb[3 * centre] + rgb[3 * centre + 1] + rgb[3 * centre + 2], 0.05f) << name << ": the centre is black";
}

TEST(SampleShow, ThePlayCommandShowsTheScene) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  // The show's full scene at the player's 1920 x 1080 takes minutes a frame on lavapipe: its
  // frames here are a sixth of that size.
  referenceSizeOverride[0] = 320, referenceSizeOverride[1] = 180;
  // scripts/play.sh's arguments, with -win (the README's command) and -record (no sound server).
  const ProgramRun run =
      runProgram({"-assets", assets.str(), "-project", "titles", "-project", "sample", "-record", "-win"},
                 assets.path / "app_log.txt", 6, 2.0f);
  referenceSizeOverride[0] = referenceSizeOverride[1] = 0;
  EXPECT_EQ(run.code, 0);
  // Any report of the validation layer fails.
  validation_expect_none_taken();
  // The sample's start names no material it does not have (no lookup fails on the way).
  const std::string log = testpaths::read_file(assets.path / "app_log.txt");
  EXPECT_EQ(log.find("Failed to acquire"), std::string::npos) << log;

  // What the scene player rendered (the sample is the last layer, so its project is current).
  auto* rendered = static_cast<TextureResource*>(get_by_name_type("Scene Output Color", ResourceType_Texture));
  ASSERT_NE(rendered, nullptr);
  expectShowsTheScene(rendered->texture, "sample_scene_output");

  // What the window shows: the image output node's record, the one the main loop presents.
  expectShowsTheScene(presentColorImage(), "sample_presented");
}

}  // namespace
