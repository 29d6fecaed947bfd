// The editor ("-ui -prewarm -win") on a project whose ray marcher writes no depth, in a window under
// xvfb-run, on lavapipe with validation on: the editor prewarms at an eighth of its render size,
// then draws at the full size while its "Renderer" window is made smaller (the picture scaled
// down, its bottom clipped by the window) and then larger (the picture whole). The picture drawn
// has the marcher's sphere in the middle, filling it, and what the screen shows of the window at
// each size is that picture; shots of both are written for a person to look at.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window.h"
#include "editor/windows/renderer_window.h"
#include "size_change_cases.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"
#include "x11_capture.h"

namespace {
namespace fs = std::filesystem;

// What the screen showed of the "Renderer" window's picture: where the window placed it, and the
// pixels of it the window did not clip (it clips what extends beyond its content), each with the
// texel of the picture it shows.
struct Seen {
  RendererWindowView view;
  struct Pixel {
    Rgb8 colour;
    int u = 0, v = 0;  // the texel, rows from the top
  };
  std::vector<Pixel> pixels;
};

Seen seeRendererPicture(const std::string& png) {
  Seen seen;
  seen.view = rendererWindowLastView();
  const ImGuiWindow* window = ImGui::FindWindowByName("Renderer");
  if (!seen.view.image || !window) return seen;
  const WindowShot shot = x11WindowShot(eglutState.window, png);
  const RendererWindowView& v = seen.view;
  const ImRect clip = window->InnerClipRect;
  const int x0 = int(std::ceil(std::max(v.left, clip.Min.x))), y0 = int(std::ceil(std::max(v.top, clip.Min.y)));
  const int x1 = int(std::min({v.left + v.width, clip.Max.x, float(shot.width)}));
  const int y1 = int(std::min({v.top + v.height, clip.Max.y, float(shot.height)}));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      Seen::Pixel p;
      p.colour = shot.at(x, y);
      p.u = std::min(int((float(x) + 0.5f - v.left) * float(v.textureWidth) / v.width), v.textureWidth - 1);
      p.v = std::min(int((float(y) + 0.5f - v.top) * float(v.textureHeight) / v.height), v.textureHeight - 1);
      seen.pixels.push_back(p);
    }
  return seen;
}

// The screen shows the picture: the texels it shows red are the ones it shows red. Pixels
// beside an edge of the subject may go either way when the window scales the picture.
void expectShowsThePicture(const Seen& seen, const std::vector<float>& picture, int width, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(seen.view.image) << "the window placed no picture";
  EXPECT_EQ(seen.view.textureWidth, editorRunRenderSize[0]);
  EXPECT_EQ(seen.view.textureHeight, editorRunRenderSize[1]);
  ASSERT_GT(seen.pixels.size(), size_t(seen.view.width * seen.view.height / 2)) << "the window shows little of it";
  size_t agreeing = 0, red = 0;
  for (const Seen::Pixel& p : seen.pixels) {
    const size_t i = (size_t(p.v) * size_t(width) + size_t(p.u)) * 3;
    const bool shownRed = sizechange::isRed(p.colour.r / 255.0f, p.colour.g / 255.0f, p.colour.b / 255.0f);
    agreeing += shownRed == sizechange::isRed(picture[i], picture[i + 1], picture[i + 2]);
    red += shownRed;
  }
  EXPECT_GT(double(agreeing), 0.98 * double(seen.pixels.size())) << red << " red pixels shown";
  EXPECT_GT(red, seen.pixels.size() / 40);
}

TEST(EditorSizeChange, TheRendererWindowShowsTheFullSizePictureAfterThePrewarmAtEverySize) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  const fs::path project = assets.path / "projects" / "marcher";
  fs::create_directories(project);
  std::string graph;
  for (const sizechange::Case& c : sizechange::cases())
    if (std::string(c.name) == "MarcherWithoutDepth") graph = c.graph;
  ASSERT_FALSE(graph.empty());
  testpaths::write_file(project / "graph.json", graph);
  testpaths::write_file(project / "resources.json", R"({"scene_uri_resources": []})");
  testpaths::write_file(project / "sequencer.json",
                        R"({"global": {"frame_current": 200, "frame_end": 100000, "frame_start": 0},
                           "projects": [{"name": "marcher", "ranges": [{"frame_end": 100000, "frame_start": 0}]}]})");

  // The window smaller from frame 4, larger from frame 8; what the screen shows at frames 7 and
  // 11 (the frames before them presented).
  Seen small, large;
  const auto resize = [](float w, float h) {
    if (ImGuiWindow* window = ImGui::FindWindowByName("Renderer")) {
      ImGui::SetWindowPos(window, ImVec2(400, 30));
      ImGui::SetWindowSize(window, ImVec2(w, h));
    }
  };
  const ProgramRun run = runProgram({"-assets", assets.str(), "-project", "marcher", "-win", "-ui", "-prewarm"},
                                    assets.path / "app_log.txt", 12, 2.0f, false, 0.3f, [&](int frame) {
                                      if (frame == 4) resize(600, 250);
                                      if (frame == 7) small = seeRendererPicture("editor_renderer_small.png");
                                      if (frame == 8) resize(1120, 560);
                                      if (frame == 11) large = seeRendererPicture("editor_renderer_large.png");
                                    });
  EXPECT_EQ(run.code, 0);
  validation_expect_none_taken();
  ASSERT_NE(eglutState.window, nullptr);

  // The picture the editor drew (the scene does not move), at its render size, fills the middle.
  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  ASSERT_EQ(int(presented->width), editorRunRenderSize[0]);
  ASSERT_EQ(int(presented->height), editorRunRenderSize[1]);
  const int w = int(presented->width), h = int(presented->height);
  const std::vector<float> picture = readRgb(presented);
  writeRgbPng("editor_presented.png", picture, uint32_t(w), uint32_t(h));
  sizechange::expectFillsTheMiddle(sizechange::redExtent(w, h,
                                                         [&](int x, int y) {
                                                           const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
                                                           return sizechange::isRed(picture[i], picture[i + 1],
                                                                                    picture[i + 2]);
                                                         }),
                                   w, h, "the editor's picture");
  // The window shows it, scaled down in the smaller window and whole in the larger one.
  expectShowsThePicture(small, picture, w, "the window made smaller");
  expectShowsThePicture(large, picture, w, "the window made larger");
  EXPECT_LT(small.view.width, large.view.width);
}

}  // namespace
