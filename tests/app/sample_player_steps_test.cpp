// The bundled sample show as the player plays it: the "titles" and "sample" projects loaded with
// the play command's arguments in this process, prewarmed at an eighth of the presented size, then
// drawn at that size (at the sample's render scale, brought up to it) at the player's own frame
// steps on this machine (0.2 to 0.7 s of show time, so things move between frames), on lavapipe
// with validation on. Each check compares the presented pictures of a stretch of the show with the
// same frames drawn with one thing changed, and writes both as PNGs beside the test's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/renderer/render_quality.h"
#include "fx/image/postdepthoffieldfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "sequencer/sequencer.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/psnr.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;

// Presented at this size: the prewarm draws at an eighth of it (its shorter side keeps 32 pixels).
constexpr int kWidth = 480, kHeight = 270;
// The player's steps on this machine, in turn.
constexpr float kSteps[] = {0.3f, 0.6f, 0.2f, 0.5f, 0.7f, 0.4f};
// The largest share of a picture's edge pixels with no edge within two pixels in the picture it is
// compared with (addedEdges), as in the section tests.
constexpr double kAddedEdges = 0.001;

using Picture = std::vector<float>;  // three floats a pixel, rows from the top

// Times from `from` up to `to` at the player's steps.
std::vector<float> playerTimes(float from, float to) {
  std::vector<float> times;
  size_t i = 0;
  for (float t = from; t <= to; t += kSteps[i++ % std::size(kSteps)]) times.push_back(t);
  return times;
}

// A picture of one value a pixel as grey, for a person to look at.
Picture grey(const std::vector<float>& values) {
  Picture out(values.size() * 3);
  for (size_t i = 0; i < values.size(); ++i) out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = values[i];
  return out;
}

// The mean edge magnitude of a picture (edgeMagnitudes): how sharp it is.
double sharpness(const Picture& p) {
  const std::vector<float> edges = edgeMagnitudes(p, kWidth, kHeight);
  return std::accumulate(edges.begin(), edges.end(), 0.0) / double(edges.size());
}

class SamplePlayerSteps : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    log_reset("sample_player_steps_log.txt");
    // The player presents at its window's size and draws at the sample's render scale of it.
    referenceWidth = presentationWidth = kWidth;
    referenceHeight = presentationHeight = kHeight;
  }
  void TearDown() override {
    gpu_finish();
    renderQuality.fresh = false;
    presentationWidth = presentationHeight = 0;
    leaveLoadedProjects();
    log_reset();
    GpuTest::TearDown();
  }

  // Starts the show as the player does, from a fresh copy of the repository's assets: the projects
  // loaded with scripts/play.sh's arguments (without an audio server: frame-number time), then the
  // prewarm. The projects loaded before stay alive (nothing tears a loaded project down) but leave
  // the list, so each start begins from the same state.
  void start() {
    gpu_finish();
    leaveLoadedProjects();
    copies.push_back(std::make_unique<testpaths::TempDir>());
    const fs::path folder = copies.back()->path;
    fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", folder, fs::copy_options::recursive);
    dataSetBasePath(copies.back()->str().c_str());
    commandLine = std::make_unique<TestCommandLine>(std::vector<std::string>{
        "-assets", copies.back()->str(), "-project", "titles", "-project", "sample", "-record"});
    loadProjectsAsThePlayerDoes({"titles", "sample"});
    testing::internal::CaptureStdout();
    prewarm();
    testing::internal::GetCapturedStdout();
  }

  // The sample's component of type T named `name` (any, when empty).
  template <typename T>
  static T* sampleComponent(const std::string& name = "") {
    for (Project* p : projectList)
      if (p->name == "sample")
        for (EngineComponent* c : *p->components)
          if (auto* found = dynamic_cast<T*>(c); found && (name.empty() || c->name == name)) return found;
    return nullptr;
  }

  // The presented pictures of `times`, drawn one after the other from the start.
  std::vector<Picture> play(const std::vector<float>& times) {
    std::vector<Picture> pictures;
    for (float t : times) {
      RenderFrame(t, false);
      gpu_finish();
      const TextureDesc* presented = presentedPicture();
      EXPECT_NE(presented, nullptr);
      if (!presented) return {};
      EXPECT_EQ(presented->width, uint32_t(kWidth));
      pictures.push_back(readRgb(presented));
    }
    return pictures;
  }

  static void write(const std::string& stem, float t, const Picture& p) {
    char name[160];
    std::snprintf(name, sizeof name, "%s_%05.2f.png", stem.c_str(), double(t));
    writeRgbPng(name, p, kWidth, kHeight);
  }

  std::vector<std::unique_ptr<testpaths::TempDir>> copies;  // the asset copies loaded so far
  std::unique_ptr<TestCommandLine> commandLine;
};

