// The whole bundled sample show as the player plays it (the "titles" and "sample" projects loaded
// with the play command's arguments, prewarmed at an eighth of the presented size, then drawn at
// the sample's render scale and brought up to 480 x 270), at the player's frame steps on this
// machine (about a seventh of a second of show time) and on a busy one (0.4 to 2.5 s), with the
// camera flying as the show keys it and held where things move in front of it. Every frame drawn
// with its histories (the reduced passes' kept texels, the kept partition, voxel volume and shadow
// maps) is compared with the same frame drawn fresh (renderQuality.fresh: nothing taken from a
// frame before, the same reduced settings), tile by tile, so that a dot grid, a blotch or a trail
// that a history keeps in any tile fails; and the reduced frames with the frames drawn at full
// cost, tile by tile after a small blur that forgives softness, so that teeth and bands at the
// reduced images' edges fail. The worst frames are written as PNGs beside the test's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/renderer/render_quality.h"
#include "fx/scene/camerafx.h"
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

constexpr int kWidth = 480, kHeight = 270, kTile = 16;
constexpr float kShowEnd = 96.0f;

// One presented picture, 8 bits a channel, rows from the top.
using Picture = std::vector<uint8_t>;

Picture quantized(const std::vector<float>& rgb) {
  Picture p(rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i) p[i] = uint8_t(std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f));
  return p;
}

std::vector<float> floats(const Picture& p) {
  std::vector<float> out(p.size());
  for (size_t i = 0; i < p.size(); ++i) out[i] = float(p[i]) / 255.0f;
  return out;
}

// The luma of every pixel.
std::vector<float> luma(const Picture& p) {
  std::vector<float> out(p.size() / 3);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = (0.2126f * p[i * 3] + 0.7152f * p[i * 3 + 1] + 0.0722f * p[i * 3 + 2]) / 255.0f;
  return out;
}

// A 3 x 3 binomial blur of a one-channel picture (the border repeated): what a frame a pass drew
// softer differs by is mostly gone from it, what it drew wrong at an edge is not.
std::vector<float> blurred(const std::vector<float>& v) {
  std::vector<float> across(v.size()), out(v.size());
  const auto at = [](int i, int n) { return std::clamp(i, 0, n - 1); };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      across[size_t(y) * kWidth + x] = 0.25f * v[size_t(y) * kWidth + at(x - 1, kWidth)] +
                                       0.5f * v[size_t(y) * kWidth + x] +
                                       0.25f * v[size_t(y) * kWidth + at(x + 1, kWidth)];
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      out[size_t(y) * kWidth + x] = 0.25f * across[size_t(at(y - 1, kHeight)) * kWidth + x] +
                                    0.5f * across[size_t(y) * kWidth + x] +
                                    0.25f * across[size_t(at(y + 1, kHeight)) * kWidth + x];
  return out;
}

// How two pictures of one frame differ in their worst 16 x 16 tile.
struct TileDifference {
  double meanShift = 0;      // |mean a - mean b| of the luma (a blotch, a trail, a grid of dots)
  double meanAbsolute = 0;   // mean |a - b| of the luma
  int tileX = 0, tileY = 0;  // the tile of the worst mean |a - b|
  int addedEdges = 0;        // the most pixels of a tile with an edge that b has not within 2 pixels
  int edgeTileX = 0, edgeTileY = 0;
};

// The most pixels of `added` (1 where a picture adds an edge, addedEdges) in one tile, into `d`.
void worstEdgeTile(const std::vector<float>& added, TileDifference& d) {
  for (int ty = 0; ty * kTile < kHeight; ++ty)
    for (int tx = 0; tx * kTile < kWidth; ++tx) {
      int n = 0;
      for (int y = ty * kTile; y < std::min(kHeight, (ty + 1) * kTile); ++y)
        for (int x = tx * kTile; x < std::min(kWidth, (tx + 1) * kTile); ++x) n += added[size_t(y) * kWidth + x] > 0.5f;
      if (n > d.addedEdges) {
        d.addedEdges = n;
        d.edgeTileX = tx, d.edgeTileY = ty;
      }
    }
}

// What one comparison of two runs allows in any tile: the luma mean moving by `shift` and the mean
// |difference| reaching `absolute` (after the small blur when `blur`), and `edges` pixels with an
// edge the second picture has not within two pixels (-1: not judged).
struct Limits {
  double shift, absolute;
  bool blur = false;
  int edges = -1;
};

