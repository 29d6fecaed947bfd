// The bundled "titles" project (the show's title card), loaded from the repository's files the way
// the player loads them and rendered frame by frame at a small reference size on lavapipe with
// validation on:
// - alone, it presents the card over black: the card's strength follows its keyed alpha (half-way
//   through a fade it is half as strong as held) and it is gone outside its ranges; the picture
//   outside the card's place stays black;
// - under another project whose chain ends with the overlay step the sample uses, the card is added
//   to that project's picture in the titles' ranges, and that picture is untouched outside them and
//   when the titles are not loaded at all.
// The presented pictures are written as PNGs beside the test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/graph/project.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/show_fixture.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kWidth = 128;
constexpr int kHeight = 72;
// The grey the stand-in base project presents.
constexpr float kBase = 0.2f;

// The picture split into the card's middle band (where the word is) and the border outside the
// card's place (the card is 0.4 of the height, centred).
struct Measure {
  float cardPeak = 0;    // the strongest card pixel in the band (luminance added over the background)
  float borderPeak = 0;  // the largest departure from the background outside the card's place
};

Measure measure(const std::vector<float>& rgb, float background) {
  Measure m;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = (size_t(y) * kWidth + x) * 3;
      float strength = 0;
      for (int k = 0; k < 3; ++k) strength = std::max(strength, std::fabs(rgb[at + k] - background));
      const float fy = (float(y) + 0.5f) / kHeight;
      if (fy > 0.4f && fy < 0.6f) m.cardPeak = std::max(m.cardPeak, strength);
      if (fy < 0.25f || fy > 0.75f) m.borderPeak = std::max(m.borderPeak, strength);
    }
  return m;
}

class TitlesShowTest : public ShowTest {
 protected:
  TitlesShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    const fs::path titles = projectFolder("titles");
    for (const char* file : {"graph.json", "sequencer.json"})
      fs::copy(repositoryAssets() / "projects" / "titles" / file, titles / file);
  }
  void TearDown() override {
    for (Project* p : projectList) p->renderer = nullptr;
    ShowTest::TearDown();
  }

  // A project "base" presenting a flat grey, whose chain ends with the overlay step of the sample
  // (the titles layer's colour added, weighted by 1 - its red x alpha).
  void writeBaseProject() {
    auto scalar = [](const char* name, int type, float v) {
      return json{{"name", name}, {"type", type}, {"value", {{"v", v}}}};
    };
    auto step = [](int id, const char* name, json variables) {
      return json{{"id", id},
                  {"name", name},
                  {"type", "PostSimpleImage2D"},
                  {"parent_id", 0},
                  {"outputs", {{{"id", id * 100 + 1}}}},
                  {"variables", {{"branch_name", name}, {"variables", variables}}}};
    };
    json graph;
    graph["components"] = {step(1, "Grey", {scalar("Color Scale", 0, kBase)}),
                           step(2, "Titles",
                                {scalar("Operation", 6, 1),
                                 {{"name", "Color Texture"},
                                  {"type", 10},
                                  {"value", {{"resource_name", "layer/titles/color"}, {"resource_type", 15}}}},
                                 {{"name", "Alpha Texture"},
                                  {"type", 10},
                                  {"value", {{"resource_name", "layer/titles/color"}, {"resource_type", 15}}}},
                                 scalar("Alpha Scale", 0, -1),
                                 scalar("Alpha Base", 0, 1)}),
                           {{"id", 3},
                            {"name", "Output"},
                            {"type", "OutputBuffer"},
                            {"parent_id", 0},
                            {"outputs", {{{"id", 301}}}},
                            {"inputs", {{{"name", "post"}, {"outputs", {101, 201}}}}},
                            {"variables", {{"branch_name", "Output"}, {"variables", json::array()}}}}};
    testpaths::write_file(projectFolder("base") / "graph.json", graph.dump(2));
    testpaths::write_file(
        projectFolder("base") / "sequencer.json",
        R"({"global": {"frame_current": 0, "frame_end": 9600, "frame_start": 0, "loop_end": 0, "loop_start": 0,
                                        "export_variables": true},
                             "projects": [{"name": "base", "ranges": [{"frame_end": 9600, "frame_start": 0}]}]})");
  }

  // The presented picture at show time t (a few frames, so the card's program is built).
  std::vector<float> presentedAt(float t, const std::string& png) {
    for (int i = 0; i < 4; ++i) RenderFrame(t, false);
    gpu_finish();
    const TextureDesc* presented = presentColorImage();
    EXPECT_NE(presented, nullptr) << t;
    if (!presented) return {};
    EXPECT_EQ(presented->width, uint32_t(kWidth));
    std::vector<float> rgb = readRgb(presented);
    writeRgbPng(png, rgb, kWidth, kHeight);
    return rgb;
  }
};

