// The bundled show's two layers, played the way the player plays them (its project folders, the
// frame processing, the scene player) at a small reference size: the titles layer draws no scene
// and gets no targets; the sample's layer gets its layer set with surfaces of its own and no other
// feature set (it runs no voxel lighting, fog or ray tracer), nor is the voxel lighting's shared
// target made; a layer position that goes out of use or whose layer stops drawing a scene gives
// its images back, so one set serves the show at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_context.h"
#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/sample_core_scene.h"
#include "support/gpu/show_fixture.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 160;
constexpr int kHeight = 90;

class TargetLayersShowTest : public ShowTest {
 protected:
  TargetLayersShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    for (const char* project : {"titles", "sample"}) {
      const fs::path to = projectFolder(project);
      for (const fs::directory_entry& file : fs::directory_iterator(repositoryAssets() / "projects" / project))
        if (file.path().extension() != ".flac") fs::copy(file.path(), to / file.path().filename());
    }
    samplecore::reduce(assets.path);
  }
  // Two frames at `seconds` of the show; the renderers each project drew with.
  void play(float seconds) {
    for (int i = 0; i < 2; ++i) RenderFrame(seconds + float(i) / 60.0f, false);
    gpu_finish();
  }
  static void drainReleases() {
    for (uint32_t i = 0; i <= kFramesInFlight; ++i) gfxAdvanceFrame();
  }
  static std::vector<TextureDesc*> layerTextures(const DeferredRenderer* r) {
    return {r->depth[0],          r->depth[1],
            r->color[0],          r->color[1],
            r->normalAttribute,   r->metalnessRoughnessMaterialTags,
            r->globalShadows,     r->hbao,
            r->finalComposite[0], r->finalComposite[1]};
  }
  // Whether every layer texture of `r` has its image (or, with false, none has).
  static void expectLayerImages(const DeferredRenderer* r, bool present) {
    for (TextureDesc* t : layerTextures(r)) {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->id != 0 && txtTableFind(t->id) != nullptr, present) << t->name;
    }
  }
  // GPU bytes the images of `r`'s layer set hold.
  static VkDeviceSize layerBytes(const DeferredRenderer* r) {
    VkDeviceSize bytes = 0;
    for (TextureDesc* t : layerTextures(r))
      if (TextureGpuRecord* record = t ? txtTableFind(t->id) : nullptr) bytes += record->allocation->size;
    return bytes;
  }
  TestCommandLine commandLine{{"-project", "titles", "-project", "sample", "-record"}};
};

TEST_F(TargetLayersShowTest, OnlyALayerThatDrawsASceneHoldsTargetsAndEachProjectKeepsItsOwn) {
  Project* titles = projectCreate("titles");
  projectList.push_back(titles);
  Project* sample = loadProjectAsThePlayerDoes("sample");

  // 2 s: the titles come in over the sample (positions 0 and 1).
  play(2.0f);
  DeferredRenderer* first = titles->renderer;
  DeferredRenderer* second = sample->renderer;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  EXPECT_FALSE(first->drewScene);
  EXPECT_EQ(first->fbDeep, nullptr);
  for (TextureDesc* t : layerTextures(first)) EXPECT_EQ(t, nullptr) << "the titles never drew a scene";
  EXPECT_TRUE(second->drewScene);
  ASSERT_NE(second->fbDeep, nullptr);
  expectLayerImages(second, true);
  EXPECT_EQ(second->featureTargets, uint32_t(kDeferredSurfaceTargets))
      << "surfaces of its own (it draws the sample's), and no voxel lighting, fog, ray tracer or debug view ran";
  EXPECT_EQ(second->fbVoxelLighting[0], rendererShared.voxelStandInFramebuffer);
  EXPECT_EQ(second->fbVolumetricFog[1], rendererShared.fogStandInFramebuffer);
  EXPECT_EQ(second->fbRaytrace[0], rendererShared.raytraceStandInFramebuffer);
  EXPECT_EQ(second->debugImage[0], nullptr);
  EXPECT_EQ(second->depthHalfRes[0], nullptr);
  ASSERT_NE(rendererShared.voxelLightingTempFramebuffer, nullptr);
  EXPECT_EQ(rendererShared.voxelLightingTempFramebuffer->slots[FB_SLOT_COLOR0].texture, nullptr)
      << "the voxel lighting's shared target waits for a frame that lights with voxels";
  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  EXPECT_EQ(presented->width, uint32_t(kWidth));
  drainReleases();
  const VkDeviceSize oneSet = gfxContext().allocator->bytesInUse();
  const VkDeviceSize setBytes = layerBytes(second);
  ASSERT_GT(setBytes, VkDeviceSize(kWidth * kHeight * 8));
  // Other buffers of the frame may grow a little from frame to frame; a second set may not.
  auto expectOneSet = [&] {
    const VkDeviceSize now = gfxContext().allocator->bytesInUse();
    EXPECT_LT(now, oneSet + setBytes / 2) << "bytes in use " << now << ", with one layer set " << oneSet;
    EXPECT_GT(now + setBytes / 2, oneSet) << "bytes in use " << now << ", with one layer set " << oneSet;
  };

  // 20 s: the titles are gone; the sample keeps its own renderer and its images (and with them
  // its history) although it moved to the first layer: never two sets, nothing made again.
  const std::vector<TextureDesc*> kept = layerTextures(second);
  play(20.0f);
  expectOneSet();
  EXPECT_EQ(titles->renderer, nullptr);
  EXPECT_EQ(sample->renderer, second);
  ASSERT_NE(second->fbDeep, nullptr);
  EXPECT_EQ(layerTextures(second), kept);
  expectLayerImages(second, true);
  EXPECT_EQ(first->fbDeep, nullptr);
  drainReleases();
  expectLayerImages(second, true);
  expectOneSet();

  // 88 s (the outro): the titles are back over the sample with their own renderer, which still
  // draws no scene; the sample's set is the one it kept.
  play(88.0f);
  expectOneSet();
  EXPECT_EQ(titles->renderer, first);
  EXPECT_EQ(sample->renderer, second);
  EXPECT_EQ(first->fbDeep, nullptr);
  ASSERT_NE(second->fbDeep, nullptr);
  EXPECT_EQ(layerTextures(second), kept);
  expectLayerImages(second, true);
  drainReleases();
  expectOneSet();

  for (Project* p : projectList) p->renderer = nullptr;
}

}  // namespace
