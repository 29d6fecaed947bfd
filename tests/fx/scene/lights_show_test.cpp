// The light pass in the frames of the sample's core scene (support/gpu/sample_core_scene.h),
// loaded the way the player loads it (graph file, camera node, image output node): it draws with
// the variant made for the scene's one shadowed spot light and the passes it runs, the frames
// build no variant after the first ones, and the presented picture is the one the general program
// gives, with ambient occlusion off as the core has it and switched on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "fx/scene/lightcomponent.h"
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

  static lightcomponent* spot() {
    for (EngineComponent* c : *currentProject->components)
      if (c->name == "Spot") return dynamic_cast<lightcomponent*>(c);
    return nullptr;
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

// The show's spot made a point light, moving sideways a little every frame: with "shadowcasting"
// on it lights and shadows through its six cube faces, and the picture is the one it gives without
// shadows but where a cube stands between it and the floor. The faces meet without a seam: every
// pixel the unshadowed light reaches is as lit, or in a cube's shadow.
TEST_F(LightsShow, AShadowedPointLightLightsTheSceneAsTheUnshadowedOne) {
  lightcomponent* light = spot();
  ASSERT_NE(light, nullptr);
  const float saved[4] = {light->type.value[0], light->shadowcasting.value[0], light->position.value[0],
                          light->shadowmapResolution.value[0]};
  const auto set = [&](Cvar& cvar, float value) {
    cvar.value[0] = value;
    light->VariableChanged(&cvar);
  };
  set(light->type, 0.0f);                 // "Point (No Shadows)", which still takes the shadow flag
  set(light->shadowmapResolution, 0.0f);  // 512 a face
  // kFrames frames, the light stepping 0.05 to the side every frame from where the show has it.
  const auto moving = [&](const std::string& name) {
    for (int i = 0; i < kFrames; ++i) {
      set(light->position, saved[2] + 0.05f * float(i));
      processProjectsFrame(3.0f + float(i) / 60.0f);
      gpu_finish();
    }
    TextureDesc* image = presentColorImage();
    EXPECT_NE(image, nullptr) << "nothing to present";
    if (!image) return std::vector<float>();
    const std::vector<float> rgb = readRgb(image);
    EXPECT_TRUE(writeRgbPng(name + ".png", rgb, image->width, image->height));
    return rgb;
  };
  set(light->shadowcasting, 0.0f);
  moving("point_light_warm_up");
  const std::vector<float> plain = moving("point_light_without_shadows");
  set(light->shadowcasting, 1.0f);
  moving("point_light_warm_up_shadowed");
  const std::vector<float> shadowed = moving("point_light_with_shadows");

  ASSERT_EQ(plain.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(shadowed.size(), plain.size());
  int lit = 0, asLit = 0, inShadow = 0;
  double sumPlain = 0, sumShadowed = 0;
  for (size_t i = 0; i < plain.size(); i += 3) {
    const float a = 0.2126f * plain[i] + 0.7152f * plain[i + 1] + 0.0722f * plain[i + 2];
    const float b = 0.2126f * shadowed[i] + 0.7152f * shadowed[i + 1] + 0.0722f * shadowed[i + 2];
    sumPlain += a;
    sumShadowed += b;
    if (a < 0.1f) continue;
    ++lit;
    asLit += b >= 0.85f * a && b <= 1.15f * a;
    inShadow += b < 0.6f * a;
  }
  std::printf("lit pixels %d: %d as lit, %d in a shadow; mean luminance %.3f without shadows, %.3f with\n", lit, asLit,
              inShadow, sumPlain / double(plain.size() / 3), sumShadowed / double(plain.size() / 3));
  ASSERT_GT(lit, kWidth * kHeight / 10) << "the point light lights little of the picture";
  EXPECT_GE(asLit + inShadow, lit * 95 / 100) << "lit pixels neither as lit nor shadowed";
  EXPECT_GE(asLit, lit * 3 / 4) << "the shadowed light lights less";
  EXPECT_GT(inShadow, 0) << "the faces cast no shadow";
  EXPECT_GT(sumShadowed, 0.75 * sumPlain);

  // The light pass lists the six faces, each a shadowed spot that lights its face's directions.
  EXPECT_EQ(lightList.size(), 6u);
  for (size_t i = 0; i < 6 && i < lightList.size(); ++i)
    EXPECT_EQ(lightRecords[i].flags & (GPU_LIGHT_SPOT | GPU_LIGHT_SHADOW | GPU_LIGHT_CUBE_FACE),
              uint32_t(GPU_LIGHT_SPOT | GPU_LIGHT_SHADOW | GPU_LIGHT_CUBE_FACE))
        << "face " << i;

  set(light->shadowcasting, saved[1]);
  set(light->shadowmapResolution, saved[3]);
  set(light->type, saved[0]);
  set(light->position, saved[2]);
}

}  // namespace