TileDifference worstTile(const std::vector<float>& a, const std::vector<float>& b) {
  TileDifference worst;
  for (int ty = 0; ty * kTile < kHeight; ++ty)
    for (int tx = 0; tx * kTile < kWidth; ++tx) {
      double sa = 0, sb = 0, sd = 0;
      int n = 0;
      for (int y = ty * kTile; y < std::min(kHeight, (ty + 1) * kTile); ++y)
        for (int x = tx * kTile; x < std::min(kWidth, (tx + 1) * kTile); ++x) {
          const size_t i = size_t(y) * kWidth + x;
          sa += a[i], sb += b[i], sd += std::fabs(a[i] - b[i]);
          ++n;
        }
      worst.meanShift = std::max(worst.meanShift, std::fabs(sa - sb) / n);
      if (sd / n > worst.meanAbsolute) {
        worst.meanAbsolute = sd / n;
        worst.tileX = tx, worst.tileY = ty;
      }
    }
  return worst;
}

// The difference of two pictures, times 8, for a person to look at.
std::vector<float> amplifiedDifference(const Picture& a, const Picture& b) {
  std::vector<float> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = std::min(1.0f, 8.0f * std::fabs(float(a[i]) - float(b[i])) / 255.0f);
  return out;
}

// Show times from `from` up to `to` at the steps `steps`, taken in turn.
std::vector<float> timesAt(float from, float to, const std::vector<float>& steps) {
  std::vector<float> times;
  size_t i = 0;
  for (float t = from; t <= to; t += steps[i++ % steps.size()]) times.push_back(t);
  return times;
}

// The player's steps on this machine (about seven frames a second, never quite even) and on a busy
// one (a frame of 0.4 to 2.5 s of show time).
const std::vector<float> kThisMachine = {0.14f, 0.13f, 0.15f, 0.14f, 0.16f, 0.12f};
const std::vector<float> kBusyMachine = {0.4f, 0.8f, 2.5f, 0.4f, 0.8f};

// What a run changes from the show as the player draws it.
struct RunSettings {
  bool fresh = false;          // every frame drawn fresh
  bool fullCost = false;       // every pass at full cost
  bool fullSizeGrids = false;  // the reduced grids of voxel light, occlusion and fog at full size
  float heldAt = -1.0f;        // the camera held where the show puts it at this time (< 0: flying)
};

