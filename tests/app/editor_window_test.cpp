// The editor ("-ui -win") on the bundled sample, in a window under xvfb-run, on lavapipe with
// validation on, from a copy of the assets folder: what the screen shows after a few frames is
// written to editor_window.png for a person to look at, and checked for the menu bar, the event
// log with a shader build line and the GPU timings with named scopes. The texts are read from
// the last frame's draw data; the screen must show that frame's windows where the library put
// them.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window.h"
#include "support/gpu/program_run.h"
#include "support/imgui_harness.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"
#include "x11_capture.h"

namespace {
namespace fs = std::filesystem;

// A colour of the library's dark style in 8 bits, as the swapchain shows it.
Rgb8 styleColour(ImGuiCol colour) {
  const ImVec4 c = ImGui::GetStyle().Colors[colour];
  return {int(std::lround(c.x * 255)), int(std::lround(c.y * 255)), int(std::lround(c.z * 255))};
}

bool near(const Rgb8& a, const Rgb8& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The texts of the last frame drawn in the named window or its child regions ("<name>/...").
std::vector<std::string> textsOf(const std::vector<HarnessText>& texts, const std::string& window) {
  std::vector<std::string> out;
  for (const HarnessText& t : texts)
    if (t.window == window || t.window.rfind(window + "/", 0) == 0) out.push_back(t.text);
  return out;
}

TEST(EditorWindow, TheEditorShowsItsMenuEventLogAndGpuTimings) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  const ProgramRun run =
      runProgram({"-assets", assets.str(), "-project", "titles", "-project", "sample", "-win", "-ui"},
                 assets.path / "app_log.txt", 8, 2.0f);
  EXPECT_EQ(run.code, 0);
  validation_expect_none_taken();
  ASSERT_NE(eglutState.window, nullptr);
  ASSERT_NE(ImGui::GetCurrentContext(), nullptr);

  const WindowShot shot = x11WindowShot(eglutState.window, "editor_window.png");
  ASSERT_GT(shot.width, 0);
  const std::vector<HarnessText> texts = imguiDrawnTexts(ImGui::GetDrawData());
  std::string all;
  for (const HarnessText& t : texts) all += "[" + t.window + "] " + t.text + "\n";

  // The menu bar across the top, with its one menu.
  const Rgb8 menuBar = styleColour(ImGuiCol_MenuBarBg);
  for (int x : {shot.width / 2, shot.width - 4}) EXPECT_TRUE(near(shot.at(x, 3), menuBar, 2)) << "menu bar at x " << x;
  EXPECT_NE(std::find_if(texts.begin(), texts.end(), [](const HarnessText& t) { return t.text == "Windows"; }),
            texts.end())
      << all;

  // The event log shows the material programs the sample's modifiers had rebuilt; the GPU timings
  // name their scopes.
  const std::vector<std::string> log = textsOf(texts, "Event log");
  EXPECT_TRUE(
      std::any_of(log.begin(), log.end(),
                  [](const std::string& l) { return l.rfind("Shader reloaded successfully: shaders/", 0) == 0; }))
      << "no shader build line in the event log:\n"
      << all;
  // Scope lines read "<name> : ms:<time> [<average>]".
  const std::vector<std::string> queries = textsOf(texts, "GPUQueries");
  const auto named = std::count_if(queries.begin(), queries.end(), [](const std::string& l) {
    const size_t at = l.find(" : ms:");
    return at != std::string::npos && at > 0;
  });
  EXPECT_GE(named, 2) << all;

  // Both windows are on the screen where the library placed them: their title bars show.
  for (const char* name : {"Event log", "GPUQueries"}) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    ASSERT_NE(window, nullptr) << name;
    const int x = int(window->Pos.x + window->Size.x / 2), y = int(window->Pos.y + 4);
    ASSERT_TRUE(x >= 0 && x < shot.width && y >= 0 && y < shot.height) << name;
    const Rgb8 got = shot.at(x, y);
    EXPECT_TRUE(near(got, styleColour(ImGuiCol_TitleBg), 2) || near(got, styleColour(ImGuiCol_TitleBgActive), 2))
        << name << " title bar at " << x << "," << y << " is " << got.r << "," << got.g << "," << got.b;
  }
}

}  // namespace
