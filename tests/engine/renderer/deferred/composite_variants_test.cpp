// The composite's program variants by their pixels. An input that nothing drew into holds the
// value its target was last cleared to; the variant that reads that value as a constant must
// composite the same picture as the program that samples every input, and must not sample it.
// Each input is cleared by the engine's own path where the renderer has one (the frame start for
// the ray-trace and particle targets, the voxel-lighting and fog steps' off branches, the
// composite's own reflection clear), with settings under which every input shows in the picture.
//
// Sections: the fixture and its frame; cleared inputs read as constants; targets as made; the variant cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/cmdline.h"
#include "engine/core/half.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/shaders/shader.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_release.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kSize = 16;

// The four images every variant reads: the G-buffer's albedo, depth and material, and the light
// pass (whose alpha tells the surfaces; the normals only for the editor's view of them).
const std::set<std::string> kAlwaysRead = {"sAlbedo", "sTextureDepth", "sMetalnessRoughnessMaterialTags", "sShadow"};

struct Case {
  const char* name;
  uint32_t inputs;                    // CompositeInput bits the case clears
  std::vector<const char*> samplers;  // the images of those inputs
  int debugView;                      // the editor's view of the input (0: none)
};

const Case kCases[] = {
    {"voxel lighting", kCompositeVoxelLighting, {"sVoxelLighting", "sVoxelOcclusion"}, 5},
    {"reflections", kCompositeReflections, {"sSSR"}, 0},
    {"ray trace", kCompositeRaytrace, {"sRaytrace"}, 10},
    {"volumetric fog as made", kCompositeVolumetricFog, {"sVolumetricFog"}, 12},
    {"volumetric fog off", kCompositeVolumetricFogOff, {"sVolumetricFog"}, 12},
    {"particles", kCompositeParticles, {"sParticles"}, 13},
    {"wireframe", kCompositeWireframe, {"sWireframeColor", "sWireframeDepth"}, 0},
    {"all of them",
     kCompositeAllInputs & ~kCompositeVolumetricFogOff,
     {"sVoxelLighting", "sVoxelOcclusion", "sSSR", "sRaytrace", "sVolumetricFog", "sParticles", "sWireframeColor",
      "sWireframeDepth"},
     0},
};

class CompositeVariantsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    ASSERT_TRUE(fs::exists(source / "deferred/composite.fsh")) << source;
    fs::copy(source, assets.path / "shaders", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    referenceWidth = (int)kSize;
    referenceHeight = (int)kSize;
    deferredCreateGlobalTargets();
    deferredCreateSharedRecords();
    renderer = deferredCreateTargets();
    current.set(renderer);
    camera.fov = 90.0f;
    camera.nearPlane = 1.0f;
    camera.farPlane = 100.0f;
    deferredSetCamera(&camera);
    settings.newFrameBlendFactor = 1.0f;
    settings.vxIlluminationStrength = 0.75f;
    settings.vxOcclusionStrength = 0.5f;
    settings.ssrStrength = 0.5f;
    settings.rtStrength = 0.6f;
    settings.volumetricFogStrength = 0.4f;
    settings.volumetricFogIntensity = 0.3f;
    savedHooks = compositeHooksInstall({[] { return currentProject; }});
  }
  void TearDown() override {
    static char arg0[] = "test";
    static char* argv[] = {arg0};
    cmdlineSet(1, argv);
    viewportImageBuffer = 0;
    screenSpaceReflectionsEnabled = false;
    compositeHooksInstall(savedHooks);
    currentProject = savedProject;
    delete shown.components;
    delete shown.resources;
    current.restore();
    currentFramebuffer = nullptr;
    releaseDeferredRenderer(renderer);
    DrawTest::TearDown();
  }

  TextureDesc* slot(GFXAPI::Framebuffer* fb, int s) { return fb ? fb->slots[s].texture : nullptr; }
  // Draws a colour into `t` (for what the renderer knows of it, as a pass would).
  void fill(TextureDesc* t, float r, float g, float b, float a) {
    ASSERT_NE(t, nullptr);
    const float c[4] = {r, g, b, a};
    txtClearColor(t->id, c);
    targetContentsDrawn(t);
  }

  // The frame start, then a G-buffer of one transparent surface that asks for reflections and
  // its light; the frame start clears the ray-trace and particle targets. The frame's material
  // table holds a transparent material, as it does whenever a surface carries that flag.
  void frameStart() {
    deferredClearTargets();
    SurfaceMaterial transparent;
    transparent.transparency = 0.5f;
    materialTableBeginFrame();
    materialTableAppend(transparent);
    const int cur = renderer->pingPong;
    fill(renderer->color[cur], 0.8f, 0.6f, 0.4f, 1.0f);
    txtClearDepth(renderer->depth[cur]->id, 0.5f);
    const uint32_t normal[4] = {16383u | (32767u << 15), 0, 0, 0};  // up, a surface
    txtClearColorUint(renderer->normalAttribute, normal);
    const uint32_t tags[4] = {0, 40000, (1u << 12) | (1u << 10), 0};  // reflections, transparent
    txtClearColorUint(renderer->metalnessRoughnessMaterialTags, tags);
    fill(renderer->globalShadows, 0.3f, 0.2f, 0.1f, 1.0f);
  }
  // Every optional input drawn with something else than its cleared value, except `keep`.
  void drawInputs(uint32_t keep = 0) {
    const int cur = renderer->pingPong;
    const uint32_t draw = kCompositeAllInputs & ~keep;
    if (draw & kCompositeVoxelLighting) {
      // The voxel pass writes the occlusion amount in the light's alpha too.
      fill(slot(renderer->fbVoxelLighting[cur], FB_SLOT_COLOR0), 0.5f, 0.4f, 0.3f, 0.25f);
      fill(slot(renderer->fbVoxelLighting[cur], FB_SLOT_COLOR1), 0.25f, 0.25f, 0.0f, 0.0f);
    }
    if (draw & kCompositeReflections)
      fill(slot(rendererShared.ssrDestFramebuffer, FB_SLOT_COLOR0), 0.2f, 0.3f, 0.4f, 1.0f);
    if (draw & kCompositeRaytrace) fill(slot(renderer->fbRaytrace[cur], FB_SLOT_COLOR0), 0.9f, 0.1f, 0.5f, 0.5f);
    if (draw & kCompositeVolumetricFog)
      fill(slot(renderer->fbVolumetricFog[cur], FB_SLOT_COLOR0), 0.6f, 0.5f, 0.2f, 0.5f);
    if (draw & kCompositeParticles)
      fill(slot(rendererShared.particlesFramebuffer, FB_SLOT_COLOR0), 0.1f, 0.2f, 0.05f, 0.5f);
    if (draw & kCompositeWireframe) {
      fill(slot(rendererShared.wireframeFramebuffer, FB_SLOT_COLOR0), 0.0f, 1.0f, 0.0f, 0.5f);
      txtClearDepth(slot(rendererShared.wireframeFramebuffer, FB_SLOT_DEPTH)->id, 0.25f);  // in front
    }
    screenSpaceReflectionsEnabled = true;
  }
  void frameWithEveryInputDrawn() {
    frameStart();
    drawInputs();
  }

  // A frame whose passes of `inputs` were off: their clearing paths.
  void frameWithInputsCleared(uint32_t inputs) {
    frameStart();  // clears the ray trace and the particles: they are drawn unless in `inputs`
    drawInputs(inputs & (kCompositeRaytrace | kCompositeParticles));
    if (inputs & kCompositeVoxelLighting) deferredClearVoxelLighting(renderer);
    if (inputs & kCompositeReflections) screenSpaceReflectionsEnabled = false;       // the composite clears it
    if (inputs & kCompositeVolumetricFogOff) RenderVolumetricFog(nullptr, nullptr);  // fog off
    if (inputs & kCompositeVolumetricFog) {
      // As the renderer made it (see TargetsAsMadeAreKnown).
      TextureDesc* fog = slot(renderer->fbVolumetricFog[renderer->pingPong], FB_SLOT_COLOR0);
      txtClearColor(fog->id, kZero);
      targetContentsCleared(fog, TargetValue::Zero);
    }
    if (inputs & kCompositeWireframe) {
      // What the scene player's wireframe pass does first.
      TextureDesc* wire = slot(rendererShared.wireframeFramebuffer, FB_SLOT_COLOR0);
      txtClearColor(wire->id, kZero);
      txtClearDepth(slot(rendererShared.wireframeFramebuffer, FB_SLOT_DEPTH)->id, 1.0f);
      targetContentsCleared(wire, TargetValue::Zero);
    }
  }

  std::vector<float> composite() {
    DeferredComposite(&settings);
    const std::vector<uint8_t> bytes = gpu_read_texture(renderer->finalComposite[renderer->pingPong]->id);
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + 2 * i, 2);
      out[i] = HalfToFloat(h);
    }
    return out;
  }

  static std::set<std::string> samplersOf(const ShaderProgram* program) {
    std::set<std::string> names;
    if (program && program->compute)
      for (const auto& [name, resource] : program->compute->output.sampled_resources) names.insert(name);
    return names;
  }

  static float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return INFINITY;
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
  }

  void editorShowing(int view) {
    static char arg0[] = "test", arg1[] = "-ui";
    static char* argv[] = {arg0, arg1};
    cmdlineSet(2, argv);
    viewportImageBuffer = view;
    currentProject = &shown;
  }

  static constexpr float kZero[4] = {0, 0, 0, 0};
  DeferredRenderer* renderer = nullptr;
  ScopedCurrentRenderer current;
  Project* savedProject = currentProject;
  Project shown{"shown"};
  CompositeHooks savedHooks;
  Camera camera;
  SceneShadingSettings settings;
};

