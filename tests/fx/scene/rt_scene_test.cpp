// The ray tracer in a scene player's frames (frame driver, mesh renderers submitting their
// surfaces), on lavapipe with the validation layer: what a deleted ray tracer leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../engine/pipeline/drawing/draw_fixture.h"
#include "../../engine/renderer/renderer_release.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/deferred_targets.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/raytrace_partition.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayerfx.h"
#include "partition_scene.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 64;
constexpr int kHeight = 36;

class RtSceneFramesTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    for (const char* folder : {"shaders", "internal"})
      fs::copy(testpaths::data_dir() / "../../assets" / folder, assets.path / folder, fs::copy_options::recursive);
    lookupTexturesCreate();
    materialInstallCvarLookup();
    createBuiltinMaterials();
    fx_scene_install();
    savedWidth = referenceWidth;
    savedHeight = referenceHeight;
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    project = new Project("rt frames");
    projectMakeCurrent(project);
    deferredCreateGlobalTargets();
    deferredInitShaders();
    indirectBuildersInit();
    renderer = deferredCreateTargets();
    currentDeferredRenderer = renderer;
    deferredStartFrameTargets();
  }
  void TearDown() override {
    gpu_finish();
    for (EngineComponent* c : *project->components) delete c;
    project->components->clear();
    for (ObjectResource* r : records) {
      GeometryDestroy(r->object->geometry);
      delete r->object;
      delete r;
    }
    projectMakeCurrent(nullptr);
    delete project->components;
    delete project->resources;
    delete project;
    lightList.clear();
    currentFramebuffer = nullptr;
    releaseDeferredRenderer(renderer);
    currentRaytracePartition = nullptr;
    referenceWidth = savedWidth;
    referenceHeight = savedHeight;
    DrawTest::TearDown();
  }

  template <class T>
  T* add(EngineComponent* c) {
    currentComponents->push_back(c);
    return static_cast<T*>(c);
  }

  // A scene player with a camera looking at the origin from -z.
  sceneplayerfx* player() {
    Scene* scene = new Scene();
    Camera* camera = entCreateCamera(60.0f);
    camera->aspect = float(kWidth) / float(kHeight);
    camera->position = Vector(0, 2.0f, -5.0f);
    camera->rotation = Vector(20.0f, 0.0f, 0.0f);
    scene->cameras.push_back(camera);
    scene->activeCamera = camera;
    auto* node = add<sceneplayerfx>(sceneplayerCreateOwningScene("Sceneplayer", scene));
    node->VariablesLoaded();
    return node;
  }

  // A box mesh under `name` drawn by a reflected mesh renderer at `at`, scaled by `size`.
  meshrendererfx* box(sceneplayerfx* player, const std::string& name, const partscene::Vec3& at,
                      const partscene::Vec3& size) {
    auto* record = new ObjectResource(name);
    record->object = entCreateObjectFromGeometry(partscene::createBox(1));
    record->object->name = name;
    resInsert(currentResources, record);
    records.push_back(record);
    auto* node = add<meshrendererfx>(new meshrendererfx(name + " renderer"));
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    node->objectName.text = name;
    node->VariableChanged(&node->objectName);
    for (int a = 0; a < 3; ++a) {
      node->position.value[a] = at[a];
      node->scale.value[a] = size[a];
    }
    node->reflect.value[0] = 1.0f;
    player->fxInput->links.push_back(node->entityPin->id);
    return node;
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) deferredRenderBegin(Timestep{float(frame++) * 0.016f, 0.016f, 0});
    gpu_finish();
  }

  Project* project = nullptr;
  DeferredRenderer* renderer = nullptr;
  std::vector<ObjectResource*> records;
  int savedWidth = 0, savedHeight = 0;
  int frame = 0;
};

// Once the ray tracer is deleted, the frames have no partition: the mesh renderers submit nothing
// into the (process-wide) record the ray tracer used, whose surface count stays 0 instead of
// growing by the scene's surfaces every frame.
TEST_F(RtSceneFramesTest, ADeletedRaytracerLeavesNoSubmissionsBehind) {
  sceneplayerfx* scenePlayer = player();
  meshrendererfx* floor = box(scenePlayer, "floor", {0.0f, -0.05f, 0.0f}, {6.0f, 0.1f, 6.0f});
  box(scenePlayer, "cube", {0.0f, 0.5f, 0.0f}, {1.0f, 1.0f, 1.0f});
  auto* raytracer = add<raytracerfx>(raytracerfx::Create("Raytracer"));
  ASSERT_NE(raytracer, nullptr);
  RaytracePartition* partition = raytracer->partition;
  ASSERT_NE(partition, nullptr);

  frames(2);
  EXPECT_EQ(currentRaytracePartition, partition);
  EXPECT_EQ(partition->surfaceCount, 2u);
  EXPECT_EQ(floor->GetObjectIds(), std::vector<int>{0});

  currentComponents->erase(std::find(currentComponents->begin(), currentComponents->end(), raytracer));
  delete raytracer;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    frames(1);
    EXPECT_EQ(currentRaytracePartition, nullptr);
    EXPECT_EQ(partition->surfaceCount, 0u);
    EXPECT_TRUE(floor->GetObjectIds().empty());
  }

  // A new ray tracer takes the record up again from 0.
  add<raytracerfx>(raytracerfx::Create("Raytracer 2"));
  frames(2);
  EXPECT_EQ(currentRaytracePartition, partition);
  EXPECT_EQ(partition->surfaceCount, 2u);
}

}  // namespace