class SampleShowHistories : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    log_reset("sample_show_histories_log.txt");
    referenceWidth = presentationWidth = kWidth;
    referenceHeight = presentationHeight = kHeight;
  }
  void TearDown() override {
    gpu_finish();
    renderQuality.fresh = renderQuality.fullCost = false;
    presentationWidth = presentationHeight = 0;
    leaveLoadedProjects();
    log_reset();
    GpuTest::TearDown();
  }

  // Starts the show as the player does from a fresh copy of the repository's assets (the projects
  // loaded with scripts/play.sh's arguments, frame-number time, then the prewarm).
  void start(const RunSettings& settings) {
    gpu_finish();
    renderQuality.fresh = renderQuality.fullCost = false;
    leaveLoadedProjects();
    copies.push_back(std::make_unique<testpaths::TempDir>());
    fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", copies.back()->path, fs::copy_options::recursive);
    dataSetBasePath(copies.back()->str().c_str());
    commandLine = std::make_unique<TestCommandLine>(std::vector<std::string>{
        "-assets", copies.back()->str(), "-project", "titles", "-project", "sample", "-record"});
    renderQuality.fullCost = settings.fullCost;
    loadProjectsAsThePlayerDoes({"titles", "sample"});
    testing::internal::CaptureStdout();
    prewarm();
    testing::internal::GetCapturedStdout();
    renderQuality.fresh = settings.fresh;
  }

  // The sample's first component of type T.
  template <typename T>
  static T* sampleComponent() {
    for (Project* p : projectList)
      if (p->name == "sample")
        for (EngineComponent* c : *p->components)
          if (auto* found = dynamic_cast<T*>(c)) return found;
    return nullptr;
  }
  static camerafx* sampleCamera() { return sampleComponent<camerafx>(); }

  // The reduced grids of the sample's screen passes that come up through the upsamples of the
  // light pass and the composite (voxel light and occlusion, ambient occlusion, fog) at the
  // picture's size, all else as it is. (The reflections' half-size trace is judged on its own.)
  static void fullSizeGrids() {
    auto* player = sampleComponent<sceneplayerfx>();
    ASSERT_NE(player, nullptr);
    for (Cvar* divisor : {&player->vxResolutionDivisor, &player->vxOcclusionResolutionDivisor,
                          &player->ssaoResolutionDivisor, &player->fogResolutionDivisor})
      divisor->value[0] = 1.0f;
  }

  // Holds the sample's camera where the show puts it at `t`: its keyed place and turn are taken
  // from a frame drawn then, and their tracks are turned off.
  void holdCamera(float t) {
    camerafx* camera = sampleCamera();
    ASSERT_NE(camera, nullptr);
    RenderFrame(t, false);
    gpu_finish();
    for (Cvar* v : {&camera->position, &camera->rotation}) {
      ASSERT_TRUE(Sequencer::HasActiveTrack(v)) << "the sample keys its camera";
      Sequencer::GetTrack(v).active = false;
    }
    heldTracks = true;
  }
  void releaseCamera() {
    if (!heldTracks) return;
    if (camerafx* camera = sampleCamera())
      for (Cvar* v : {&camera->position, &camera->rotation}) Sequencer::GetTrack(v).active = true;
    heldTracks = false;
  }

  // The presented pictures of `times`, drawn one after the other from the start of a run.
  std::vector<Picture> play(const std::vector<float>& times, const RunSettings& settings) {
    start(settings);
    if (settings.fullSizeGrids) fullSizeGrids();
    if (settings.heldAt >= 0.0f) holdCamera(settings.heldAt);
    std::vector<Picture> pictures;
    pictures.reserve(times.size());
    for (float t : times) {
      RenderFrame(t, false);
      gpu_finish();
      const TextureDesc* presented = presentedPicture();
      EXPECT_NE(presented, nullptr);
      if (!presented || presented->width != uint32_t(kWidth) || presented->height != uint32_t(kHeight)) {
        ADD_FAILURE() << "no picture of the presented size at " << t << " s";
        break;
      }
      pictures.push_back(quantized(readRgb(presented)));
    }
    releaseCamera();
    renderQuality.fresh = renderQuality.fullCost = false;
    return pictures;
  }

  static void write(const std::string& stem, float t, const std::string& what, const std::vector<float>& rgb) {
    char name[200];
    std::snprintf(name, sizeof name, "%s_%05.2f_%s.png", stem.c_str(), double(t), what.c_str());
    writeRgbPng(name, rgb, kWidth, kHeight);
  }

  // Every frame of `kept` (drawn with its histories, or at a reduced cost) against the same frame
  // of `fresh` (drawn fresh, or at the reference cost) within `limits`, tile by tile. The failing
  // frames, and the worst, are written for a person to look at.
  void expectFramesMatch(const std::string& stem, const std::vector<float>& times, const std::vector<Picture>& kept,
                         const std::vector<Picture>& fresh, const Limits& limits) {
    ASSERT_EQ(kept.size(), times.size());
    ASSERT_EQ(fresh.size(), times.size());
    double worstShift = 0, worstAbsolute = 0;
    int worstEdges = 0;
    size_t worstFrame = 0;
    int failing = 0;
    for (size_t i = 0; i < times.size(); ++i) {
      std::vector<float> a = luma(kept[i]), b = luma(fresh[i]);
      if (limits.blur) a = blurred(a), b = blurred(b);
      TileDifference d = worstTile(a, b);
      std::vector<float> added;
      if (limits.edges >= 0) {
        addedEdges(floats(kept[i]), floats(fresh[i]), kWidth, kHeight, 3, 0.02f, 2, &added);
        worstEdgeTile(added, d);
      }
      if (d.meanAbsolute > worstAbsolute) worstFrame = i;
      worstShift = std::max(worstShift, d.meanShift);
      worstAbsolute = std::max(worstAbsolute, d.meanAbsolute);
      worstEdges = std::max(worstEdges, d.addedEdges);
      const bool fails = d.meanShift > limits.shift || d.meanAbsolute > limits.absolute ||
                         (limits.edges >= 0 && d.addedEdges > limits.edges);
      if (fails && failing++ < 6) {
        ADD_FAILURE() << stem << " at " << times[i] << " s: the tile at (" << d.tileX * kTile << ", " << d.tileY * kTile
                      << ") differs by " << d.meanAbsolute << " on average (limit " << limits.absolute
                      << "); the worst tile's mean moves by " << d.meanShift << " (limit " << limits.shift
                      << "); the tile at (" << d.edgeTileX * kTile << ", " << d.edgeTileY * kTile << ") holds "
                      << d.addedEdges << " pixels of edges the other picture has not (limit " << limits.edges << ")";
        write(stem, times[i], "kept", floats(kept[i]));
        write(stem, times[i], "fresh", floats(fresh[i]));
        write(stem, times[i], "difference_x8", amplifiedDifference(kept[i], fresh[i]));
        if (!added.empty()) {
          std::vector<float> grey(added.size() * 3);
          for (size_t k = 0; k < added.size(); ++k) grey[k * 3] = grey[k * 3 + 1] = grey[k * 3 + 2] = added[k];
          write(stem, times[i], "added_edges", grey);
        }
      }
    }
    write(stem + "_worst", times[worstFrame], "kept", floats(kept[worstFrame]));
    write(stem + "_worst", times[worstFrame], "fresh", floats(fresh[worstFrame]));
    write(stem + "_worst", times[worstFrame], "difference_x8",
          amplifiedDifference(kept[worstFrame], fresh[worstFrame]));
    RecordProperty(stem + "_worst_tile_shift", std::to_string(worstShift));
    RecordProperty(stem + "_worst_tile_absolute", std::to_string(worstAbsolute));
    RecordProperty(stem + "_worst_tile_added_edges", std::to_string(worstEdges));
    RecordProperty(stem + "_failing_frames", std::to_string(failing));
    std::printf(
        "%s: %zu frames, worst tile shift %.4f, worst tile mean |difference| %.4f at %.2f s, worst tile's added edge "
        "pixels %d, %d failing\n",
        stem.c_str(), times.size(), worstShift, worstAbsolute, double(times[worstFrame]), worstEdges, failing);
    EXPECT_EQ(failing, 0) << stem << ": frames with a tile over the limits";
  }

  std::vector<std::unique_ptr<testpaths::TempDir>> copies;
  std::unique_ptr<TestCommandLine> commandLine;
  bool heldTracks = false;
};

