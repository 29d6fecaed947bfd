// The scene player in a real graph on lavapipe: a graph file of a scene player, a light, a camera
// and a group loads whole and renders three frames in the order the player lays out; a project
// without a graph file starts with the default graph and saves it back whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/graph/component.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/command_line.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/renderer_release.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kW = 32, kH = 32;

// A scene player drawing a light (and a group holding that light) for a camera.
const char* kGraph = R"({"components": [
  {"id": 1, "name": "Player", "type": "Sceneplayer",
   "inputs": [{"name": "fx", "outputs": [301, 401]}, {"name": "cmr", "outputs": [201]}],
   "outputs": [{"id": 101}, {"id": 102}, {"id": 103}, {"id": 104}, {"id": 105}, {"id": 106}]},
  {"id": 2, "name": "Cam", "type": "Camera", "outputs": [{"id": 201}, {"id": 202}],
   "variables": {"branch_name": "Cam", "variables": [
     {"name": "Position", "type": 5, "value": {"x": 0.0, "y": 0.0, "z": -10.0}}]}},
  {"id": 3, "name": "Lamp", "type": "Light", "outputs": [{"id": 301}, {"id": 302}],
   "variables": {"branch_name": "Lamp", "variables": [
     {"name": "intensity", "type": 0, "value": {"v": 5.0}},
     {"name": "position", "type": 5, "value": {"x": 1.0, "y": 2.0, "z": 3.0}}]}},
  {"id": 4, "name": "Group", "type": "SceneGroup",
   "inputs": [{"name": "child", "outputs": [302]}], "outputs": [{"id": 401}],
   "variables": {"branch_name": "Group", "variables": [
     {"name": "position", "type": 5, "value": {"x": 10.0, "y": 0.0, "z": 0.0}}]}}
]})";

class ScenePlayerGraphTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    savedBase = assetBasePath;
    dataSetBasePath(assets.str().c_str());
    for (const char* folder : {"shaders", "internal"})
      fs::copy(testpaths::data_dir() / "../../assets" / folder, assets.path / folder, fs::copy_options::recursive);
    static bool started = false;
    if (!started) {  // once per process, as at start-up, at a small reference size
      started = true;
      referenceWidth = kW;
      referenceHeight = kH;
      lookupTexturesCreate();
      createBuiltinMaterials();
      deferredCreateGlobalTargets();
      deferredCreateSharedRecords();
      rendererProgramsPrewarm();
      fx_scene_install();
    }
    savedList.swap(projectList);
    savedCurrent = currentProject;
    savedHooks = programHooks();
  }
  void TearDown() override {
    gpu_finish();
    for (Project* p : projectList) freeProject(p);
    projectList.clear();
    projectList.swap(savedList);
    projectMakeCurrent(savedCurrent);
    if (renderer) releaseDeferredRenderer(renderer);
    renderPassLabelsShown = false;
    current.restore();
    currentFramebuffer = nullptr;
    programHooksInstall(savedHooks);
    dataSetBasePath(savedBase.c_str());
    GpuTest::TearDown();
  }
  Project* addProject(const std::string& name) {
    Project* p = projectCreate(name);
    projectList.push_back(p);
    projectMakeCurrent(p);
    return p;
  }
  // Components first (their records leave the map with them), then what loading left in it.
  static void freeProject(Project* p) {
    projectMakeCurrent(p);
    for (EngineComponent* c : *p->components) delete c;
    p->components->clear();
    for (auto& [name, record] : p->resources->resources) {
      if (record->type == ResourceType_Object) delete static_cast<ObjectResource*>(record)->object;
      delete record;
    }
    delete p->components;
    delete p->resources;
    delete p;
  }
  static std::vector<std::string> types(Project* p) {
    std::vector<std::string> out;
    for (EngineComponent* c : *p->components) out.push_back(c->GetTypeName() + ":" + c->name);
    return out;
  }

  testpaths::TempDir assets;
  std::string savedBase;
  std::vector<Project*> savedList;
  Project* savedCurrent = nullptr;
  ScopedCurrentRenderer current;  // the renderer before the test comes back at its end
  ProgramHooks savedHooks;
  DeferredRenderer* renderer = nullptr;
  TestCommandLine player{{}};
};

