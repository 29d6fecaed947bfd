// The editor's start as a user starts it ("-ui -win", a project of the asset folder), with a
// project whose first frame uploads a mesh of about 46 MB (a torus of 40000 x 16 steps): the
// staging those uploads fill is given back within the first frames, not held while the frame slot
// that took them goes round idle. The editor runs no prewarm, which is where the player lets such
// staging go.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_buffer.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
using namespace graphjson;
namespace fs = std::filesystem;

// Scene player 1 drawing camera 2's view of group 4, which holds primitive 3: a torus of 640,000
// vertices.
std::string bigMeshGraph() {
  const std::vector<std::string> components = {
      node(1, "Sceneplayer", "Sceneplayer", {input("fx", {401}), input("cmr", {201})}, {101, 102, 103, 104, 105, 106},
           {scalar("camera_idx", 0, 1), scalar("far", 0, 100)}),
      node(2, "Camera", "Camera", {}, {201, 202},
           {scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100), vec3("Position", 0, 1, -6),
            vec3("Rotation", 10, 0, 0)}),
      node(
          3, "Primitive", "Torus", {}, {301, 302},
          {scalar("type", 6, 0), scalar("subdivisions 1", 1, 40000), scalar("subdivisions 2", 1, 16),
           scalar("radius 1", 0, 1.5f), scalar("radius 2", 0, 0.4f)},
          R"("children": [{"branch_name": "materials", "children": [{"branch_name": "Material 0", "variables": []}], "variables": []}], )"),
      node(4, "SceneGroup", "Group", {input("child", {302})}, {401}, {}),
      node(8, "OutputBuffer", "Output", {input("img", {101})}, {801}, {}),
  };
  return R"({"components": [)" + join(components) + "]}";
}

TEST(EditorStartMemory, TheStagingTheFirstUploadsFilledIsGivenBackWithinTheFirstFrames) {
  testpaths::TempDir assets;
  testpaths::copy_engine_assets(assets.path);
  const fs::path project = assets.path / "projects" / "big";
  fs::create_directories(project);
  testpaths::write_file(project / "resources.json", R"({"scene_uri_resources": []})");
  testpaths::write_file(project / "sequencer.json",
                        R"({"global": {"frame_current": 0, "frame_end": 100000, "frame_start": 0},
                           "projects": [{"name": "big", "ranges": [{"frame_end": 100000, "frame_start": 0}]}]})");
  testpaths::write_file(project / "graph.json", bigMeshGraph());

  // The staging ring's bytes as each frame begins: frame n sees what frames 1 to n-1 left.
  constexpr int kFrames = 12;
  std::vector<uint64_t> staging;
  uint64_t slots = 0, slotSize = 0;  // the ring's own blocks
  const ProgramRun run = runProgram({"-ui", "-win", "-assets", assets.str(), "-project", "big"},
                                    assets.path / "app_log.txt", kFrames, 0.0f, false, 1.0f / 60.0f, [&](int) {
                                      const GpuBufferRingState ring = gpubufferRingState(RING_STAGING);
                                      staging.push_back(ring.bytes);
                                      slotSize = ring.slotSize;
                                      slots = uint64_t(ring.count) * ring.slotSize;
                                    });
  EXPECT_EQ(run.code, 0);
  ASSERT_EQ(run.frames, kFrames);
  validation_expect_none_taken();

  // The mesh went up through the staging: the slot that took it grew past its own block.
  EXPECT_GE(*std::max_element(staging.begin(), staging.end()), slots + slotSize);
  // Once that slot's next turn (frame 4) needed only its own block, the ring holds its slots
  // alone (the blocks are destroyed when the frames that may still read them have finished).
  for (size_t frame = 5; frame <= staging.size(); ++frame)
    EXPECT_EQ(staging[frame - 1], slots) << "frame " << frame << " began with " << staging[frame - 1] << " bytes";
}

}  // namespace
