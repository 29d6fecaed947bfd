// The renderer's target sets on the GPU: a renderer made without targets gets its layer set on
// request, each feature set (voxel lighting, fog, ray trace, debug views) when its pass first
// runs and not before, and gives every image back when released; the descriptions of the layer
// set stay and get new images when the layer draws again. A layer set without the surface set
// shows the shared cleared surface images.
//
// Sections: the fixture and read-backs; sets made on first run; stand-ins; release and reuse.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/core/half.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/renderer_shared.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/draw_fixture.h"

namespace {
constexpr uint32_t kW = 48, kH = 28;

// The first texel of a colour target: half-float channels as floats, 8-bit ones as integers.
std::vector<float> firstTexel(const TextureDesc* t) {
  const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
  const uint32_t format = txtTableGet(t->id).format;
  std::vector<float> out;
  if (format == VK_FORMAT_R16G16B16A16_SFLOAT || format == VK_FORMAT_R16G16_SFLOAT) {
    const size_t channels = format == VK_FORMAT_R16G16_SFLOAT ? 2 : 4;
    for (size_t c = 0; c < channels && 2 * c + 1 < bytes.size(); ++c) {
      uint16_t h;
      std::memcpy(&h, &bytes[2 * c], 2);
      out.push_back(HalfToFloat(h));
    }
  } else if (format == VK_FORMAT_R8G8B8A8_UNORM || format == VK_FORMAT_R8G8B8A8_UINT) {
    for (size_t c = 0; c < 4 && c < bytes.size(); ++c) out.push_back(float(bytes[c]));
  } else {
    ADD_FAILURE() << t->name << ": format " << format << " not decoded here";
  }
  return out;
}

bool inTable(uint32_t id) { return id && txtTableFind(id) != nullptr; }

class TargetSetsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    savedWidth = referenceWidth, savedHeight = referenceHeight;
    referenceWidth = int(kW), referenceHeight = int(kH);
    savedFramebuffer = currentFramebuffer;
    deferredCreateGlobalTargets();
  }
  void TearDown() override {
    gpu_finish();
    viewportImageBuffer = 0;
    deferredDestroyRenderer(renderer);
    current.restore();
    currentFramebuffer = savedFramebuffer;
    referenceWidth = savedWidth, referenceHeight = savedHeight;
    DrawTest::TearDown();
  }
  // Every frame slot passes once, so what the release ring holds is destroyed.
  static void drainReleases() {
    gpu_finish();
    for (uint32_t i = 0; i <= kFramesInFlight; ++i) gfxAdvanceFrame();
  }
  static VkDeviceSize bytesInUse() { return gfxContext().allocator->bytesInUse(); }

  DeferredRenderer* renderer = nullptr;
  ScopedCurrentRenderer current;
  GFXAPI::Framebuffer* savedFramebuffer = nullptr;
  int savedWidth = 0, savedHeight = 0;
};

// The textures of a feature set, as its framebuffers (or the renderer) hold them.
std::vector<TextureDesc*> featureTextures(const DeferredRenderer* r, uint32_t set) {
  std::vector<TextureDesc*> out;
  auto slots = [&](GFXAPI::Framebuffer* const* pair) {
    for (int i = 0; i < 2; ++i)
      if (pair[i])
        for (const GFXAPI::FramebufferSlot& s : pair[i]->slots)
          if (s.texture) out.push_back(s.texture);
  };
  if (set == kDeferredVoxelTargets) slots(r->fbVoxelLighting);
  if (set == kDeferredFogTargets) slots(r->fbVolumetricFog);
  if (set == kDeferredRaytraceTargets) {
    slots(r->fbRaytrace);
    out.push_back(r->depthHalfRes[0]);
    out.push_back(r->depthHalfRes[1]);
  }
  if (set == kDeferredDebugTargets) out = {r->debugImage[0], r->debugImage[1]};
  return out;
}

