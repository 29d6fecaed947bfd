#pragma once
// Fixture of the loader tests: the GPU test device, a fresh asset folder holding copies of the
// glTF and LightWave fixtures (tests/data/scene, made by the scripts in fixtures/), and a fresh
// resource manager and component list as the current ones.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/data.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "support/gpu_fixture.h"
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
    for (EngineComponent* c : components) delete c;
    components.clear();
    currentResources = previousResources;
    currentComponents = previousComponents;
    dataSetBasePath(savedBase.c_str());
    GpuTest::TearDown();
  }

  testpaths::TempDir assets;
  std::string savedBase;
  ResourceManager manager;
  std::vector<EngineComponent*> components;
  ResourceManager* previousResources = nullptr;
  std::vector<EngineComponent*>* previousComponents = nullptr;
};