// The show's first frame after the prewarm shows the textures read by name as made for it, not as
// the prewarm left them: the torus's material reads the "Pattern" generator's texture by name.
// Drawn again at the same time, as a show that starts there after a frame at that time, the first
// frame is the same picture.
TEST_F(SamplePlayerSteps, TheFirstFrameShowsTheTexturesReadByNameAsMadeForIt) {
  start();
  const Picture first = play({0.0f}).at(0);
  timestepFirstFrame = true;
  const Picture again = play({0.0f}).at(0);
  validation_expect_none_taken();
  write("sample_first_frame", 0.0f, first);
  write("sample_first_frame_again", 0.0f, again);
  // The torus stands in this box of the picture (rows from the top).
  std::vector<uint8_t> torus(size_t(kWidth) * kHeight, 0);
  for (int y = 55; y < 125; ++y)
    for (int x = 245; x < 305; ++x) torus[size_t(y) * kWidth + size_t(x)] = 1;
  const double whole = psnr(first, again), crop = psnrWhere(first, again, torus);
  RecordProperty("first_frame_psnr", std::to_string(whole));
  RecordProperty("first_frame_torus_psnr", std::to_string(crop));
  std::printf("first frame against the same frame drawn again: %.1f dB, the torus %.1f dB\n", whole, crop);
  EXPECT_GT(crop, 40.0) << "the torus in the first frame against the same frame drawn again";
  EXPECT_GT(whole, 40.0) << "the first frame against the same frame drawn again";
}

// In the break the voxel light and the fog run on their reduced grids. At the player's steps, with
// the camera flying and the sphere growing between frames, the frames drawn with whatever the
// renderer keeps from the frames before add no edge to the same frames drawn fresh (nothing taken
// from a frame before): no dotted traces on the cubes, no specks on the sphere, no checker on the
// mirror floor.
TEST_F(SamplePlayerSteps, TheBreaksVoxelLightAndFogAddNoEdgesToTheFramesDrawnFresh) {
  const std::vector<float> times = playerTimes(55.2f, 63.0f);
  start();
  const std::vector<Picture> shown = play(times);
  start();
  renderQuality.fresh = true;
  const std::vector<Picture> whole = play(times);
  renderQuality.fresh = false;
  ASSERT_EQ(shown.size(), times.size());
  ASSERT_EQ(whole.size(), times.size());
  validation_expect_none_taken();
  for (size_t i = 0; i < times.size(); ++i) {
    if (times[i] < 56.0f) continue;  // the light and the fog come up over the second before
    SCOPED_TRACE(testing::Message() << times[i] << " s");
    write("sample_break_shown", times[i], shown[i]);
    write("sample_break_fresh", times[i], whole[i]);
    std::vector<float> added;
    const double share = addedEdges(shown[i], whole[i], kWidth, kHeight, 3, 0.02f, 2, &added);
    write("sample_break_added_edges", times[i], grey(added));
    RecordProperty("break_" + std::to_string(int(times[i] * 100.0f)) + "_added_edges", std::to_string(share));
    EXPECT_LE(share, kAddedEdges) << "share of the shown picture's edge pixels with no edge within two pixels in the "
                                     "picture drawn fresh";
  }
}

// The drop's depth of field comes up from "Focus Scale" 0 over the second before 64 s and goes
// back to 0 over the second before 80 s. At the player's steps every frame of those ramps keeps
// most of the picture's edges (the focus stays sharp: no frame is blurred whole) and adds none to
// the picture drawn without the depth of field (a blur only softens: no hard line where a thin band
// at the focus stays sharp in a blurred picture).
TEST_F(SamplePlayerSteps, TheDepthOfFieldRampsNeverBlurAFrameWhole) {
  // Frames a hundredth of a second into each ramp and before its end, and the player's steps
  // through both.
  std::vector<float> times = {62.9f, 63.01f, 63.4f};
  for (float t : playerTimes(63.6f, 65.0f)) times.push_back(t);
  for (float t : {78.8f, 79.3f, 79.99f, 80.01f}) times.push_back(t);
  for (float t : playerTimes(80.3f, 81.5f)) times.push_back(t);
  start();
  const std::vector<Picture> blurred = play(times);
  start();
  auto* dof = sampleComponent<postdepthoffieldfx>();
  ASSERT_NE(dof, nullptr);
  // Without the depth of field: its keyed scale held at 0, which the chain passes through.
  ASSERT_TRUE(Sequencer::HasActiveTrack(&dof->focusScale)) << "the sample keys its depth of field";
  Sequencer::GetTrack(&dof->focusScale).active = false;
  dof->focusScale.value[0] = 0.0f;
  const std::vector<Picture> sharp = play(times);
  Sequencer::GetTrack(&dof->focusScale).active = true;
  ASSERT_EQ(blurred.size(), times.size());
  ASSERT_EQ(sharp.size(), times.size());
  validation_expect_none_taken();
  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(testing::Message() << times[i] << " s");
    write("sample_dof_shown", times[i], blurred[i]);
    write("sample_dof_without", times[i], sharp[i]);
    const double kept = sharpness(blurred[i]) / std::max(sharpness(sharp[i]), 1e-9);
    const double share = addedEdges(blurred[i], sharp[i], kWidth, kHeight);
    const std::string key = "dof_" + std::to_string(int(times[i] * 100.0f));
    RecordProperty(key + "_edges_kept", std::to_string(kept));
    RecordProperty(key + "_added_edges", std::to_string(share));
    EXPECT_GE(kept, 0.8) << "the mean edge of the shown picture over that of the picture without the depth of field";
    EXPECT_LE(share, kAddedEdges) << "share of the shown picture's edge pixels with no edge within two pixels in the "
                                     "picture without the depth of field";
  }
}

}  // namespace