TEST_F(TargetSetsTest, EachFeatureSetIsMadeWhenItsPassFirstRunsAndNotBefore) {
  renderer = deferredCreateRenderer();
  current.set(renderer);
  EXPECT_EQ(renderer->fbDeep, nullptr);
  const VkDeviceSize bare = bytesInUse();
  deferredMakeTargets(renderer, kDeferredLayerTargets);
  deferredStartFrameTargets();
  ASSERT_NE(renderer->fbDeep, nullptr);
  EXPECT_GT(bytesInUse(), bare);
  EXPECT_EQ(renderer->featureTargets, 0u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(renderer->fbVoxelLighting[i], rendererShared.voxelStandInFramebuffer);
    EXPECT_EQ(renderer->fbVolumetricFog[i], rendererShared.fogStandInFramebuffer);
    EXPECT_EQ(renderer->fbRaytrace[i], rendererShared.raytraceStandInFramebuffer);
    EXPECT_EQ(renderer->depthHalfRes[i], nullptr);
    EXPECT_EQ(renderer->debugImage[i], nullptr);
  }

  struct Case {
    uint32_t set;
    const char* name;
    std::function<void()> run;          // the feature's pass, as the frame runs it
    std::vector<std::string> names;     // its targets
    std::vector<float> currentCleared;  // what colour 0 (current element) reads after the run
  };
  const int cur = renderer->pingPong;
  const std::vector<Case> cases = {
      {kDeferredVoxelTargets,
       "voxel lighting",
       [] { RenderVoxelizationLighting(nullptr, nullptr); },
       {"VXLighting0", "VXOcclusion0", "VXLighting1", "VXOcclusion1"},
       {0, 0, 0, 0}},
      {kDeferredFogTargets,
       "volumetric fog",
       [] { RenderVolumetricFog(nullptr, nullptr); },
       {"VolumetricFog0", "VolumetricFog1"},
       {1, 1, 1, 1}},  // fog off: the off value
      {kDeferredRaytraceTargets,
       "ray trace",
       [&] { deferredMakeTargets(renderer, kDeferredRaytraceTargets); },
       {"Raytrace0", "RaytraceHitInfo0", "Raytrace1", "RaytraceHitInfo1", "txtDeferredDepthHalfRes0",
        "txtDeferredDepthHalfRes1"},
       {0, 0, 0, 1}},
      {kDeferredDebugTargets,
       "debug views",
       [] {
         viewportImageBuffer = 15;
         deferredStartFrameTargets();
       },
       {"Debug0", "Debug1"},
       {0, 0, 0, 0}},
  };
  uint32_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renderer->featureTargets, made) << "no other pass made it";
    const VkDeviceSize before = bytesInUse();
    c.run();
    gpu_finish();
    made |= c.set;
    EXPECT_EQ(renderer->featureTargets, made);
    EXPECT_GT(bytesInUse(), before);
    const std::vector<TextureDesc*> textures = featureTextures(renderer, c.set);
    std::vector<std::string> names;
    for (TextureDesc* t : textures) {
      ASSERT_NE(t, nullptr);
      names.push_back(t->name);
      EXPECT_TRUE(inTable(t->id)) << t->name;
      // The fog and voxel pairs have the size their passes run at: 1 x 1 while off (the cleared
      // value is read as a constant).
      const bool half = t->name.find("HalfRes") != std::string::npos;
      const bool unit = c.set == kDeferredFogTargets || c.set == kDeferredVoxelTargets;
      EXPECT_EQ(t->width, unit ? 1u : half ? kW / 2 : kW) << t->name;
      EXPECT_EQ(t->height, unit ? 1u : half ? kH / 2 : kH) << t->name;
    }
    EXPECT_EQ(names, c.names);
    TextureDesc* current =
        c.set == kDeferredDebugTargets   ? renderer->debugImage[cur]
        : c.set == kDeferredVoxelTargets ? renderer->fbVoxelLighting[cur]->slots[FB_SLOT_COLOR0].texture
        : c.set == kDeferredFogTargets   ? renderer->fbVolumetricFog[cur]->slots[FB_SLOT_COLOR0].texture
                                         : renderer->fbRaytrace[cur]->slots[FB_SLOT_COLOR0].texture;
    EXPECT_EQ(firstTexel(current), c.currentCleared);
    // A second run makes nothing new.
    const VkDeviceSize after = bytesInUse();
    c.run();
    EXPECT_EQ(bytesInUse(), after);
    EXPECT_EQ(featureTextures(renderer, c.set), textures);
  }
  // Voxel lighting that lit nothing (no partition) made no room for lighting.
  ASSERT_NE(rendererShared.voxelLightingTempFramebuffer, nullptr);
  EXPECT_EQ(rendererShared.voxelLightingTempFramebuffer->slots[FB_SLOT_COLOR0].texture, nullptr);
}