TEST_F(CompositeVariantsTest, AClearedInputIsReadAsItsClearedValueNotSampled) {
  for (const bool editor : {false, true})
    for (const Case& c : kCases) {
      if (editor && c.debugView == 0) continue;
      SCOPED_TRACE(std::string(c.name) + (editor ? ", the editor showing it" : ""));
      if (editor) editorShowing(c.debugView);

      frameWithEveryInputDrawn();
      const std::vector<float> drawn = composite();
      EXPECT_EQ(samplersOf(compositeLastProgram()).count(c.samplers[0]), 1u) << "a drawn input is sampled";

      frameWithInputsCleared(c.inputs);
      EXPECT_EQ(compositeConstantInputs(), c.inputs & ~kCompositeReflections);
      const std::vector<float> variant = composite();
      const std::set<std::string> read = samplersOf(compositeLastProgram());
      for (const char* sampler : c.samplers) EXPECT_EQ(read.count(sampler), 0u) << sampler << " is still sampled";
      for (const std::string& sampler : kAlwaysRead) EXPECT_EQ(read.count(sampler), 1u) << sampler;
      if (c.samplers.size() > 2 && !editor) {
        EXPECT_EQ(read, kAlwaysRead);
      }
      EXPECT_EQ(read.count("sNormalMaterial"), editor || read.count("sVoxelLighting") ? 1u : 0u)
          << "the normals for the editor's view and the voxel light's upsample only";

      // The same images, every one sampled.
      compositeReadEveryInput(true);
      const std::vector<float> sampled = composite();
      compositeReadEveryInput(false);
      const std::set<std::string> all = samplersOf(compositeLastProgram());
      for (const char* sampler : c.samplers) EXPECT_EQ(all.count(sampler), 1u) << sampler;

      EXPECT_LE(largestDifference(variant, sampled), 1e-3f) << "the constants are not the cleared values";
      EXPECT_GT(largestDifference(variant, drawn), 0.01f) << "the input does not show in the picture";
    }
}

