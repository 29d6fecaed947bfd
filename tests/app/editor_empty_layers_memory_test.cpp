// The editor's start ("-ui -win") with projects that hold nothing but the default graph (a scene
// player, a voxelizer, a ray tracer; no scene): each is drawn as a layer from the first frame, and
// a layer whose frames draw no surface holds no G-buffer of its own. The device memory held at its
// peak over the first frames grows with each such project by less than a layer's full set of
// targets would take, and the layer's picture is the one it draws on surface images of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/deferred/targets.h"
#include "support/child_process.h"
#include "support/gpu/gpu_fixture.h"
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
  testpaths::copy_engine_assets(assets.path);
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

// What an empty project's layer composed (its composite pair and ambient occlusion, read back) as
// frame `kFrames` of the editor's start begins, and whether its surface images were its own then:
// with `own`, it is given its own from its second frame on, as a layer whose passes begin to draw
// surfaces is (deferredRenderBegin); without, it shows the shared cleared ones throughout.
struct LayerPicture {
  std::vector<uint8_t> bytes;
  bool ownSurfaces = false;
};
LayerPicture emptyLayerPicture(bool own) {
  constexpr int kFrames = 6;
  testpaths::TempDir assets;
  testpaths::copy_engine_assets(assets.path);
  const fs::path result = assets.path / "picture.bin";
  const int status = inChildProcess(
      [&] {
        LayerPicture picture;
        const ProgramRun run =
            runProgram({"-ui", "-win", "-assets", assets.str(), "-project", "empty"}, assets.path / "app_log.txt",
                       kFrames, 0.0f, false, 1.0f / 60.0f, [&](int frame) {
                         DeferredRenderer* r = projectList.empty() ? nullptr : projectList[0]->renderer;
                         if (!r || !r->fbDeep) return;
                         if (own) deferredMakeTargets(r, kDeferredSurfaceTargets);
                         if (frame < kFrames) return;
                         picture.ownSurfaces = deferredOwnsSurfaces(r);
                         for (const TextureDesc* image : {r->finalComposite[0], r->finalComposite[1], r->hbao})
                           if (image && image->id) {
                             const std::vector<uint8_t> bytes = gpu_read_texture(image->id);
                             picture.bytes.insert(picture.bytes.end(), bytes.begin(), bytes.end());
                           }
                       });
        EXPECT_EQ(run.code, 0);
        validation_expect_none_taken();
        std::ofstream out(result, std::ios::binary);
        out.put(picture.ownSurfaces ? 1 : 0);
        out.write(reinterpret_cast<const char*>(picture.bytes.data()), std::streamsize(picture.bytes.size()));
      },
      240);
  EXPECT_EQ(status, 0);
  std::ifstream in(result, std::ios::binary);
  LayerPicture picture;
  picture.ownSurfaces = in.get() == 1;
  picture.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return picture;
}

// An empty layer's picture reads none of its surface values (it is its black background); the test
// holds the switch to surfaces of its own in a running editor to the same picture, the validation
// layer silent.
TEST(EditorStartMemory, AnEmptyLayerGivenSurfacesOfItsOwnWhileRunningComposesTheSamePicture) {
  const LayerPicture shared = emptyLayerPicture(false);
  const LayerPicture own = emptyLayerPicture(true);
  EXPECT_FALSE(shared.ownSurfaces);
  EXPECT_TRUE(own.ownSurfaces);
  ASSERT_FALSE(shared.bytes.empty());
  EXPECT_EQ(shared.bytes.size(), own.bytes.size());
  EXPECT_TRUE(shared.bytes == own.bytes) << "the pictures differ";
}

}  // namespace
