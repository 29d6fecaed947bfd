// The scene player: its frame schedule over fake registrations and lights, its shading settings,
// the camera choice, its records and teardown, and its own GPU steps by their pixels (ambient
// occlusion off, the background, picking) on a small deferred renderer.
// Sections: fake drawers, ray tracer and voxelizer; the fixture; the frame schedule; settings
// and camera; records and teardown; GPU steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "fx/scene/voxelizationfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_release.h"
#include "support/matrices.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSize = 32;

// A drawing node that only needs a name, tags and an identity.
class FakeDrawer : public EngineComponent {
 public:
  explicit FakeDrawer(const std::string& n, int type = 1) : EngineComponent(type, n) {
    tree = new CvarTreeNode(n, nullptr);
    tree->owner = this;
  }
  ~FakeDrawer() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  CvarTreeNode* tree = nullptr;
};

// One frame of the player's shadow work, the drawers placed where `place` says: the lights whose
// maps the caster was scheduled into, in order.
std::vector<const Camera*> shadowFrame(sceneplayerfx* player, std::initializer_list<FakeDrawer*> drawers,
                                       const std::function<Matrix(FakeDrawer*)>& place, const FakeDrawer* caster) {
  cachedTexturesReleaseAll();
  RenderRegistry registry;
  for (FakeDrawer* owner : drawers)
    registry.passes.emplace_back([](Camera*, Matrix const*, Renderer::Pass, const FrameContext&) {}, owner,
                                 place(owner));
  std::vector<PassInstance> instances;
  player->CollectRenderPasses(&registry, instances);
  FrameContext context;
  player->RenderBegin(player->scene->activeCamera, context);
  player->ShadowmapFinalize();
  player->ShadowmapCleanup();
  // The instances point into the registry, which goes with this frame.
  std::vector<const Camera*> lights;
  for (const PassInstance& in : instances)
    if (in.pass == Renderer::Shadowmap && in.registration && in.registration->owner == caster)
      lights.push_back(in.camera);
  return lights;
}

class FakeRaytracer : public raytracerfx {
 public:
  explicit FakeRaytracer(const std::string& n) : raytracerfx(raytracerfx::kTypeIndex, n) {
    tree = new CvarTreeNode(n, nullptr);
    tree->owner = this;
  }
  ~FakeRaytracer() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  CvarTreeNode* tree = nullptr;
};

class FakeVoxelizer : public voxelizationfx {
 public:
  explicit FakeVoxelizer(const std::string& n) : voxelizationfx(n) {
    tree = new CvarTreeNode(n, nullptr);
    tree->owner = this;
  }
  ~FakeVoxelizer() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  CvarTreeNode* tree = nullptr;
};

// "Owner Pass" for draw instances ("Owner Shadowmap Light" for shadows), the pass name for the
// player's own functions.
std::string label(const PassInstance& in) {
  if (in.function) return renderPassName(in.pass);
  std::string s =
      (in.registration && in.registration->owner ? in.registration->owner->name : "?") + " " + renderPassName(in.pass);
  if (in.pass == Renderer::Shadowmap && in.camera) s += " " + in.camera->name;
  return s;
}

const std::vector<std::string> kFunctionsAfterPicking = {
    "VolumetricFog",   "VoxelLighting",     "ScreenSpaceAmbientOcclusion",
    "Background",      "VoxelizationDebug", "Lighting",
    "RenderEnd",       "RenderWireframe",   "Composite",
    "ShadowmapCleanup"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class ScenePlayerTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    ASSERT_TRUE(fs::exists(source / "deferred/basic_multilight_defered.fsh")) << source;
    fs::copy(source, assets.path / "shaders", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    savedTimeline = compositeHooksInstall({[] { return currentProject; }});
    referenceWidth = (int)kSize;
    referenceHeight = (int)kSize;
    project = new Project("test");
    projectMakeCurrent(project);
  }
  void TearDown() override {
    for (EngineComponent* c : *project->components) delete c;
    project->components->clear();
    for (Camera* c : extraCameras) delete c;
    projectMakeCurrent(nullptr);
    delete project->components;
    delete project->resources;
    delete project;
    lightList.clear();
    compositeHooksInstall(savedTimeline);
    currentFramebuffer = nullptr;
    if (renderer) releaseDeferredRenderer(renderer);
    current.restore();
    DrawTest::TearDown();
  }

  // A player in the project's list with `cameras` cameras (the first one its own).
  sceneplayerfx* addPlayer(const std::string& name = "Sceneplayer", int cameras = 1) {
    Scene* scene = new Scene();
    for (int i = 0; i < cameras; ++i) {
      Camera* c = entCreateCamera(90.0f);
      c->name = "cam" + std::to_string(i);
      scene->cameras.push_back(c);
      if (i > 0) extraCameras.push_back(c);
    }
    scene->activeCamera = scene->cameras.empty() ? nullptr : scene->cameras.front();
    auto* player = static_cast<sceneplayerfx*>(sceneplayerCreateOwningScene(name, scene));
    currentComponents->push_back(player);
    return player;
  }
  template <class T>
  T* add(const std::string& name) {
    T* c = new T(name);
    currentComponents->push_back(c);
    return c;
  }
  void remove(EngineComponent* c) {
    currentComponents->erase(std::find(currentComponents->begin(), currentComponents->end(), c));
    delete c;
  }

  // A deferred renderer of kSize x kSize made current, its targets cleared.
  void makeRenderer() {
    deferredCreateGlobalTargets();
    deferredCreateSharedRecords();
    renderer = deferredCreateTargets();
    current.set(renderer);
    deferredStartFrameTargets();
  }

  Project* project = nullptr;
  DeferredRenderer* renderer = nullptr;
  ScopedCurrentRenderer current;  // the renderer before the test comes back at its end
  CompositeHooks savedTimeline;
  std::vector<Camera*> extraCameras;
};

