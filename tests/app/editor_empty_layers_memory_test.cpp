// The editor's start ("-ui -win") with projects that hold nothing but the default graph (a scene
// player, a voxelizer, a ray tracer; no scene): each is drawn as a layer from the first frame, and
// a layer whose frames draw no surface holds no G-buffer of its own. The device memory held at its
// peak over the first frames grows with each such project by less than a layer's full set of
// targets would take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/api/grd_context.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "support/child_process.h"
#include "support/gpu/program_run.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"
#include "system/vulkan/gpu_memory.h"

namespace {
namespace fs = std::filesystem;

struct StartPeak {
  uint64_t bytes = 0;   // the most device memory in use as any frame began
  uint64_t pixels = 0;  // the reference size the layers were drawn at
};

// The editor started on `projects` empty projects of a fresh asset folder, in a child process (each
// start is the program's first in its process); its peak as frame `kFrames` ends.
StartPeak editorStartPeak(int projects) {
  constexpr int kFrames = 10;
  testpaths::TempDir assets;
  const fs::path source = fs::path(DREVLIN_SOURCE_DIR) / "assets";
  for (const char* f : {"shaders", "internal"}) fs::copy(source / f, assets.path / f, fs::copy_options::recursive);
  const fs::path result = assets.path / "peak.txt";
  const int status = inChildProcess(
      [&] {
        std::vector<std::string> args = {"-ui", "-win", "-assets", assets.str()};
        for (int i = 0; i < projects; ++i) args.insert(args.end(), {"-project", "empty" + std::to_string(i)});
        uint64_t peak = 0, pixels = 0;
        const ProgramRun run =
            runProgram(args, assets.path / "app_log.txt", kFrames, 0.0f, false, 1.0f / 60.0f, [&](int) {
              peak = std::max<uint64_t>(peak, gfxContext().allocator->bytesInUse());
              pixels = uint64_t(referenceWidth) * uint64_t(referenceHeight);
            });
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.frames, kFrames);
        validation_expect_none_taken();
        std::ofstream(result) << peak << " " << pixels;
      },
      240);
  EXPECT_EQ(status, 0) << "the editor's start with " << projects << " projects";
  StartPeak peak;
  std::ifstream(result) >> peak.bytes >> peak.pixels;
  return peak;
}

TEST(EditorStartMemory, AnEmptyProjectsLayerHoldsNoGBufferOfItsOwn) {
  const StartPeak one = editorStartPeak(1);
  const StartPeak five = editorStartPeak(5);
  ASSERT_GT(one.bytes, 0u);
  ASSERT_GT(five.pixels, 0u);
  ASSERT_EQ(one.pixels, five.pixels);
  // Per extra layer: its lighting target (8 bytes a pixel), ambient occlusion (2) and composite pair
  // (16), and what a project holds whatever its size (about 4 a pixel at this size): about 30. A
  // G-buffer of its own (depth pair, albedo, normals, material tags) makes it about 58.
  const double perLayer = double(five.bytes - std::min(five.bytes, one.bytes)) / 4.0 / double(five.pixels);
  EXPECT_LT(perLayer, 36.0) << "bytes a pixel per extra empty layer; peaks " << one.bytes << " and " << five.bytes;
}

}  // namespace