// A renderer's targets as made hold their cleared values: without voxel light, fog, ray tracing
// or particles ever drawn, the composite reads none of them.
TEST_F(CompositeVariantsTest, TargetsAsMadeAreKnown) {
  const uint32_t made = kCompositeVoxelLighting | kCompositeRaytrace | kCompositeVolumetricFog;
  EXPECT_EQ(compositeConstantInputs() & made, made);
  renderer->pingPong = 1 - renderer->pingPong;  // the other element of each pair too
  EXPECT_EQ(compositeConstantInputs() & made, made);
  // Drawing into one element forgets only that one.
  fill(slot(renderer->fbVolumetricFog[renderer->pingPong], FB_SLOT_COLOR0), 0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(compositeConstantInputs() & made, made & ~kCompositeVolumetricFog);
  renderer->pingPong = 1 - renderer->pingPong;
  EXPECT_EQ(compositeConstantInputs() & made, made);

  // A target not made has nothing drawn in it: read as its cleared value, nothing bound there.
  GFXAPI::FramebufferSlot& fog = renderer->fbVolumetricFog[renderer->pingPong]->slots[FB_SLOT_COLOR0];
  TextureDesc* fogTarget = fog.texture;
  fog.texture = nullptr;
  frameStart();
  drawInputs(kCompositeVolumetricFog | kCompositeVolumetricFogOff);
  EXPECT_EQ(compositeConstantInputs(), uint32_t(kCompositeVolumetricFog));
  composite();
  EXPECT_EQ(samplersOf(compositeLastProgram()).count("sVolumetricFog"), 0u);
  fog.texture = fogTarget;
}

// While the reflections are off the composite clears their target when something drew into it,
// and leaves it alone (records no clear) while it is known to hold zero.
TEST_F(CompositeVariantsTest, ReflectionsOffAreClearedOnlyAfterADraw) {
  TextureDesc* ssr = slot(rendererShared.ssrDestFramebuffer, FB_SLOT_COLOR0);
  ASSERT_NE(ssr, nullptr);
  const auto firstTexel = [&] {
    const std::vector<uint8_t> bytes = gpu_read_texture(ssr->id);
    std::vector<float> texel(4);
    for (size_t i = 0; i < 4 && 2 * i + 1 < bytes.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + 2 * i, 2);
      texel[i] = HalfToFloat(h);
    }
    return texel;
  };
  frameWithEveryInputDrawn();  // the reflections drew
  screenSpaceReflectionsEnabled = false;
  composite();
  EXPECT_EQ(firstTexel(), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(targetContentsOf(ssr), TargetValue::Zero);

  // Known to hold zero: a value put there behind the renderer's back (no pass does that) stays,
  // which shows that no clear was recorded.
  const float marker[4] = {0.5f, 0.25f, 0.75f, 1.0f};
  txtClearColor(ssr->id, marker);
  composite();
  EXPECT_EQ(firstTexel(), (std::vector<float>{0.5f, 0.25f, 0.75f, 1.0f}));
  // Reported as drawn: cleared again.
  targetContentsDrawn(ssr);
  composite();
  EXPECT_EQ(firstTexel(), (std::vector<float>{0, 0, 0, 0}));
}

// The ray trace changes only transparent surfaces: a frame whose material table has no
// transparent material composites without reading it, and presents the same picture.
TEST_F(CompositeVariantsTest, WithoutATransparentMaterialTheRayTraceIsNotRead) {
  const auto opaqueFrame = [&] {
    frameWithEveryInputDrawn();
    materialTableBeginFrame();                         // the default entry alone, opaque
    const uint32_t tags[4] = {0, 40000, 1u << 12, 0};  // reflections, not transparent
    txtClearColorUint(renderer->metalnessRoughnessMaterialTags, tags);
  };
  opaqueFrame();
  const std::vector<float> variant = composite();
  EXPECT_EQ(samplersOf(compositeLastProgram()).count("sRaytrace"), 0u);
  EXPECT_EQ(samplersOf(compositeLastProgram()).count("sParticles"), 1u) << "only the ray trace is left out";
  compositeReadEveryInput(true);
  opaqueFrame();
  const std::vector<float> sampled = composite();
  compositeReadEveryInput(false);
  EXPECT_EQ(samplersOf(compositeLastProgram()).count("sRaytrace"), 1u);
  EXPECT_LE(largestDifference(variant, sampled), 1e-3f);

  // A transparent material: read again.
  frameWithEveryInputDrawn();
  composite();
  EXPECT_EQ(samplersOf(compositeLastProgram()).count("sRaytrace"), 1u);
}

// The voxel occlusion only dims the voxel light in the composite: a frame that traced the
// occlusion alone (its light cleared to 0) composites without reading either, and presents the
// same picture.
TEST_F(CompositeVariantsTest, WithoutVoxelLightTheVoxelOcclusionIsNotRead) {
  const auto occlusionOnlyFrame = [&] {
    frameWithEveryInputDrawn();
    TextureDesc* light = slot(renderer->fbVoxelLighting[renderer->pingPong], FB_SLOT_COLOR0);
    txtClearColor(light->id, kZero);
    targetContentsCleared(light, TargetValue::Zero);
  };
  occlusionOnlyFrame();
  EXPECT_EQ(compositeConstantInputs() & kCompositeVoxelLighting, 0u) << "the occlusion was drawn";
  const std::vector<float> variant = composite();
  const std::set<std::string> read = samplersOf(compositeLastProgram());
  EXPECT_EQ(read.count("sVoxelLighting"), 0u);
  EXPECT_EQ(read.count("sVoxelOcclusion"), 0u);
  compositeReadEveryInput(true);
  occlusionOnlyFrame();
  const std::vector<float> sampled = composite();
  compositeReadEveryInput(false);
  EXPECT_EQ(samplersOf(compositeLastProgram()).count("sVoxelOcclusion"), 1u);
  EXPECT_LE(largestDifference(variant, sampled), 1e-3f);

  // Voxel light drawn: both read again.
  frameWithEveryInputDrawn();
  composite();
  EXPECT_EQ(samplersOf(compositeLastProgram()).count("sVoxelOcclusion"), 1u);
}

TEST_F(CompositeVariantsTest, VariantsAreKeptByTheirDefines) {
  frameWithInputsCleared(kCompositeVolumetricFogOff | kCompositeParticles);
  composite();
  const ShaderProgram* first = compositeLastProgram();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->error, 0u);
  EXPECT_EQ(first->defines.count("VOLUMETRIC_FOG_OFF"), 1u);
  EXPECT_EQ(first->defines.count("NO_VOLUMETRIC_FOG"), 0u);
  EXPECT_EQ(first->defines.count("NO_PARTICLES"), 1u);
  EXPECT_EQ(first->defines.count("NO_RAYTRACE"), 0u);
  EXPECT_EQ(first->defines.count("COMPOSITE_SIMPLE"), 1u);

  // The same set again: the same program; every input drawn: below the full cost the same picture
  // of images of one value as at the full cost, whose program is the one built at start-up.
  frameWithInputsCleared(kCompositeVolumetricFogOff | kCompositeParticles);
  composite();
  EXPECT_EQ(compositeLastProgram(), first);
  frameWithEveryInputDrawn();
  const std::vector<float> reduced = composite();
  renderQuality.fullCost = true;
  frameWithEveryInputDrawn();
  const std::vector<float> full = composite();
  renderQuality.fullCost = false;
  EXPECT_EQ(compositeLastProgram(), rendererProgram(RendererProgram::CompositeSimple));
  EXPECT_LE(largestDifference(reduced, full), 1e-3f);

  // The editor with its view at 0 composites with the program without the debug views.
  editorShowing(0);
  frameWithInputsCleared(kCompositeVolumetricFogOff | kCompositeParticles);
  composite();
  EXPECT_EQ(compositeLastProgram(), first);

  // Reading every input: the start-up programs whatever the frame cleared.
  compositeReadEveryInput(true);
  frameWithInputsCleared(kCompositeAllInputs & ~kCompositeVolumetricFogOff);
  composite();
  compositeReadEveryInput(false);
  EXPECT_EQ(compositeLastProgram(), rendererProgram(RendererProgram::CompositeSimple));
}

}  // namespace