TEST_F(ScenePlayerGraphTest, PlayerLightCameraAndGroupLoadWholeAndRenderInTheLaidOutOrder) {
  Project* p = addProject("scene");
  testpaths::write_file(assets.path / "projects/scene/graph.json", kGraph);
  ASSERT_TRUE(Graph::Load("projects/scene/graph.json"));
  EXPECT_FALSE(dataIsRememberedBroken(dataFullPath("projects/scene/graph.json"))) << "loaded only in part";
  EXPECT_EQ(types(p), (std::vector<std::string>{"Sceneplayer:Player", "Camera:Cam", "Light:Lamp", "SceneGroup:Group"}));
  auto* player = dynamic_cast<sceneplayerfx*>((*p->components)[0]);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->scene->lights.size(), 1u);
  ASSERT_EQ(player->scene->cameras.size(), 2u);  // its own and the linked one

  // Nothing is drawn, so the background (the fog colour without an environment map) fills the
  // picture; no temporal blend and no volumetric fog, so it arrives as it is.
  const float fog[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  for (int i = 0; i < 4; ++i) player->fogColor.value[i] = fog[i];
  player->taaNewFrameBlend.value[0] = 1.0f;
  player->volumetricFogStrength.value[0] = 0.0f;

  renderer = deferredCreateTargets();
  current.set(renderer);
  renderPassLabelsShown = true;
  for (int frame = 0; frame < 3; ++frame) deferredRenderBegin(Timestep{float(frame) / 60.0f, 1.0f / 60.0f, 0});

  std::vector<std::string> labels;
  for (const RenderPassLabel& l : renderPassLabels) labels.push_back(l.label);
  // Registrations in processing order (upstream first: the light and its group through "fx",
  // then the camera through "cmr", the player last), their geometry passes before the light's
  // shadows; the lamp sits at its group's offset. The camera, which only places itself, has its
  // geometry pass alone.
  const std::vector<std::string> expected = {
      "RFI:Player / RenderBegin",       "RPI:Lamp / Geometry   11 2 3",   "RPI:Group / Geometry   10 0 0",
      "RPI:Cam / Geometry   0 0 -10",   "RPI:Player / Geometry   0 0 0",  "RPI:Lamp / Shadowmap   11 2 3",
      "RPI:Group / Shadowmap   10 0 0", "RPI:Player / Shadowmap   0 0 0", "RFI:Player / ShadowmapFinalize",
      "RFI:Player / GeometryPartition", "RFI:Player / Voxelization",      "RPI:Lamp / Deferred   11 2 3",
      "RPI:Group / Deferred   10 0 0",  "RPI:Player / Deferred   0 0 0",  "RFI:Player / ComponentPicking",
      "RFI:Player / VolumetricFog",     "RFI:Player / VoxelLighting",     "RFI:Player / ScreenSpaceAmbientOcclusion",
      "RFI:Player / Background",        "RFI:Player / VoxelizationDebug", "RFI:Player / Lighting",
      "RFI:Player / RenderEnd",         "RFI:Player / RenderWireframe",   "RFI:Player / Composite",
      "RFI:Player / ShadowmapCleanup",
  };
  EXPECT_EQ(labels, expected);
  // The player published the frame under its fixed names.
  auto* image =
      dynamic_cast<ImageBufferResource*>(get_by_name_type("Scene Output Color Depth", ResourceType_ImageBuffer));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->colour, renderer->finalComposite[renderer->pingPong]);
  EXPECT_EQ(image->depth, renderer->currentDepth());
  const std::vector<uint8_t> bytes = gpu_read_texture(image->colour->id);
  ASSERT_EQ(bytes.size(), size_t(kW * kH * 8));
  int background = 0;
  for (size_t i = 0; i < size_t(kW * kH); ++i) {
    uint16_t h[3];
    std::memcpy(h, bytes.data() + 8 * i, 6);
    bool match = true;
    for (int c = 0; c < 3; ++c) match = match && std::abs(HalfToFloat(h[c]) - fog[c]) < 0.01f;
    background += match;
  }
  EXPECT_EQ(background, kW * kH);
}

TEST_F(ScenePlayerGraphTest, AFreshProjectStartsWithTheDefaultGraphAndSavesItBackWhole) {
  programHooksInstall({&sceneplayerCreateOwningScene});
  Project* p = addProject("fresh");
  ProjectLoading();
  projectMakeCurrent(p);
  const std::vector<std::string> loaded = types(p);
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.front(), "Sceneplayer:Sceneplayer");
  auto* player = dynamic_cast<sceneplayerfx*>((*p->components)[0]);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->scene->cameras.size(), 1u);
  EXPECT_FLOAT_EQ(player->scene->cameras[0]->position.z, -100.0f);

  // Saved at close as the editor saves a project: its folder made, its graph written.
  std::vector<SaveHandler> handlers;
  handlers.swap(saveHandlers);
  bool saved = false;
  saveHandlerAdd([&saved] { saved = Graph::Save(dataFullPath(currentProject->path + "/graph.json")); });
  saveAllProjects();
  saveHandlers.swap(handlers);
  ASSERT_TRUE(saved);
  for (EngineComponent* c : *p->components) delete c;
  p->components->clear();
  ASSERT_TRUE(Graph::Load("projects/fresh/graph.json"));
  EXPECT_FALSE(dataIsRememberedBroken(dataFullPath("projects/fresh/graph.json"))) << "loaded only in part";
  EXPECT_EQ(types(p), loaded);
}

}  // namespace
