// The editor ("-ui -win") on the bundled sample under xvfb-run, with the "Spot" light selected in
// the node editor after a few frames and the view stepped back: the "Renderer" window shows the
// presented picture with the manipulator over the light, and what the screen shows of the window
// is written to
// renderer_window.png for a person to look at. The X arrow, around the grab point the window
// reports for it, is drawn in the arrow's red where the screen shows it.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window.h"
#include "editor/node_editor.h"
#include "editor/windows/renderer_window.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/scene/camera_controller.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"
#include "x11_capture.h"

namespace {
namespace fs = std::filesystem;

EngineComponent* componentNamed(const char* name) {
  if (!currentComponents) return nullptr;
  for (EngineComponent* c : *currentComponents)
    if (c->name == name) return c;
  return nullptr;
}

TEST(RendererWindowShot, TheManipulatorShowsOverTheSelectedSpotLight) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  int spotId = 0;
  const ProgramRun run = runProgram({"-assets", assets.str(), "-project", "sample", "-win", "-ui"},
                                    assets.path / "app_log.txt", 10, 2.0f, false, 1.0f / 60.0f, [&spotId](int frame) {
                                      if (frame != 4 || !nodeEditor) return;
                                      // As a click on its node would: the light alone selected in the node editor.
                                      EngineComponent* spot = componentNamed("Spot");
                                      if (!spot) return;
                                      spotId = spot->id;
                                      nodeEditor->MakeProjectContextCurrent();
                                      nodeEditor->SelectComponent(spot);
                                      // The light is above the show's view: the view steps back, as the Down arrow moves it.
                                      if (CameraController* controller = currentProject->cameraController) {
                                        Vector back(0.0f, 0.0f, -15.0f);
                                        controller->MoveLocal(back);
                                      }
                                    });
  EXPECT_EQ(run.code, 0);
  validation_expect_none_taken();
  ASSERT_NE(eglutState.window, nullptr);
  ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
  ASSERT_NE(spotId, 0) << "the sample has no \"Spot\"";

  const WindowShot shot = x11WindowShot(eglutState.window);
  ASSERT_GT(shot.width, 0);
  const ImGuiWindow* window = ImGui::FindWindowByName("Renderer");
  ASSERT_NE(window, nullptr);
  const int x0 = std::max(0, int(window->Pos.x)), y0 = std::max(0, int(window->Pos.y));
  const int x1 = std::min(shot.width, int(window->Pos.x + window->Size.x));
  const int y1 = std::min(shot.height, int(window->Pos.y + window->Size.y));
  ASSERT_GT(x1 - x0, 0);
  ASSERT_GT(y1 - y0, 0);
  std::vector<float> rgb;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Rgb8& p = shot.at(x, y);
      rgb.insert(rgb.end(), {p.r / 255.0f, p.g / 255.0f, p.b / 255.0f});
    }
  EXPECT_TRUE(writeRgbPng("renderer_window.png", rgb, uint32_t(x1 - x0), uint32_t(y1 - y0)));

  const RendererWindowView& view = rendererWindowLastView();
  ASSERT_TRUE(view.image);
  const auto shown = std::find_if(view.manipulators.begin(), view.manipulators.end(),
                                  [&](const RendererWindowManipulator& m) { return m.componentId == spotId; });
  ASSERT_NE(shown, view.manipulators.end()) << view.manipulators.size() << " manipulator(s) shown";
  EXPECT_TRUE(shown->translate);
  EXPECT_TRUE(shown->rotate);
  // The light's origin is in the picture, and the X arrow's tip is red on the screen.
  EXPECT_GE(shown->origin[0], view.left);
  EXPECT_LE(shown->origin[0], view.left + view.width);
  // The X arrow's grab point, where other handles may be drawn over the arrow's own pixels: the
  // arrow's red is in the pixels around it.
  const int tx = int(shown->arrowTip[0][0]), ty = int(shown->arrowTip[0][1]);
  ASSERT_TRUE(tx >= 0 && ty >= 0 && tx < shot.width && ty < shot.height) << tx << ", " << ty;
  int red = 0;
  for (int y = std::max(0, ty - 20); y <= std::min(shot.height - 1, ty + 20); ++y)
    for (int x = std::max(0, tx - 20); x <= std::min(shot.width - 1, tx + 20); ++x) {
      const Rgb8& p = shot.at(x, y);
      red += p.r > 150 && p.g < 120 && p.b < 120;
    }
  EXPECT_GT(red, 4) << "no red around the X arrow's grab point at " << tx << ", " << ty;
}

}  // namespace
