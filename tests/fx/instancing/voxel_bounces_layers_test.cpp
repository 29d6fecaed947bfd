// The voxel and trace-bounce generators in a show of two layers played the way the player plays
// it: "lit" (the scene of voxel_bounces_graph.h with its ray tracer) and then "bare" (the same
// scene without a ray tracer), both on the timeline at every frame. Each layer's generators read
// the ray tracer of their own project: "lit" finds its voxels and faces although the scene player
// made last is "bare"'s, and "bare" reads the zeroed stand-ins and places nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/api/grd_buffer.h"
#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/instancing.h"
#include "fx/instancing/instancingtracebouncesfx.h"
#include "fx/instancing/instancingvoxelizerfx.h"
#include "support/command_line.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/test_paths.h"
#include "voxel_bounces_graph.h"

namespace {
namespace fs = std::filesystem;
using namespace voxelbounces;

class VoxelBouncesLayers : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    static testpaths::TempDir* folder = nullptr;
    if (folder) return;
    folder = new testpaths::TempDir();  // kept for the process: the loaded projects read from it
    testpaths::copy_engine_assets(folder->path);
    for (const char* name : {"lit", "bare"}) {
      const fs::path project = folder->path / "projects" / name;
      fs::create_directories(project);
      testpaths::write_file(project / "resources.json", R"({"scene_uri_resources": [], "texture_resources": []})");
      testpaths::write_file(project / "sequencer.json",
                            R"({"global": {"frame_current": 0, "frame_end": 100000, "frame_start": 0},
                               "projects": [{"name": "lit", "ranges": [{"frame_end": 100000, "frame_start": 0}]},
                                            {"name": "bare", "ranges": [{"frame_end": 100000, "frame_start": 0}]}]})");
      testpaths::write_file(project / "graph.json", graphFile(std::string(name) == "lit"));
    }
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    dataSetBasePath(folder->str().c_str());
    static TestCommandLine* line = new TestCommandLine({"-project", "lit", "-project", "bare", "-record"});
    line->use();
    loadProjectsAsThePlayerDoes({"lit", "bare"});
  }
  void TearDown() override {
    gpu_finish();
    GpuTest::TearDown();
  }

  template <class T>
  static T* find(const std::string& projectName, const std::string& name) {
    for (Project* p : projectList)
      if (p->name == projectName)
        for (EngineComponent* c : *p->components)
          if (c->name == name) return dynamic_cast<T*>(c);
    return nullptr;
  }
  static uint32_t placed(const InstancingBuffers* set) {
    const std::vector<uint8_t> bytes = gpu_read_buffer(set->paramsBuffer, 12, 4);
    uint32_t word = 0;
    std::memcpy(&word, bytes.data(), 4);
    return word;
  }
};

TEST_F(VoxelBouncesLayers, ALayerWithoutARaytracerNeverReadsAnotherLayersPartition) {
  static float t = 2.0f;
  for (int i = 0; i < 4; ++i, t += 1.0f / 60.0f) RenderFrame(t, false);
  gpu_finish();
  for (const char* layer : {"lit", "bare"}) {
    SCOPED_TRACE(layer);
    auto* cells = find<instancingvoxelizerfx>(layer, "Cells");
    auto* bounces = find<instancingtracebouncesfx>(layer, "Bounces");
    ASSERT_NE(cells, nullptr);
    ASSERT_NE(bounces, nullptr);
    EXPECT_TRUE(cells->dispatched);
    EXPECT_TRUE(bounces->dispatched);
    const bool lit = std::string(layer) == "lit";
    if (lit) {
      EXPECT_GT(placed(cells->buffers), 0u) << "the crate's cells";
      EXPECT_GT(placed(bounces->buffers), 0u) << "the walls' hits";
    } else {
      EXPECT_EQ(placed(cells->buffers), 0u) << "voxels of the other layer";
      EXPECT_EQ(placed(bounces->buffers), 0u) << "faces of the other layer";
    }
  }
}

}  // namespace
