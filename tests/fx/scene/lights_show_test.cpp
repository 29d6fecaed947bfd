// The light pass in the frames of the sample's core scene (support/gpu/sample_core_scene.h),
// loaded the way the player loads it (graph file, camera node, image output node): it draws with
// the variant made for the scene's one shadowed spot light and the passes it runs, the frames
// build no variant after the first ones, and the presented picture is the one the general program
// gives, with ambient occlusion off as the core has it and switched on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/lights.h"
#include "engine/renderer/light_list.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/sample_core_scene.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 192;
constexpr int kHeight = 108;
constexpr int kFrames = 8;

class LightsShow : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    loadShowCopyOnce(samplecore::assetsCopy(), "sample", kWidth, kHeight);
  }
  void TearDown() override {
    deferredLightsSpecialise = true;
    GpuTest::TearDown();
  }

  static sceneplayerfx* player() {
    for (EngineComponent* c : *currentProject->components)
      if (c->name == "Sceneplayer") return static_cast<sceneplayerfx*>(c);
    return nullptr;
  }

  // The presented picture after kFrames frames from 3 s on (written as <name>.png).
  std::vector<float> render(const std::string& name) {
    for (int i = 0; i < kFrames; ++i) {
      processProjectsFrame(3.0f + float(i) / 60.0f);
      gpu_finish();
    }
    TextureDesc* image = presentColorImage();
    EXPECT_NE(image, nullptr) << "nothing to present";
    if (!image) return {};
    const std::vector<float> rgb = readRgb(image);
    EXPECT_TRUE(writeRgbPng(name + ".png", rgb, image->width, image->height));
    return rgb;
  }

  static bool defined(const char* name) {
    const ShaderProgram* p = deferredLightsLastProgram();
    return p && p->defines.count(name) != 0;
  }
};

TEST_F(LightsShow, TheShowsFramesDrawWithTheirVariantAndThePictureOfTheGeneralProgram) {
  sceneplayerfx* scene = player();
  ASSERT_NE(scene, nullptr);
  struct Case {
    const char* name;
    float ssao;
    bool occlusionRead;
  };
  for (const Case& c : {Case{"as the show has it", 0.0f, false}, Case{"ambient occlusion on", 1.0f, true}}) {
    SCOPED_TRACE(c.name);
    scene->ssaoEnabled.value[0] = c.ssao;
    // The occlusion at full size: on a reduced grid the variant reads it through the depth-aware
    // upsample, which the general program does not have (it samples the grid bilinearly).
    scene->ssaoResolutionDivisor.value[0] = 1.0f;
    deferredLightsSpecialise = false;
    const std::vector<float> general = render(std::string("lights_general_ssao") + (c.ssao > 0 ? "_on" : "_off"));
    deferredLightsSpecialise = true;
    render("warm-up");  // the variant's first frames
    const size_t built = programLibraryCount();
    const std::vector<float> variant = render(std::string("lights_variant_ssao") + (c.ssao > 0 ? "_on" : "_off"));
    EXPECT_EQ(programLibraryCount(), built) << "a variant built after the first frames";

    // The show's one spot light casts its shadow through the first shadow map; nothing else ran.
    ASSERT_EQ(lightList.size(), 1u);
    const ShaderProgram* program = deferredLightsLastProgram();
    ASSERT_NE(program, nullptr);
    const uint32_t flags = lightRecords[0].flags & (GPU_LIGHT_SPOT | GPU_LIGHT_LOCAL | GPU_LIGHT_SHADOW);
    const auto set = program->defines.find("LIGHT_SET");
    ASSERT_NE(set, program->defines.end());
    EXPECT_EQ(set->second, "LIGHT_ENTRY(0, " + std::to_string(flags) + "u, 0, -1, -1, -1, -1)");
    EXPECT_EQ(flags, uint32_t(GPU_LIGHT_SPOT | GPU_LIGHT_LOCAL | GPU_LIGHT_SHADOW));
    EXPECT_EQ(defined("NO_SCREEN_SPACE_OCCLUSION"), !c.occlusionRead);
    EXPECT_TRUE(defined("NO_VOXEL_OCCLUSION"));
    EXPECT_TRUE(defined("NO_RAYTRACE"));
    EXPECT_TRUE(defined("NO_ENVIRONMENT"));
    EXPECT_FALSE(defined("AREA_LIGHTS"));

    ASSERT_EQ(general.size(), variant.size());
    ASSERT_EQ(general.size(), size_t(kWidth) * kHeight * 3);
    int differ = 0;
    float brightest = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < general.size(); ++i) {
      // Two renders of the same frames differ by up to about 1/255 where ambient occlusion is on:
      // the temporal filters still remember the frames before them.
      if (std::fabs(general[i] - variant[i]) > 2.0f / 255.0f) ++differ;
      worst = std::max(worst, std::fabs(general[i] - variant[i]));
      brightest = std::max(brightest, general[i]);
    }
    EXPECT_EQ(differ, 0) << "largest difference " << worst * 255.0f << " / 255";
    EXPECT_GT(brightest, 0.2f) << "the scene is lit";
  }
  scene->ssaoEnabled.value[0] = 0.0f;
  scene->ssaoResolutionDivisor.value[0] = 2.0f;
}

}  // namespace