// ---- the frame schedule ---------------------------------------------------------------------

TEST_F(ScenePlayerTest, ScheduleOrdersRegistrationsLightsAndFunctions) {
  sceneplayerfx* player = addPlayer();
  FakeDrawer* d1 = add<FakeDrawer>("D1");
  FakeDrawer* d2 = add<FakeDrawer>("D2");
  FakeRaytracer* rt = add<FakeRaytracer>("RT");
  FakeDrawer* placer = add<FakeDrawer>("P");   // registers with placesOnly
  FakeDrawer* blended = add<FakeDrawer>("B");  // registers as blended particles
  d1->tags = {"hero"};
  d2->tags = {"heroic"};
  Light l1, l2;
  l1.name = "L1";
  l2.name = "L2";
  l1.ownerComponent = d1;
  l2.ownerComponent = d2;

  struct Case {
    const char* what;
    std::vector<std::string> owners;  // registrations in registry order
    std::vector<Light*> lights;
    std::string excludedByL1;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> head = {"RenderBegin"};
  const std::vector<std::string> middle = {"ShadowmapFinalize", "GeometryPartition", "Voxelization"};
  const std::vector<Case> cases = {
      {"empty registry, no lights", {}, {}, "", concat({head, middle, {"ComponentPicking"}, kFunctionsAfterPicking})},
      {"the geometry passes first, then each light's casters one after the other",
       {"D1", "D2"},
       {&l1, &l2},
       "",
       concat(
           {head,
            {"D1 Geometry", "D2 Geometry", "D1 Shadowmap L1", "D2 Shadowmap L1", "D1 Shadowmap L2", "D2 Shadowmap L2"},
            middle,
            {"D1 Deferred", "D2 Deferred", "ComponentPicking"},
            kFunctionsAfterPicking})},
      {"an excluded tag drops that owner's shadow only; a longer tag does not match",
       {"D1", "D2"},
       {&l1, &l2},
       "hero",
       concat({head,
               {"D1 Geometry", "D2 Geometry", "D2 Shadowmap L1", "D1 Shadowmap L2", "D2 Shadowmap L2"},
               middle,
               {"D1 Deferred", "D2 Deferred", "ComponentPicking"},
               kFunctionsAfterPicking})},
      {"a tag text that only begins a tag excludes nothing",
       {"D1"},
       {&l1},
       "her",
       concat({head,
               {"D1 Geometry", "D1 Shadowmap L1"},
               middle,
               {"D1 Deferred", "ComponentPicking"},
               kFunctionsAfterPicking})},
      {"the ray tracer draws its G-buffer after picking wherever it stands",
       {"RT", "D1"},
       {},
       "",
       concat({head,
               {"RT Geometry", "D1 Geometry"},
               middle,
               {"D1 Deferred", "ComponentPicking", "RT Deferred"},
               kFunctionsAfterPicking})},
      {"a registration that only places its owner runs in the geometry pass alone",
       {"P", "D1"},
       {&l1},
       "",
       concat({head,
               {"P Geometry", "D1 Geometry", "D1 Shadowmap L1"},
               middle,
               {"D1 Deferred", "ComponentPicking"},
               kFunctionsAfterPicking})},
      {"blended particles draw after every other G-buffer writer",
       {"B", "D1", "D2"},
       {},
       "",
       concat({head,
               {"B Geometry", "D1 Geometry", "D2 Geometry"},
               middle,
               {"D1 Deferred", "D2 Deferred", "B Deferred", "ComponentPicking"},
               kFunctionsAfterPicking})},
      {"a light whose owner pushed nothing gets no shadow",
       {"D2"},
       {&l1},
       "",
       concat({head, {"D2 Geometry"}, middle, {"D2 Deferred", "ComponentPicking"}, kFunctionsAfterPicking})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderRegistry registry;
    for (const std::string& owner : c.owners) {
      EngineComponent* o = owner == "D1"   ? (EngineComponent*)d1
                           : owner == "D2" ? (EngineComponent*)d2
                           : owner == "P"  ? (EngineComponent*)placer
                           : owner == "B"  ? (EngineComponent*)blended
                                           : rt;
      registry.passes.emplace_back([](Camera*, Matrix const*, Renderer::Pass, const FrameContext&) {}, o,
                                   translation(owner == "D1" ? 1.0f : 2.0f, 0, 0));
      registry.passes.back().placesOnly = owner == "P";
      if (owner == "B") registry.passes.back().kind = kPassKindBlendedParticles;
    }
    player->scene->lights = c.lights;
    l1.excludedTags = c.excludedByL1;
    std::vector<PassInstance> instances;
    player->CollectRenderPasses(&registry, instances);
    std::vector<std::string> labels;
    for (const PassInstance& in : instances) labels.push_back(label(in));
    EXPECT_EQ(labels, c.expected);
    EXPECT_EQ(instances.size(), c.expected.size());
    for (const PassInstance& in : instances) {
      if (!in.function) continue;
      EXPECT_EQ(in.function->owner, player) << label(in);
      EXPECT_TRUE(in.function->callback) << label(in);
    }
  }
  // The shadow-casting light takes its owner's transform as its world and the inverse as its view.
  EXPECT_FLOAT_EQ(l1.world[3], 1.0f);
  EXPECT_FLOAT_EQ(l1.view[3], -1.0f);
}

// A caster that says where it draws (bounds) gets no shadow instance for a light whose shadow
// faces it cannot reach, and no G-buffer instance when the camera cannot see it; its geometry
// pass stays. Casters without bounds are drawn everywhere.
TEST_F(ScenePlayerTest, ScheduleLeavesBoundedDrawersOutOfViewsTheyCannotReach) {
  sceneplayerfx* player = addPlayer();
  FakeDrawer* lamp = add<FakeDrawer>("Lamp");
  FakeDrawer* ahead = add<FakeDrawer>("Near");
  FakeDrawer* aside = add<FakeDrawer>("Aside");
  FakeDrawer* unbounded = add<FakeDrawer>("Open");
  // A projection of 90 degrees along +z, depth 0.1 .. 100 to 0 .. 1.
  Matrix perspective;
  perspective[0] = perspective[5] = 1.0f;
  perspective[10] = 100.0f / 99.9f;
  perspective[11] = -10.0f / 99.9f;
  perspective[14] = 1.0f;
  // The light stands at its owner's place (the origin) looking along +z; so does the camera.
  Light light;
  light.name = "L";
  light.ownerComponent = lamp;
  light.castsShadow = true;
  light.shadowFaceCount = 1;
  light.cascadeProjection[0] = perspective;
  player->scene->lights = {&light};
  Camera* camera = player->scene->activeCamera;
  MatrixIdentity(&camera->view);
  camera->projection = perspective;

  const float unit[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  RenderRegistry registry;
  auto push = [&](EngineComponent* owner, const Matrix& m, bool bounded) {
    registry.passes.emplace_back([](Camera*, Matrix const*, Renderer::Pass, const FrameContext&) {}, owner, m);
    if (bounded) registry.passes.back().SetBounds(unit);
  };
  push(lamp, translation(0, 0, 0), false);
  push(ahead, translation(0, 0, 5), true);
  push(aside, translation(30, 0, 5), true);
  push(unbounded, translation(30, 0, 5), false);
  std::vector<PassInstance> instances;
  player->CollectRenderPasses(&registry, instances);
  std::vector<std::string> labels;
  for (const PassInstance& in : instances) labels.push_back(label(in));
  EXPECT_EQ(labels, concat({{"RenderBegin", "Lamp Geometry", "Near Geometry", "Aside Geometry", "Open Geometry",
                             "Lamp Shadowmap L", "Near Shadowmap L", "Open Shadowmap L", "ShadowmapFinalize",
                             "GeometryPartition", "Voxelization", "Lamp Deferred", "Near Deferred", "Open Deferred",
                             "ComponentPicking"},
                            kFunctionsAfterPicking}));

  // Boxes that are no boxes (never computed, NaN, inverted) leave a registration unbounded.
  PassRegistration r;
  const float zero[6] = {};
  const float inverted[6] = {1, 0, 0, 0, 1, 1};
  const float nan[6] = {0, 0, 0, std::nanf(""), 1, 1};
  for (const float* box : {zero, inverted, nan}) {
    r.SetBounds(box);
    EXPECT_FALSE(r.bounded);
  }
  r.SetBounds(unit);
  EXPECT_TRUE(r.bounded);
  EXPECT_FLOAT_EQ(r.bounds[3], 0.5f);
}

TEST_F(ScenePlayerTest, ScheduleHandsOnlyLightsOfPositiveIntensityToTheLightList) {
  makeRenderer();
  sceneplayerfx* player = addPlayer();
  Light dark, bright;
  dark.lit = bright.lit = true;
  dark.intensity = 0.0f;
  bright.intensity = 2.0f;
  player->scene->lights = {&dark, &bright};
  RenderRegistry registry;
  std::vector<PassInstance> instances;
  player->CollectRenderPasses(&registry, instances);
  EXPECT_EQ(lightList, std::vector<Light*>{&bright});
}

// A shadow-casting light draws its maps in its first frame, then once every "Shadow Map Update
// Interval" frames while it stands still; in between its casters get no shadow instance and the
// map it has stays attached, held in the pool and uncleared. A light that moves draws at once,
// the full-cost switch draws every frame, and a light gone from the scene hands its map back.
TEST_F(ScenePlayerTest, ShadowMapsAreKeptBetweenRedrawsAndRedrawnWhenTheLightMoves) {
  makeRenderer();
  sceneplayerfx* player = addPlayer();
  FakeDrawer* lamp = add<FakeDrawer>("Lamp");
  FakeDrawer* caster = add<FakeDrawer>("Caster");
  Light light;
  light.name = "L";
  light.ownerComponent = lamp;
  light.castsShadow = true;
  light.intensity = 1.0f;
  light.shadowWidth = light.shadowHeight = 8;
  light.shadowFaceCount = 1;
  light.shadowFramebuffers[0] = fbCreate("shadow");
  player->scene->lights = {&light};
  player->shadowMapUpdateInterval.value[0] = 3.0f;

  float lampX = 0.0f;
  // One frame of the player's shadow work; whether the caster was scheduled into the light's map.
  auto frame = [&] {
    return !shadowFrame(
                player, {lamp, caster},
                [&](FakeDrawer* owner) { return translation(owner == lamp ? lampX : 0.0f, 0, 2); }, caster)
                .empty();
  };
  auto map = [&] { return light.shadowFramebuffers[0]->slots[FB_SLOT_DEPTH].texture; };
  auto held = [](const TextureDesc* t) {
    for (const CachedTexture& entry : cachedTexturePool())
      if (entry.texture == t) return entry.held;
    return false;
  };

  ASSERT_TRUE(frame());
  TextureDesc* kept = map();
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(held(kept));
  // What the casters drew stays in the map while it is kept (written here by a clear to 0.5).
  txtClearDepth(kept->id, 0.5f);
  EXPECT_FALSE(frame());
  EXPECT_FALSE(frame());
  EXPECT_EQ(map(), kept);
  EXPECT_FLOAT_EQ(readDepthTexels(kept).at(0), 0.5f);
  // The pool hands another request of the same size another texture.
  cachedTexturesReleaseAll();
  TextureDesc* other = get_cached_texture(8, 8, IMAGE_TYPE_DEPTH32);
  EXPECT_NE(other, kept);
  cachedTextureHandBack(other);
  // The interval has passed: the same texture is cleared and drawn again.
  EXPECT_TRUE(frame());
  EXPECT_EQ(map(), kept);
  EXPECT_FLOAT_EQ(readDepthTexels(kept).at(0), 1.0f);
  EXPECT_FALSE(frame());
  // The light moves: its map is drawn at once, then kept again.
  lampX = 1.0f;
  EXPECT_TRUE(frame());
  EXPECT_FALSE(frame());
  // Full cost: every frame.
  renderQuality.fullCost = true;
  EXPECT_TRUE(frame());
  EXPECT_TRUE(frame());
  renderQuality.fullCost = false;
  // Gone from the scene: the map goes back to the pool.
  player->scene->lights.clear();
  frame();
  EXPECT_FALSE(held(kept));

  delete light.shadowFramebuffers[0];
  light.shadowFramebuffers[0] = nullptr;
}

// The lights' turns within the shadow interval: spread over its frames, the partition's frame
// (offset 0) left out when there is one; the frames a light's maps are kept after a redraw run
// until the partition's age reaches its offset again, never more than the interval.
TEST(ScenePlayerShadowTurns, OffsetsSpreadOverTheIntervalAndTheWaitNeverPassesIt) {
  struct Offset {
    int index, count, interval;
    bool partitioned;
    int expected;
  };
  for (const Offset& c : std::vector<Offset>{{0, 1, 4, false, 0},
                                             {0, 2, 4, false, 0},
                                             {1, 2, 4, false, 2},
                                             {0, 1, 4, true, 1},
                                             {0, 2, 4, true, 1},
                                             {1, 2, 4, true, 2},
                                             {2, 3, 4, true, 3},
                                             {3, 3, 4, true, 1},  // more lights than frames: wraps
                                             {0, 1, 2, true, 1},
                                             {0, 2, 1, true, 0},     // every frame
                                             {0, 2, 0, true, 0}}) {  // full cost
    SCOPED_TRACE(::testing::Message() << c.index << "/" << c.count << " every " << c.interval);
    EXPECT_EQ(sceneplayerfx::ShadowRedrawOffset(c.index, c.count, c.interval, c.partitioned), c.expected);
  }
  struct Wait {
    int offset, interval, age, expected;
  };
  for (const Wait& c : std::vector<Wait>{{0, 4, 0, 4},
                                         {2, 4, 0, 2},
                                         {1, 4, 4, 1},
                                         {1, 4, 1, 4},
                                         {3, 4, 1, 2},
                                         {1, 4, 9, 4},  // a kept partition keeps aging
                                         {0, 0, 3, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.offset << " every " << c.interval << " at " << c.age);
    EXPECT_EQ(sceneplayerfx::ShadowFramesToNextRedraw(c.offset, c.interval, c.age), c.expected);
  }
}

// Two shadow-casting lights standing still draw their maps in different frames of the interval:
// both in the first frame, then each in its own turn once every interval.
TEST_F(ScenePlayerTest, TwoLightsRedrawTheirShadowMapsInTurns) {
  makeRenderer();
  sceneplayerfx* player = addPlayer();
  FakeDrawer* lampA = add<FakeDrawer>("LampA");
  FakeDrawer* lampB = add<FakeDrawer>("LampB");
  FakeDrawer* caster = add<FakeDrawer>("Caster");
  Light a, b;
  for (Light* light : {&a, &b}) {
    light->ownerComponent = light == &a ? lampA : lampB;
    light->castsShadow = true;
    light->intensity = 1.0f;
    light->shadowWidth = light->shadowHeight = 8;
    light->shadowFaceCount = 1;
    light->shadowFramebuffers[0] = fbCreate("shadow");
  }
  player->scene->lights = {&a, &b};
  player->shadowMapUpdateInterval.value[0] = 4.0f;
  // One frame; which lights the caster was scheduled into.
  auto frame = [&] {
    std::string drawn;
    for (const Camera* light : shadowFrame(
             player, {lampA, lampB, caster}, [](FakeDrawer*) { return translation(0, 0, 2); }, caster))
      drawn += light == &a ? "a" : "b";
    return drawn;
  };
  std::vector<std::string> frames;
  for (int i = 0; i < 9; ++i) frames.push_back(frame());
  EXPECT_EQ(frames, (std::vector<std::string>{"ab", "", "b", "", "a", "", "b", "", "a"}));

  for (Light* light : {&a, &b}) {
    delete light->shadowFramebuffers[0];
    light->shadowFramebuffers[0] = nullptr;
  }
}

// ---- settings and camera ---------------------------------------------------------------------

TEST_F(ScenePlayerTest, ShadingSettingsFollowTheByteLayoutAndClampTheBlendMode) {
  sceneplayerfx* p = addPlayer();
  struct Field {
    uint32_t offset;
    Cvar* cvar;
    int component;
  };
  const std::vector<Field> fields = {{0, &p->ambient, 0},
                                     {4, &p->ambient, 1},
                                     {12, &p->ambient, 3},
                                     {16, &p->fill, 0},
                                     {28, &p->fill, 3},
                                     {32, &p->fogColor, 0},
                                     {44, &p->fogColor, 3},
                                     {48, &p->fogRange, 0},
                                     {52, &p->fogHeight, 0},
                                     {56, &p->fogHeightDensity, 0},
                                     {60, &p->vxOcclusionStrength, 0},
                                     {64, &p->ssaoSpecularFromDiffuse, 0},
                                     {68, &p->vxIlluminationStrength, 0},
                                     {72, &p->vxIlluminationBaseStrength, 0},
                                     {76, &p->ssrStrength, 0},
                                     {80, &p->ssaoIntensity, 0},
                                     {84, &p->volumetricFogStrength, 0},
                                     {88, &p->volumetricFogIntensity, 0},
                                     {92, &p->rtStrength, 0},
                                     {96, &p->envmapIntensity, 0},
                                     {100, &p->taaNewFrameBlend, 0},
                                     {104, &p->taaNeighborhoodClamp, 0}};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].cvar->value[fields[i].component] = 10.0f + float(i);
  const SceneShadingSettings s = p->GetShadingSettings();
  uint8_t bytes[sizeof s];
  std::memcpy(bytes, &s, sizeof s);
  for (size_t i = 0; i < fields.size(); ++i) {
    float v;
    std::memcpy(&v, bytes + fields[i].offset, 4);
    EXPECT_FLOAT_EQ(v, 10.0f + float(i)) << "offset " << fields[i].offset;
  }
  const struct {
    float stored;
    int32_t expected;
  } blend[] = {{0, 0}, {1, 1}, {1.7f, 1}, {2, 2}, {5, 2}, {-1, 0}};
  for (const auto& b : blend) {
    p->blendMode.value[0] = b.stored;
    const SceneShadingSettings t = p->GetShadingSettings();
    int32_t mode;
    std::memcpy(&mode, reinterpret_cast<const uint8_t*>(&t) + 108, 4);
    EXPECT_EQ(mode, b.expected) << "stored " << b.stored;
  }
}

TEST_F(ScenePlayerTest, CameraChoiceFloorsAndClampsAndOnlyCameraZeroTakesTheLens) {
  makeRenderer();
  sceneplayerfx* p = addPlayer("Sceneplayer", 3);
  const struct {
    float value;
    const char* expected;
  } cases[] = {{0.0f, "cam0"}, {2.7f, "cam2"}, {1.0f, "cam1"}, {-0.5f, "cam0"}, {9.0f, "cam2"}};
  p->fov.value[0] = 33.0f;
  for (const auto& c : cases) {
    p->cameraIdx.value[0] = c.value;
    const FrameContext t = frameContextOfGlobals();
    p->Process(nullptr, &t);
    EXPECT_EQ(p->debugString.text, std::string("Camera:") + c.expected) << c.value;
    EXPECT_EQ(p->controller->linkedCamera->name, c.expected) << c.value;
  }
  EXPECT_EQ(sceneplayerfx::ChooseCameraIndex(2.7f, 3), 2);
  EXPECT_EQ(sceneplayerfx::ChooseCameraIndex(-0.5f, 3), 0);
  EXPECT_EQ(sceneplayerfx::ChooseCameraIndex(9.0f, 3), 2);
  EXPECT_FLOAT_EQ(p->initialCamera->fov, 33.0f);
  EXPECT_FLOAT_EQ(extraCameras[0]->fov, 90.0f);  // camera 1 keeps its own lens
  EXPECT_EQ(project->cameraController, p->controller);
}

// A bounded caster is drawn into the faces of a light whose frusta its box reaches: four cascades
// side by side along x (each a unit box about its own centre), a box across the first two, one
// inside the last, one beside them all; an unbounded caster and a light without faces, every face.
TEST(ScenePlayerShadowFaces, ACasterReachesTheFacesItsBoxReaches) {
  Light light;
  light.shadowFaceCount = 4;
  MatrixIdentity(&light.view);
  for (int f = 0; f < 4; ++f) {
    MatrixIdentity(&light.cascadeProjection[f]);
    light.cascadeProjection[f][3] = -2.0f * float(f);  // face f sees x from 2f - 1 to 2f + 1
    light.cascadeProjection[f][10] = 0.5f;             // and z from -2 to 2
  }
  const struct {
    const char* name;
    float box[6];
    bool bounded;
    uint8_t faces;
  } cases[] = {
      {"first two", {0.5f, -0.5f, -0.5f, 1.5f, 0.5f, 0.5f}, true, 0b0011},
      {"last", {5.6f, -0.2f, -0.2f, 6.4f, 0.2f, 0.2f}, true, 0b1000},
      {"beside", {-3.0f, -0.5f, -0.5f, -2.0f, 0.5f, 0.5f}, true, 0},
      {"unbounded", {}, false, 0xF},
  };
  for (const auto& c : cases) {
    PassRegistration r;
    MatrixIdentity(&r.matrix);
    if (c.bounded) r.SetBounds(c.box);
    EXPECT_EQ(int(sceneplayerfx::ShadowCasterFaces(r, light)), int(c.faces)) << c.name;
    EXPECT_EQ(sceneplayerfx::ShadowCasterReachesLight(r, light), c.faces != 0) << c.name;
  }
  light.shadowFaceCount = 0;
  PassRegistration beside;
  MatrixIdentity(&beside.matrix);
  beside.SetBounds(cases[2].box);
  EXPECT_EQ(int(sceneplayerfx::ShadowCasterFaces(beside, light)), 0xF) << "a light without faces";
}

// ---- records and teardown --------------------------------------------------------------------

TEST_F(ScenePlayerTest, ImageBufferResourceKeepsAnExistingEntry) {
  ImageBufferResource* first = add_image_buffer_resource("Layer out");
  ImageBufferResource* second = add_image_buffer_resource("Layer out");
  ASSERT_NE(first, second);
  EXPECT_EQ(project->resources->resources.at("Layer out"), first);
  EXPECT_EQ(second->name, "Layer out");
  EXPECT_EQ(second->activeCamera, nullptr);
  project->resources->resources.erase("Layer out");
  delete first;
  delete second;
}

TEST_F(ScenePlayerTest, DeletedPlayerTakesOnlyItsOwnRecordsAndClearsLastScenePlayer) {
  const char* names[] = {"Scene Output Color Depth", "Scene Output Depth", "Scene Output Tags", "Scene Output Color",
                         "Scene Output Normal"};
  sceneplayerfx* first = addPlayer("first");
  EXPECT_EQ(lastScenePlayer, first);
  auto* image = dynamic_cast<ImageBufferResource*>(project->resources->resources.at(names[0]));
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->excludedFromPresentation);
  sceneplayerfx* second = addPlayer("second");
  EXPECT_EQ(lastScenePlayer, second);
  EXPECT_NE(second->outputImage, first->outputImage);
  first->VariablesLoaded();
  EXPECT_EQ(lastScenePlayer, first);

  remove(second);  // its records never entered the map: the first player's stay
  EXPECT_EQ(lastScenePlayer, first);
  for (const char* n : names) EXPECT_EQ(project->resources->resources.count(n), 1u) << n;
  EXPECT_EQ(project->resources->resources.at(names[0]), first->outputImage);

  remove(first);
  EXPECT_EQ(lastScenePlayer, nullptr);
  for (const char* n : names) EXPECT_EQ(project->resources->resources.count(n), 0u) << n;
  EXPECT_EQ(project->cameraController, nullptr);
}

TEST_F(ScenePlayerTest, RaytracerAndVoxelizerAreLookedUpEveryFrame) {
  makeRenderer();
  sceneplayerfx* p = addPlayer();
  FakeRaytracer* rt = add<FakeRaytracer>("RT");
  FakeVoxelizer* vx = add<FakeVoxelizer>("VX");
  const FrameContext t = frameContextOfGlobals();
  materialTableBeginFrame();
  p->Process(nullptr, &t);
  EXPECT_EQ(rt->info.text, "entities:0 materials:2");
  EXPECT_EQ(vx->materialIndex, 1u);

  // Deleted nodes are never reached again; their successors are.
  remove(rt);
  remove(vx);
  materialTableBeginFrame();
  p->Process(nullptr, &t);
  FakeRaytracer* rt2 = add<FakeRaytracer>("RT2");
  FakeVoxelizer* vx2 = add<FakeVoxelizer>("VX2");
  materialTableBeginFrame();
  materialTableAppend(SurfaceMaterial{});
  p->Process(nullptr, &t);
  EXPECT_EQ(rt2->info.text, "entities:0 materials:3");
  EXPECT_EQ(vx2->materialIndex, 2u);
  RenderRegistry registry;
  registry.passes.emplace_back([](Camera*, Matrix const*, Renderer::Pass, const FrameContext&) {}, rt2,
                               translation(0, 0, 0));
  std::vector<PassInstance> instances;
  p->CollectRenderPasses(&registry, instances);
  std::vector<std::string> labels;
  for (const PassInstance& in : instances) labels.push_back(label(in));
  auto picking = std::find(labels.begin(), labels.end(), "ComponentPicking");
  ASSERT_NE(picking, labels.end());
  EXPECT_EQ(*(picking + 1), "RT2 Deferred");
}

TEST_F(ScenePlayerTest, VoxelizerEntryIsRefusedByAFullTable) {
  makeRenderer();
  sceneplayerfx* p = addPlayer();
  FakeVoxelizer* vx = add<FakeVoxelizer>("VX");
  materialTableBeginFrame();
  while (materialCount < kMaterialTableSize) materialTableAppend(SurfaceMaterial{});
  const FrameContext t = frameContextOfGlobals();
  p->Process(nullptr, &t);
  EXPECT_EQ(materialCount, kMaterialTableSize);
  EXPECT_EQ(vx->materialIndex, 0u);  // the default entry, nothing written past the table
  materialTableBeginFrame();
}

// ---- GPU steps -------------------------------------------------------------------------------

// Fills the left half of the G-buffer at depth 0.5 (albedo red), the right half stays cleared.
const char* kHalfVertex = R"(#version 460
void main() {
  const vec2 corners[6] = vec2[](vec2(-1, -1), vec2(0, -1), vec2(0, 1), vec2(-1, -1), vec2(0, 1), vec2(-1, 1));
  gl_Position = vec4(corners[gl_VertexIndex], 0.5, 1.0);
}
)";
const char* kHalfFragment = R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
void main() {
  gbuffer_albedo = vec4(1.0, 0.0, 0.0, 1.0);
  gbuffer_normal = gbufferEncodeNormal(vec3(0.0, 1.0, 0.0));
  gbuffer_material_tags = gbufferEncodeMaterialTags(0.0, 1.0, 0, 0u, 0u);
  gbuffer_emissive = vec4(0.0);
}
)";

