#pragma once
// Fixture of the loader tests: the GPU test device, a fresh asset folder holding copies of the
// glTF and LightWave fixtures (tests/data/scene, made by the scripts in fixtures/), and a fresh
// resource manager and component list as the current ones.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/core/data.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/scene/atlas.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/loaders/gltf_loader.h"
#include "engine/scene/resource_records.h"
#include "support/gpu/gpu_fixture.h"
#include "support/test_paths.h"

class LoaderTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    savedBase = assetBasePath;
    std::filesystem::copy(testpaths::data_dir() / "scene", assets.path, std::filesystem::copy_options::recursive);
    dataSetBasePath(assets.str().c_str());
    previousResources = currentResources;
    previousComponents = currentComponents;
    currentResources = &manager;
    currentComponents = &components;
  }
  void TearDown() override {
    freeRecords(manager);
    for (Object* o : objects) freeObject(o);
    for (ObjectAnimation* a : animations) freeAnimation(a);
    for (EngineComponent* c : components) delete c;
    components.clear();
    currentResources = previousResources;
    currentComponents = previousComponents;
    dataSetBasePath(savedBase.c_str());
    GpuTest::TearDown();
  }

  // Nothing in the engine frees what the loaders make: the records of the manager are freed at
  // the end of the test, and so are the objects and animations a test hands to these lists.
  // Textures stay: the loaders' caches hold them for the whole run.
  void freeRecord(Resource* record) {
    if (!record) return;
    if (record->type == ResourceType_Object) {
      auto* r = static_cast<ObjectResource*>(record);
      keep(r->object);
      keep(r->simplifiedObject);
    } else if (record->type == ResourceType_Gradient) {
      delete static_cast<GradientResource*>(record)->gradient;
    }
    delete record;
  }
  void freeRecords(ResourceManager& records) {
    for (auto& [name, record] : records.resources) freeRecord(record);
    records.resources.clear();
  }
  // Adds an object (and its animation) to those freed at the end; null and repeats are ignored.
  void keep(Object* object) {
    if (!object) return;
    objects.insert(object);
    if (object->animation) animations.insert(object->animation);
  }
  static void freeObject(Object* object) {
    GeometryDestroy(object->geometry);
    delete object;
  }
  static void freeAnimation(ObjectAnimation* animation) {
    for (AnimationNode* n : animation->nodes) delete n;
    for (AnimationClip* c : animation->animations) delete c;
    for (AnimationSkin* s : animation->skins) delete s;
    delete animation;
  }

  std::set<Object*> objects;
  std::set<ObjectAnimation*> animations;
  testpaths::TempDir assets;
  std::string savedBase;
  ResourceManager manager;
  std::vector<EngineComponent*> components;
  ResourceManager* previousResources = nullptr;
  std::vector<EngineComponent*>* previousComponents = nullptr;
};

// Loader tests of files whose images become textures: those textures are the records' own (no
// cache holds them) and go with the test.
class LoaderWithImagesTest : public LoaderTest {
 protected:
  void TearDown() override {
    for (auto& [name, record] : manager.resources)
      if (record->type == ResourceType_Texture) txtRelease(static_cast<TextureResource*>(record)->texture);
    LoaderTest::TearDown();
  }
  ObjectResource* object(const std::string& name) {
    return static_cast<ObjectResource*>(get_by_name_type(name, ResourceType_Object));
  }
};