// Limits of a frame drawn with its histories against the same frame drawn fresh: a tile's mean
// moves by at most 1/255 of luma, and a tile differs by at most 1.5/255 on average.
const Limits kKept{1.0 / 255.0, 1.5 / 255.0};

TEST_F(SampleShowHistories, EveryFrameAtThisMachinesStepsMatchesItDrawnFresh) {
  const std::vector<float> times = timesAt(0.0f, kShowEnd, kThisMachine);
  const std::vector<Picture> kept = play(times, {});
  const std::vector<Picture> fresh = play(times, {.fresh = true});
  validation_expect_none_taken();
  expectFramesMatch("steps_this_machine", times, kept, fresh, kKept);
}

TEST_F(SampleShowHistories, EveryFrameAtABusyMachinesStepsMatchesItDrawnFresh) {
  const std::vector<float> times = timesAt(0.0f, kShowEnd, kBusyMachine);
  const std::vector<Picture> kept = play(times, {});
  const std::vector<Picture> fresh = play(times, {.fresh = true});
  validation_expect_none_taken();
  expectFramesMatch("steps_busy_machine", times, kept, fresh, kKept);
}

// The camera held on the sparks' column as they rise and go (46 to 53 s), and on the swarm as its
// births stop and its last shards die (79 to 85 s).
TEST_F(SampleShowHistories, FramesWithTheCameraHeldMatchThemDrawnFresh) {
  struct Hold {
    const char* name;
    float from, to;
  };
  for (const Hold& hold : {Hold{"held_sparks", 46.0f, 53.0f}, Hold{"held_swarm_end", 79.0f, 85.0f}}) {
    SCOPED_TRACE(hold.name);
    for (const auto* steps : {&kThisMachine, &kBusyMachine}) {
      const std::vector<float> times = timesAt(hold.from, hold.to, *steps);
      const std::vector<Picture> kept = play(times, {.heldAt = hold.from});
      const std::vector<Picture> fresh = play(times, {.fresh = true, .heldAt = hold.from});
      expectFramesMatch(std::string(hold.name) + (steps == &kThisMachine ? "" : "_busy"), times, kept, fresh, kKept);
    }
  }
  validation_expect_none_taken();
}

// Limits of a reduced frame: against the same frame with the grids of voxel light, occlusion and
// fog at the picture's size, few edges the full-size frame has not in any tile (no band or teeth
// along an edge, no block steps: the grids brought up by depth alone left 45 in a tile; a tile may
// hold a few pixels where the full-size occlusion's noise hides an edge), and tiles close after the
// small blur (the reduced occlusion filters its few samples, the full-size one shows their noise).
// Against the frame at full cost (every pass at full size with all its samples, the picture drawn
// at the presented size), both blurred: a softer picture with fewer samples (the depth of field and
// the glow at their reduced sizes differ most), never another one.
const Limits kGrids{32.0 / 255.0, 32.0 / 255.0, true, 16};
const Limits kFullCost{48.0 / 255.0, 48.0 / 255.0, true};

TEST_F(SampleShowHistories, EveryReducedFrameStaysCloseToItAtFullCost) {
  const std::vector<float> times = timesAt(0.0f, kShowEnd, kThisMachine);
  const std::vector<Picture> reduced = play(times, {.fresh = true});
  const std::vector<Picture> fullSize = play(times, {.fresh = true, .fullSizeGrids = true});
  validation_expect_none_taken();
  expectFramesMatch("reduced_full_size_grids", times, reduced, fullSize, kGrids);
  const std::vector<Picture> full = play(times, {.fresh = true, .fullCost = true});
  validation_expect_none_taken();
  expectFramesMatch("reduced_full_cost", times, reduced, full, kFullCost);
}

}  // namespace
