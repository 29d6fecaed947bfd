// Every node family drawn after a change of size, played the way the player plays a project: a
// project folder with its graph file, loaded as start-up loads it, the player's own prewarm (an
// eighth of the presented size), then frames at the full size a few tenths of a second apart, on
// lavapipe with validation on. The picture checked is the one the player presents.
//
// Each case's subject is red against the blue fog and fills the middle of the frame. The same
// graph is also loaded as a second project that never changes size: its frames, drawn at the
// same times after the same warm-up frames at the full size, are what the player's must show.
// A node that kept something of the prewarm's size (a framebuffer of its own, a target, a limit)
// draws its part small, in a corner, or not at all, and the pictures part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_context.h"
#include "engine/api/render_context.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "sequencer/sequencer.h"
#include "size_change_cases.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/show_fixture.h"
#include "support/test_paths.h"

namespace {
using namespace sizechange;

// The player's presented size; the prewarm draws at an eighth of it.
constexpr int kWidth = 512, kHeight = 288;
// The show's frames after the prewarm, at the player's steps.
constexpr float kTimes[] = {2.0f, 2.3f, 2.8f, 3.5f};

// ---- the picture ---------------------------------------------------------------------------------

using Picture = std::vector<float>;  // three floats a pixel, rows from the top

Extent redExtent(const Picture& p) {
  return sizechange::redExtent(kWidth, kHeight, [&p](int x, int y) {
    const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
    return sizechange::isRed(p[i], p[i + 1], p[i + 2]);
  });
}

void expectFillsTheMiddle(const Picture& p, const std::string& what) {
  sizechange::expectFillsTheMiddle(redExtent(p), kWidth, kHeight, what);
}

// The share of pixels whose colour differs by more than 0.1 in a channel.
double differingShare(const Picture& a, const Picture& b) {
  size_t differing = 0;
  const size_t n = std::min(a.size(), b.size()) / 3;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(a[i * 3 + size_t(c)] - b[i * 3 + size_t(c)]) > 0.1f) {
        ++differing;
        break;
      }
  return n ? double(differing) / double(n) : 1.0;
}

// ---- the run -------------------------------------------------------------------------------------

class SizeChangeShow : public ShowTest, public testing::WithParamInterface<Case> {
 protected:
  SizeChangeShow() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    presentationWidth = kWidth;
    presentationHeight = kHeight;
  }
  void TearDown() override {
    gpu_finish();
    presentationWidth = presentationHeight = 0;
    hotReloadEnabled = true;
    export_variables = false;
    syncToAudio = false;
    sequencerGet().export_time_to_global = false;
    leaveLoadedProjects();
    ShowTest::TearDown();
  }

  void writeProject(const std::string& name, const std::string& graph) {
    wholeTimelineSequencer(name);
    testpaths::write_file(projectFolder(name) / "resources.json", R"({"scene_uri_resources": []})");
    testpaths::write_file(projectFolder(name) / "graph.json", graph);
  }
  // After the prewarm a player without a sound server ("-record") runs on frame-number time.
  static void asThePlayerAfterItsPrewarm() {
    syncToAudio = false;
    sequencerGet().export_time_to_global = false;
  }
  // The show's frames: the presented picture of each.
  static std::vector<Picture> showFrames() {
    std::vector<Picture> pictures;
    // Each run's first frame continues none before it, as the player's show after its prewarm.
    timestepFirstFrame = true;
    for (float t : kTimes) {
      RenderFrame(t, false);
      gpu_finish();
      const TextureDesc* presented = presentedPicture();
      EXPECT_NE(presented, nullptr);
      if (!presented) return pictures;
      EXPECT_EQ(presented->width, uint32_t(kWidth));
      EXPECT_EQ(presented->height, uint32_t(kHeight));
      pictures.push_back(readRgb(presented));
    }
    return pictures;
  }
  // The prewarm's frames and settings, at the full size: what the show draws without a change
  // of size.
  static void warmAtTheFullSize() {
    export_variables = true;
    syncToAudio = true;
    sequencerGet().export_time_to_global = true;
    hotReloadEnabled = false;
    // A project shown alone from the timeline's start: one frame, 1 s in.
    RenderFrame(1.0f, true);
    SubmitCurrentRenderContext();
    gpu_finish();
    releaseLayerTargets();
  }

  TestCommandLine commandLine{{"-record"}};
};

TEST_P(SizeChangeShow, ThePictureAfterThePrewarmIsTheFullSizeOne) {
  const Case& c = GetParam();
  const std::string name = c.name;

  // The same project never drawn at another size.
  writeProject(name + "Unchanged", c.graph);
  loadProjectAsThePlayerDoes(name + "Unchanged");
  warmAtTheFullSize();
  asThePlayerAfterItsPrewarm();
  const std::vector<Picture> expected = showFrames();
  leaveLoadedProjects();
  ASSERT_EQ(expected.size(), std::size(kTimes));
  writeRgbPng(name + "_unchanged.png", expected.back(), kWidth, kHeight);
  expectFillsTheMiddle(expected.back(), "never resized");

  // As the player: its prewarm at an eighth of the size, then the show.
  writeProject(name, c.graph);
  loadProjectAsThePlayerDoes(name);
  testing::internal::CaptureStdout();
  prewarm();
  testing::internal::GetCapturedStdout();
  asThePlayerAfterItsPrewarm();
  const std::vector<Picture> shown = showFrames();
  ASSERT_EQ(shown.size(), std::size(kTimes));
  writeRgbPng(name + "_after_prewarm.png", shown.back(), kWidth, kHeight);
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame at " << kTimes[i] << " s");
    if (i > 0 || !c.emptyFirstFrame) expectFillsTheMiddle(shown[i], "after the prewarm");
    const double share = differingShare(shown[i], expected[i]);
    RecordProperty("frame_" + std::to_string(i) + "_differing_share", std::to_string(share));
    EXPECT_LT(share, 0.005) << "the picture after the prewarm is not the full-size one";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, SizeChangeShow, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