struct Rgba {
  float r, g, b, a;
};
std::vector<Rgba> readRgba16f(const TextureDesc* t) {
  const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
  std::vector<Rgba> out(t->width * t->height);
  for (size_t i = 0; i < out.size(); ++i) {
    uint16_t h[4];
    std::memcpy(h, bytes.data() + 8 * i, 8);
    out[i] = Rgba{HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3])};
  }
  return out;
}

TEST_F(ScenePlayerTest, AmbientOcclusionOffLeavesTheTargetAtOne) {
  makeRenderer();
  sceneplayerfx* p = addPlayer();
  const float quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  txtClearColor(renderer->hbao->id, quarter);
  p->ssaoEnabled.value[0] = 0.0f;
  p->ScreenSpaceAmbientOcclusion(frameContextOfGlobals());
  const std::vector<uint8_t> bytes = gpu_read_texture(renderer->hbao->id);
  ASSERT_EQ(bytes.size(), size_t(kSize * kSize * 2));
  int ones = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint16_t h;
    std::memcpy(&h, bytes.data() + i, 2);
    ones += HalfToFloat(h) == 1.0f;
  }
  EXPECT_EQ(ones, int(kSize * kSize));
}

// The light pass writes what lies behind the scene (alpha 0) where nothing was drawn, and leaves the
// drawn half lit (alpha 1).
TEST_F(ScenePlayerTest, BackgroundIsWrittenOnlyWhereNothingWasDrawn) {
  makeRenderer();
  sceneplayerfx* p = addPlayer();
  ShaderProgram* half = graphicsProgram("half", kHalfVertex, kHalfFragment);
  Camera camera;
  camera.fov = 90.0f;
  camera.aspect = 1.0f;
  MatrixIdentity(&camera.world);
  deferredSetCamera(&camera);

  // A cube of one colour on every face stands for an environment map.
  TextureDesc* cube = txtCreate("test environment", TEXTURE_CUBE, 4, 4, IMAGE_TYPE_RGBA8);
  textures.push_back(cube);
  std::vector<uint8_t> texels;
  for (int i = 0; i < 16; ++i) texels.insert(texels.end(), {0, 128, 255, 255});
  CpuImage face;
  face.pixels = texels.data();
  face.width = face.height = 4;
  face.type = IMAGE_TYPE_RGBA8;
  for (uint32_t layer = 0; layer < 6; ++layer) ASSERT_TRUE(txtUpdate(cube, &face, layer));
  EnvMapResource* env = add_envmap_resource(project->resources, "test env", cube, nullptr);

  const struct {
    const char* what;
    const char* envmapName;
    Rgba expected;
  } cases[] = {{"no environment map: the fog colour", "env_texture::default", {1.0f, 0.5f, 0.25f, 1.0f}},
               {"an environment map: its colour", "test env", {0.0f, 0.5f, 1.0f, 1.0f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    deferredClearTargets();
    {
      RenderState state;
      state.cull = 2;
      state.depthCompare = 1;
      state.depthWrite = 1;
      state.blendOp = 0;
      RenderContext context;
      // Drawn as the G-buffer writers draw, marking the stencil.
      ASSERT_TRUE(BeginRenderGfx(context, half, renderer->fbDeep, deferredGBufferWriterState(state)));
      ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 6, 1));
      EndRender(context);
    }
    p->fogColor.value[0] = 1.0f;
    p->fogColor.value[1] = 0.5f;
    p->fogColor.value[2] = 0.25f;
    p->envmap.text = c.envmapName;
    p->Background(frameContextOfGlobals());
    deferredCollectLights({});
    setcurrent(renderer->fbDeepShadow);
    p->Lighting(frameContextOfGlobals());
    const std::vector<Rgba> img = readRgba16f(renderer->globalShadows);
    int drawnKept = 0, background = 0;
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const Rgba px = img[y * kSize + x];
        if (x < kSize / 2) drawnKept += px.a == 1.0f;
        else
          background += std::abs(px.r - c.expected.r) < 0.01f && std::abs(px.g - c.expected.g) < 0.01f &&
                        std::abs(px.b - c.expected.b) < 0.01f && px.a == 0.0f;
      }
    EXPECT_EQ(drawnKept, int(kSize * kSize / 2));
    EXPECT_EQ(background, int(kSize * kSize / 2));
  }
  project->resources->resources.erase("test env");
  delete env;
}