// The card's alpha at each time (its timeline: in over 0-2 s, out over 13-16 s, in over 80-82 s,
// out over 90-96 s).
struct Moment {
  float seconds;
  float alpha;
};
constexpr Moment kMoments[] = {{8.0f, 1.0f},  {1.0f, 0.5f},  {14.5f, 0.5f}, {30.0f, 0.0f},
                               {56.0f, 0.0f}, {81.0f, 0.5f}, {85.0f, 1.0f}, {93.0f, 0.5f}};

TEST_F(TitlesShowTest, AloneTheCardFollowsItsKeyedAlphaAndIsGoneOutsideItsRanges) {
  TestCommandLine commandLine{{"-project", "titles", "-record"}};
  loadProjectAsThePlayerDoes("titles");
  float full = 0;
  std::vector<std::pair<Moment, Measure>> seen;
  for (const Moment& m : kMoments) {
    const std::vector<float> rgb = presentedAt(m.seconds, "titles_alone_" + std::to_string(int(m.seconds)) + "s.png");
    ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
    seen.push_back({m, measure(rgb, 0.0f)});
    if (m.alpha == 1.0f) full = std::max(full, seen.back().second.cardPeak);
  }
  ASSERT_GT(full, 0.5f) << "no card at full alpha";
  for (const auto& [m, got] : seen) {
    EXPECT_NEAR(got.cardPeak, m.alpha * full, 0.06f) << "at " << m.seconds << " s";
    EXPECT_LT(got.borderPeak, 0.01f) << "at " << m.seconds << " s: something outside the card's place";
  }
}

TEST_F(TitlesShowTest, OverAnotherProjectTheCardIsAddedOnlyInTheTitlesRanges) {
  writeBaseProject();
  TestCommandLine commandLine{{"-project", "titles", "-project", "base", "-record"}};
  loadProjectsAsThePlayerDoes({"titles", "base"});
  float full = 0;
  std::vector<std::pair<Moment, Measure>> seen;
  for (const Moment& m : kMoments) {
    const std::vector<float> rgb = presentedAt(m.seconds, "titles_over_" + std::to_string(int(m.seconds)) + "s.png");
    ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
    seen.push_back({m, measure(rgb, kBase)});
    if (m.alpha == 1.0f) full = std::max(full, seen.back().second.cardPeak);
  }
  ASSERT_GT(full, 0.5f) << "no card over the base project";
  for (const auto& [m, got] : seen) {
    EXPECT_NEAR(got.cardPeak, m.alpha * full, 0.06f) << "at " << m.seconds << " s";
    EXPECT_LT(got.borderPeak, 0.01f) << "at " << m.seconds << " s: the base picture changed outside the card";
  }
}

TEST_F(TitlesShowTest, WithoutTheTitlesTheOverlayLeavesThePictureAlone) {
  writeBaseProject();
  TestCommandLine commandLine{{"-project", "base", "-record"}};
  loadProjectAsThePlayerDoes("base");
  for (float t : {8.0f, 30.0f}) {
    const std::vector<float> rgb = presentedAt(t, "titles_absent_" + std::to_string(int(t)) + "s.png");
    ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
    const auto [lo, hi] = std::minmax_element(rgb.begin(), rgb.end());
    EXPECT_NEAR(*lo, kBase, 0.01f) << t;
    EXPECT_NEAR(*hi, kBase, 0.01f) << t;
  }
}

}  // namespace
