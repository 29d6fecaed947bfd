// The bundled sample played by the program (a copy of the assets folder, "-project sample -record
// -win", on lavapipe with validation on) with one of its nodes placed far away, as a fuzzed graph
// or a slip of the keyboard places it: the ray tracer's grid, whose cells every traced ray walks,
// stays that of the scene the picture shows, so the prewarm and the frames cost what they cost
// without the far node. Each run is a fresh start of the program in a child process of its own,
// which hands back the grid its frames made (the bounds read-back of the partition).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "app/window.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/raytrace/partition.h"
#include "fx/scene/partition_step.h"
#include "support/child_process.h"
#include "support/gpu/program_run.h"
#include "support/graph_json_edit.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;

constexpr int kFrames = 6;
constexpr int kFloat3 = 5;  // the variable type graph.json stores a float3 as

// The grid a run's frames made ("BBoxBuffer": the cell size at byte 64, the list words used at
// 36, the occupied cells at 168) and how long the run took, prewarm included.
struct Grid {
  float cell[3] = {};
  uint32_t listWords = 0, occupied = 0;
  double seconds = 0;
  // The faces a ray tests on average in a cell it enters that holds any.
  double facesPerCell() const { return occupied ? double(listWords) / occupied : 0.0; }
};

// Plays the sample with `edit` made to its graph and answers the grid of its last frames.
Grid play(const std::function<void(nlohmann::json&)>& edit) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  const fs::path graphPath = assets.path / "projects/sample/graph.json";
  nlohmann::json graph = nlohmann::json::parse(testpaths::read_file(graphPath));
  edit(graph);
  testpaths::write_file(graphPath, graph.dump(2));

  const fs::path figures = assets.path / "grid.bin";
  const int status = inChildProcess(
      [&] {
        Grid grid;
        const auto start = std::chrono::steady_clock::now();
        // The grid does not depend on the picture's size: small frames keep the runs short.
        referenceSizeOverride[0] = 320, referenceSizeOverride[1] = 180;
        const ProgramRun run = runProgram({"-assets", assets.str(), "-project", "sample", "-record", "-win"},
                                          assets.path / "app_log.txt", kFrames, 20.0f, false, 0.3f, [&](int frame) {
                                            // The read-back holds a frame that has finished.
                                            const uint8_t* bytes =
                                                raytracePartitionBoundsReadback(currentRaytracePartition);
                                            if (frame < kFrames || !bytes) return;
                                            std::memcpy(grid.cell, bytes + 64, sizeof grid.cell);
                                            std::memcpy(&grid.listWords, bytes + 36, 4);
                                            std::memcpy(&grid.occupied, bytes + 168, 4);
                                          });
        grid.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.frames, kFrames);
        validation_expect_none_taken();
        std::ofstream(figures, std::ios::binary).write(reinterpret_cast<const char*>(&grid), sizeof grid);
      },
      600);
  EXPECT_EQ(status, 0);
  Grid grid;
  std::ifstream(figures, std::ios::binary).read(reinterpret_cast<char*>(&grid), sizeof grid);
  return grid;
}

// Places the node `name` at `position` (and scales it by `scale` when given).
std::function<void(nlohmann::json&)> place(const std::string& name, const std::vector<float>& position,
                                           const std::vector<float>& scale = {}) {
  return [=](nlohmann::json& graph) {
    nlohmann::json* node = graphedit::component(graph, name);
    ASSERT_NE(node, nullptr) << name;
    auto float3 = [](const std::vector<float>& v) { return nlohmann::json{{"x", v[0]}, {"y", v[1]}, {"z", v[2]}}; };
    graphedit::setVariable(*node, {}, "position", kFloat3, float3(position));
    if (!scale.empty()) graphedit::setVariable(*node, {}, "scale", kFloat3, float3(scale));
  };
}

// The cells are no larger than the sample's own and a ray finds as few faces in each, whichever
// node stands far away and however far: beyond the float range's end too, where its corners are
// not finite.
TEST(SampleFarNode, TheGridStaysThatOfTheSceneThePictureShows) {
  const Grid sample = play([](nlohmann::json&) {});
  ASSERT_GT(sample.occupied, 1000u);
  std::printf("the sample: %u cells hold %.2f faces each; prewarm and %d frames in %.1f s\n", sample.occupied,
              sample.facesPerCell(), kFrames, sample.seconds);

  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
  };
  const Case cases[] = {
      {"a mesh renderer at x = 2147483647", place("Cube Small", {2147483647.0f, 0.5f, -1.6f})},
      {"a primitive at (1e7, 1e7, 1e7)", place("Torus", {1e7f, 1e7f, 1e7f})},
      {"a mesh renderer at y = -1e5", place("Cube Small", {2.2f, -1e5f, -1.6f})},
      {"a mesh renderer past the float range", place("Cube Small", {3.4e38f, 3.4e38f, 0.0f}, {1e38f, 1e38f, 1e38f})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid far = play(c.edit);
    std::printf("%s: %u cells hold %.2f faces each; prewarm and %d frames in %.1f s\n", c.name, far.occupied,
                far.facesPerCell(), kFrames, far.seconds);
    for (int a = 0; a < 3; ++a)
      EXPECT_LE(far.cell[a], sample.cell[a])
          << "axis " << a << ": cells " << far.cell[a] / sample.cell[a] << " times the sample's";
    EXPECT_GT(far.occupied, sample.occupied / 2);
    EXPECT_LE(far.facesPerCell(), 1.25 * sample.facesPerCell());
  }
}

}  // namespace