TEST_F(ScenePlayerTest, PickingFindsTheOwnerOfTheMaterialUnderThePositionAndNothingOutside) {
  makeRenderer();
  sceneplayerfx* p = addPlayer();
  FakeDrawer* drawer = add<FakeDrawer>("D");
  drawer->uuid = 0x1234567;
  materialTableBeginFrame();
  materialTableAppend(SurfaceMaterial{});
  SurfaceMaterial owned;
  owned.owner = drawer->uuid;
  const int index = materialTableAppend(owned);  // 2
  ASSERT_EQ(index, 2);
  // A stale entry past the ones in use this frame still names the component.
  materialTable[7].owner = drawer->uuid;

  // Every pixel carries `tagIndex`; two steps, since a step reads what the previous one fetched.
  auto pick = [&](int x, int y, uint32_t tagIndex) {
    const uint32_t tags[4] = {0, 0, tagIndex, 0};
    txtClearColorUint(renderer->metalnessRoughnessMaterialTags, tags);
    p->pickX = x;
    p->pickY = y;
    p->ComponentPicking(frameContextOfGlobals());
    gpu_finish();
    p->ComponentPicking(frameContextOfGlobals());
    gpu_finish();
  };
  const struct {
    const char* what;
    int x, y;
    uint32_t tagIndex;
    int expectedIndex;
    EngineComponent* expected;
  } cases[] = {
      {"inside, an entry of this frame", 3, 5, 2, 2, drawer},
      {"x at the width", int(kSize), 0, 2, -1, nullptr},
      {"negative y", 0, -1, 2, -1, nullptr},
      {"inside, an index past the entries in use", 3, 5, 7, 7, nullptr},
      {"inside, the default entry", 3, 5, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pick(c.x, c.y, c.tagIndex);
    EXPECT_EQ(p->pickedMaterialIndex, c.expectedIndex);
    EXPECT_EQ(p->pickedComponent, c.expected);
  }
  // A deleted component is never left picked.
  pick(3, 5, 2);
  ASSERT_EQ(p->pickedComponent, drawer);
  remove(drawer);
  EXPECT_EQ(p->pickedComponent, nullptr);
  materialTable[2] = materialTable[7] = SurfaceMaterial{};
  materialTableBeginFrame();
}

}  // namespace