TEST_F(TargetSetsTest, StandInsReadTheClearedValuesOfTheTargetsTheyStandFor) {
  renderer = deferredCreateRenderer();
  deferredMakeTargets(renderer, kDeferredLayerTargets);
  gpu_finish();
  struct Case {
    GFXAPI::Framebuffer* fb;
    int slot;
    std::vector<float> value;
  };
  const Case cases[] = {
      {rendererShared.voxelStandInFramebuffer, FB_SLOT_COLOR0, {0, 0, 0, 0}},
      {rendererShared.voxelStandInFramebuffer, FB_SLOT_COLOR1, {0, 0}},
      {rendererShared.fogStandInFramebuffer, FB_SLOT_COLOR0, {0, 0, 0, 0}},
      {rendererShared.raytraceStandInFramebuffer, FB_SLOT_COLOR0, {0, 0, 0, 1}},
      {rendererShared.raytraceStandInFramebuffer, FB_SLOT_COLOR1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.fb, nullptr);
    TextureDesc* t = c.fb->slots[c.slot].texture;
    ASSERT_NE(t, nullptr);
    SCOPED_TRACE(t->name);
    EXPECT_EQ(t->width, 1u);
    EXPECT_EQ(t->height, 1u);
    EXPECT_EQ(firstTexel(t), c.value);
  }
}

