#pragma once
// Fixtures of the tests that run the deferred renderer in this process:
// - RendererTest: a DrawTest whose asset folder holds the repository's shaders, with a project made
//   current and a renderer at a small reference size made current, as the scene tests' frames need;
//   it frees the project's components, the object records it was given and the renderer at its end.
// ScopedCurrentRenderer (current_renderer.h) makes a renderer current for a scope;
// releaseDeferredRenderer (renderer_release.h) frees a renderer a test made itself.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/half.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/resource_records.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_release.h"

// The renderer in this process: SetUp copies folders of the repository's assets into the asset
// folder, calls prepare(), sets the reference size, makes a project current and a renderer of that
// size current; TearDown deletes the project's components (last made first), the object records
// given to addObject and the project, clears the light list, frees the renderer, and puts the
// reference size, the current renderer and the current ray-trace partition back as they were.
class RendererTest : public DrawTest {
 protected:
  struct Setup {
    int width = 64, height = 32;                                // the reference size the renderer's targets take
    const char* project = "scene";                              // the name of the project made current; null: none
    std::vector<std::string> assets = {"shaders", "internal"};  // copied from the repository's assets
    bool programs = true;                                       // deferredCreateSharedRecords
    bool indirectBuilders = true;                               // the renderer's programs, prewarmed
    bool startFrame = true;                                     // the renderer's targets cleared as a frame starts
  };
  explicit RendererTest(Setup setup) : setup_(setup) {}

  void SetUp() override {
    DrawTest::SetUp();
    savedWidth = referenceWidth;
    savedHeight = referenceHeight;
    savedPartition = currentRaytracePartition;
    namespace fs = std::filesystem;
    for (const std::string& folder : setup_.assets) {
      const fs::path from = testpaths::data_dir() / "../../assets" / folder;
      ASSERT_TRUE(fs::is_directory(from)) << from;
      fs::copy(from, assets.path / folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    prepare();
    if (HasFatalFailure()) return;
    referenceWidth = setup_.width;
    referenceHeight = setup_.height;
    if (setup_.project) {
      project = new Project(setup_.project);
      projectMakeCurrent(project);
    }
    deferredCreateGlobalTargets();
    if (setup_.programs) deferredCreateSharedRecords();
    if (setup_.indirectBuilders) rendererProgramsPrewarm();
    renderer = deferredCreateTargets();
    current.set(renderer);
    if (setup_.startFrame) deferredStartFrameTargets();
  }
  void TearDown() override {
    freeProject();
    lightList.clear();
    currentFramebuffer = nullptr;
    releaseDeferredRenderer(renderer);
    renderer = nullptr;
    currentRaytracePartition = savedPartition;
    referenceWidth = savedWidth;
    referenceHeight = savedHeight;
    DrawTest::TearDown();
  }

  // Deletes the project's components (last made first), the object records given to addObject and
  // the project. TearDown does it; a subclass that frees what hangs on them calls it first.
  void freeProject() {
    gpu_finish();
    if (project) {
      std::vector<EngineComponent*>& components = *project->components;
      for (auto it = components.rbegin(); it != components.rend(); ++it) delete *it;
      components.clear();
    }
    for (ObjectResource* r : records) {
      GeometryDestroy(r->object->geometry);
      delete r->object;
      delete r;
    }
    records.clear();
    if (project) {
      projectMakeCurrent(nullptr);
      delete project->components;
      delete project->resources;
      delete project;
      project = nullptr;
    }
  }

  // Runs once the asset folder is filled, before the project and the renderer are made: the place
  // for what the test's nodes need first (the built-in materials, a node library's install).
  virtual void prepare() {}

  // An object of `geometry` under `name` in the current project's resources, freed at the end.
  ObjectResource* addObject(const std::string& name, Geometry* geometry) {
    auto* record = new ObjectResource(name);
    record->object = entCreateObjectFromGeometry(geometry);
    record->object->name = name;
    resInsert(currentResources, record);
    records.push_back(record);
    return record;
  }

  // The channels of mip 0 of a texture of half-float channels, as floats in memory order.
  static std::vector<float> readHalf4(const TextureDesc* t) {
    const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + 2 * i, 2);
      out[i] = HalfToFloat(h);
    }
    return out;
  }

  Setup setup_;
  ScopedCurrentRenderer current;  // made with the fixture: the renderer before the test comes back
  Project* project = nullptr;
  DeferredRenderer* renderer = nullptr;
  std::vector<ObjectResource*> records;
  int savedWidth = 0, savedHeight = 0;
  RaytracePartition* savedPartition = nullptr;
};