TEST_F(TargetSetsTest, ReleaseGivesEveryImageBackAndTheLayerSetComesBackInTheSameDescriptions) {
  // The shared stand-ins come with the first layer set made in the process and stay.
  deferredDestroyRenderer(deferredCreateTargets());
  drainReleases();
  const VkDeviceSize bare = bytesInUse();
  renderer = deferredCreateRenderer();
  current.set(renderer);
  deferredMakeTargets(renderer, kDeferredAllTargets);
  deferredStartFrameTargets();  // binds the particle framebuffer's depth to this renderer's
  gpu_finish();
  ASSERT_EQ(renderer->featureTargets, uint32_t(kDeferredAllTargets & ~kDeferredLayerTargets));
  std::vector<TextureDesc*> layer = {renderer->depth[0],          renderer->depth[1],
                                     renderer->color[0],          renderer->color[1],
                                     renderer->normalAttribute,   renderer->metalnessRoughnessMaterialTags,
                                     renderer->globalShadows,     renderer->hbao,
                                     renderer->finalComposite[0], renderer->finalComposite[1]};
  std::vector<uint32_t> ids;
  for (TextureDesc* t : layer) ids.push_back(t->id);
  for (uint32_t set : {kDeferredVoxelTargets, kDeferredFogTargets, kDeferredRaytraceTargets, kDeferredDebugTargets})
    for (TextureDesc* t : featureTextures(renderer, set)) ids.push_back(t->id);
  ASSERT_EQ(ids.size(), 10u + 4u + 2u + 6u + 2u);
  for (uint32_t id : ids) EXPECT_TRUE(inTable(id));
  EXPECT_GT(bytesInUse(), bare);
  EXPECT_EQ(rendererShared.particlesFramebuffer->slots[FB_SLOT_DEPTH].texture, renderer->currentDepth());

  deferredReleaseTargets(renderer);
  deferredEndFrameTargets();  // nobody took the layer images in this frame
  drainReleases();
  for (uint32_t id : ids) EXPECT_FALSE(inTable(id)) << "texture " << id;
  EXPECT_EQ(bytesInUse(), bare);
  EXPECT_EQ(renderer->fbDeep, nullptr);
  EXPECT_EQ(renderer->featureTargets, 0u);
  EXPECT_EQ(rendererShared.particlesFramebuffer->slots[FB_SLOT_DEPTH].texture, nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(renderer->fbVoxelLighting[i], nullptr);
    EXPECT_EQ(renderer->fbRaytrace[i], nullptr);
    EXPECT_EQ(renderer->debugImage[i], nullptr);
    EXPECT_EQ(renderer->depthHalfRes[i], nullptr);
  }
  // Whoever was shown a layer target still holds a description: it has no image now.
  EXPECT_EQ(renderer->finalComposite[0], layer[8]);
  for (TextureDesc* t : layer) EXPECT_EQ(t->id, 0u) << t->name;

  // Drawing again: the same descriptions get new images, cleared; the features wait again.
  deferredMakeTargets(renderer, kDeferredLayerTargets);
  deferredStartFrameTargets();
  gpu_finish();
  const std::vector<TextureDesc*> again = {renderer->depth[0],          renderer->depth[1],
                                           renderer->color[0],          renderer->color[1],
                                           renderer->normalAttribute,   renderer->metalnessRoughnessMaterialTags,
                                           renderer->globalShadows,     renderer->hbao,
                                           renderer->finalComposite[0], renderer->finalComposite[1]};
  EXPECT_EQ(again, layer);
  for (TextureDesc* t : layer) {
    EXPECT_TRUE(inTable(t->id)) << t->name;
    EXPECT_EQ(t->width, kW);
  }
  EXPECT_EQ(renderer->metalnessRoughnessMaterialTags->hint, 7);
  EXPECT_EQ(firstTexel(renderer->finalComposite[0]), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(renderer->fbRaytrace[0], rendererShared.raytraceStandInFramebuffer);
  EXPECT_EQ(renderer->featureTargets, 0u);
}

// The shared wireframe, reflection and particle targets hold their cleared value until a pass
// draws into them (the composite reads a constant then): 1 x 1 until then; the wireframe and
// particle passes give them the reference size, cleared, before they draw.
TEST_F(TargetSetsTest, SharedTargetsGetTheReferenceSizeOnlyWhenDrawnInto) {
  const TextureDesc* ssr = rendererShared.ssrDestFramebuffer->slots[FB_SLOT_COLOR0].texture;
  ASSERT_NE(ssr, nullptr);
  EXPECT_EQ(ssr->width, 1u);
  EXPECT_EQ(ssr->height, 1u);
  struct Case {
    const char* name;
    GFXAPI::Framebuffer* fb;
    void (*size)();
    std::vector<float> cleared;
  };
  const Case cases[] = {
      {"wireframe", rendererShared.wireframeFramebuffer, deferredSizeWireframeTargets, {0, 0, 0, 0}},
      {"particles", rendererShared.particlesFramebuffer, deferredSizeParticlesTarget, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.size();
    gpu_finish();
    const TextureDesc* made = c.fb->slots[FB_SLOT_COLOR0].texture;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->width, kW);
    EXPECT_EQ(made->height, kH);
    EXPECT_TRUE(inTable(made->id));
    EXPECT_EQ(firstTexel(made), c.cleared);
    if (c.fb == rendererShared.wireframeFramebuffer) {
      ASSERT_NE(c.fb->slots[FB_SLOT_DEPTH].texture, nullptr);
      EXPECT_EQ(c.fb->slots[FB_SLOT_DEPTH].texture->width, kW);
    }
    // Once at the reference size, they stay.
    c.size();
    EXPECT_EQ(c.fb->slots[FB_SLOT_COLOR0].texture, made);
  }
}

// No pass reads the previous frame's albedo: the colour pair is one image, through a release and
// a remake, and the renderer goes without freeing its description twice.
TEST_F(TargetSetsTest, TheAlbedoPairIsOneImage) {
  renderer = deferredCreateRenderer();
  current.set(renderer);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "made again after a release" : "first made");
    deferredMakeTargets(renderer, kDeferredLayerTargets);
    deferredStartFrameTargets();
    gpu_finish();
    ASSERT_NE(renderer->color[0], nullptr);
    EXPECT_EQ(renderer->color[1], renderer->color[0]);
    EXPECT_TRUE(inTable(renderer->color[0]->id));
    EXPECT_EQ(firstTexel(renderer->color[0]), (std::vector<float>{0, 0, 0, 1}));
    deferredReleaseTargets(renderer);
    deferredEndFrameTargets();
    drainReleases();
  }
}

TEST_F(TargetSetsTest, ALayerSetMadeInTheFrameAnotherWasReleasedTakesItsImages) {
  renderer = deferredCreateRenderer();
  deferredMakeTargets(renderer, kDeferredLayerTargets);
  gpu_finish();
  std::vector<uint32_t> given;
  for (TextureDesc* t : {renderer->depth[0], renderer->color[1], renderer->normalAttribute, renderer->hbao})
    given.push_back(t->id);
  const VkDeviceSize held = bytesInUse();

  // The layer moves: its old position lets go, the new one makes its set in the same frame.
  DeferredRenderer* other = deferredCreateRenderer();
  deferredReleaseTargets(renderer);
  deferredMakeTargets(other, kDeferredLayerTargets);
  deferredEndFrameTargets();
  gpu_finish();
  EXPECT_EQ(bytesInUse(), held) << "no second set, not even for the frames the release ring waits";
  std::vector<uint32_t> taken;
  for (TextureDesc* t : {other->depth[0], other->color[1], other->normalAttribute, other->hbao}) taken.push_back(t->id);
  for (uint32_t id : taken) EXPECT_NE(std::find(given.begin(), given.end(), id), given.end()) << id;
  EXPECT_EQ(renderer->depth[0]->id, 0u);
  EXPECT_EQ(other->depth[0]->name, "txtDeferredDepth0");
  EXPECT_EQ(other->metalnessRoughnessMaterialTags->hint, 7);
  // Taken images are cleared as new ones are.
  EXPECT_EQ(firstTexel(other->color[1]), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(firstTexel(other->finalComposite[0]), (std::vector<float>{0, 0, 0, 0}));
  deferredDestroyRenderer(other);
}

// A layer set made without the surface set shows the shared cleared surface images (depth pair,
// albedo, normals, material tags), which keep their cleared values through the renderer's frames;
// the surface set gives it its own, cleared. A layer made at another size while a renderer still
// shows the shared images at the old one gets its own; the shared images wait to the frame's end
// once no renderer shows them (a layer that moves takes them again), then go.
TEST_F(TargetSetsTest, ALayerSetWithoutTheSurfaceSetShowsTheSharedClearedSurfaceImages) {
  const RendererShared::ClearedSurface& shared = rendererShared.clearedSurface;
  renderer = deferredCreateRenderer();
  DeferredRenderer* other = deferredCreateRenderer();
  deferredMakeTargets(renderer, kDeferredLayerTargets);
  deferredMakeTargets(other, kDeferredLayerTargets);
  ASSERT_NE(shared.depth, nullptr);
  EXPECT_EQ(shared.users, 2);
  for (DeferredRenderer* r : {renderer, other}) {
    EXPECT_FALSE(deferredOwnsSurfaces(r));
    EXPECT_EQ(r->depth[0]->id, shared.depth->id);
    EXPECT_EQ(r->depth[1]->id, shared.depth->id);
    EXPECT_EQ(r->color[0]->id, shared.albedo->id);
    EXPECT_EQ(r->normalAttribute->id, shared.normal->id);
    EXPECT_EQ(r->metalnessRoughnessMaterialTags->id, shared.tags->id);
    EXPECT_EQ(r->depth[0]->width, kW);
  }
  const auto expectCleared = [](const DeferredRenderer* r) {
    EXPECT_EQ(firstTexel(r->color[0]), (std::vector<float>{0, 0, 0, 1}));
    const std::vector<uint8_t> normal = gpu_read_texture(r->normalAttribute->id);
    const std::vector<uint8_t> tags = gpu_read_texture(r->metalnessRoughnessMaterialTags->id);
    ASSERT_GE(normal.size(), 4u);
    ASSERT_GE(tags.size(), 8u);
    uint32_t first = 0;
    std::memcpy(&first, normal.data(), 4);
    EXPECT_EQ(first, 0x80000000u);
    EXPECT_TRUE(std::all_of(tags.begin(), tags.begin() + 8, [](uint8_t b) { return b == 0; }));
  };
  // The renderer's frames (the history flips, its targets bound and cleared) leave them cleared.
  current.set(renderer);
  for (int frame = 0; frame < 2; ++frame) {
    renderer->pingPong = 1 - renderer->pingPong;
    deferredStartFrameTargets();
  }
  gpu_finish();
  expectCleared(renderer);
  const VkDeviceSize showing = bytesInUse();

  // The surface set: images of its own, cleared; the other renderer still shows the shared ones.
  deferredMakeTargets(renderer, kDeferredSurfaceTargets);
  deferredStartFrameTargets();
  gpu_finish();
  EXPECT_TRUE(deferredOwnsSurfaces(renderer));
  EXPECT_GT(bytesInUse(), showing);
  EXPECT_EQ(shared.users, 1);
  for (TextureDesc* t : {renderer->depth[0], renderer->depth[1], renderer->color[0], renderer->normalAttribute,
                         renderer->metalnessRoughnessMaterialTags}) {
    EXPECT_TRUE(inTable(t->id)) << t->name;
    for (const TextureDesc* s : {shared.depth, shared.albedo, shared.normal, shared.tags})
      EXPECT_NE(t->id, s->id) << t->name;
  }
  EXPECT_NE(renderer->depth[0]->id, renderer->depth[1]->id);
  expectCleared(renderer);
  EXPECT_EQ(other->depth[0]->id, shared.depth->id);

  // Another size while `other` shows the shared images at the old one.
  referenceWidth = int(kW) * 2;
  DeferredRenderer* resized = deferredCreateRenderer();
  deferredMakeTargets(resized, kDeferredLayerTargets);
  EXPECT_TRUE(deferredOwnsSurfaces(resized));
  EXPECT_EQ(resized->depth[0]->width, 2 * kW);
  EXPECT_EQ(shared.depth->width, kW);
  EXPECT_EQ(other->depth[0]->id, shared.depth->id);
  deferredDestroyRenderer(resized);
  referenceWidth = int(kW);

  // The last to show them lets go.
  const uint32_t depth = shared.depth->id;
  deferredReleaseTargets(other);
  EXPECT_EQ(shared.users, 0);
  EXPECT_TRUE(inTable(depth));
  deferredMakeTargets(other, kDeferredLayerTargets);
  EXPECT_EQ(other->depth[0]->id, depth) << "taken again in the same frame";
  deferredReleaseTargets(other);
  deferredEndFrameTargets();
  drainReleases();
  EXPECT_EQ(shared.depth, nullptr);
  EXPECT_FALSE(inTable(depth));
  deferredDestroyRenderer(other);
}

TEST_F(TargetSetsTest, AFeatureAloneMakesNothingForARendererWithoutItsLayer) {
  renderer = deferredCreateRenderer();
  current.set(renderer);
  const VkDeviceSize before = bytesInUse();
  RenderVolumetricFog(nullptr, nullptr);
  RenderVoxelizationLighting(nullptr, nullptr);
  deferredMakeTargets(renderer, kDeferredRaytraceTargets | kDeferredDebugTargets);
  EXPECT_EQ(renderer->fbDeep, nullptr);
  EXPECT_EQ(renderer->featureTargets, 0u);
  EXPECT_EQ(bytesInUse(), before);
}

}  // namespace
