// The editor ("-ui -win") on the bundled sample under xvfb-run with a GLSL snippet in the
// "Shader Editor": what the screen shows is written to shader_editor_window.png for a person to
// look at, and checked for the snippet's colours and its line numbers.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/window.h"
#include "editor/editor.h"
#include "editor/shader_editor_state.h"
#include "support/gpu/program_run.h"
#include "support/imgui_harness.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"
#include "x11_capture.h"

namespace {
namespace fs = std::filesystem;

const char* const kSnippet =
    "#version 450\n"
    "// the tint\n"
    "uniform vec3 tint;\n"
    "float glow(float x) {\n"
    "  return sqrt(x) * 1.5;\n"
    "}\n"
    "/* end */\n";

Rgb8 paletteRgb(int slot) {
  const uint32_t c = TextEditorDefaultPalette().colors[slot];
  return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
}

TEST(ShaderEditorScreenshot, ShowsAColouredGlslSnippetWithLineNumbers) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  const ProgramRun run = runProgram({"-assets", assets.str(), "-project", "sample", "-win", "-ui"},
                                    assets.path / "app_log.txt", 12, 2.0f, false, 1.0f / 60.0f, [](int frame) {
                                      if (frame != 2) return;
                                      // Placed clear of the other windows (over the renderer's
                                      // picture, which stays behind), with the snippet and no target.
                                      ShaderEditorState& state = uiShaderEditorState();
                                      state.editor.SetText(kSnippet);
                                      if (ImGuiWindow* window = ImGui::FindWindowByName("Shader Editor")) {
                                        ImGui::SetWindowPos(window, ImVec2(600, 120));
                                        ImGui::SetWindowSize(window, ImVec2(500, 400));
                                        ImGui::FocusWindow(window);
                                      }
                                    });
  EXPECT_EQ(run.code, 0);
  validation_expect_none_taken();
  ASSERT_NE(eglutState.window, nullptr);
  ASSERT_NE(ImGui::GetCurrentContext(), nullptr);

  const WindowShot shot = x11WindowShot(eglutState.window, "shader_editor_window.png");
  ASSERT_GT(shot.width, 0);
  const std::vector<HarnessText> texts = imguiDrawnTexts(ImGui::GetDrawData());
  std::string all;
  std::vector<std::string> inEditor;
  for (const HarnessText& t : texts) {
    all += "[" + t.window + "] " + t.text + "\n";
    if (t.window.rfind("Shader Editor/", 0) == 0) inEditor.push_back(t.text);
  }
  for (const char* expected : {"1", "7", "uniform", "tint;", "sqrt(x)"}) {
    bool found = false;
    for (const std::string& t : inEditor) found = found || t.find(expected) != std::string::npos;
    EXPECT_TRUE(found) << expected << "\n" << all;
  }

  // Inside the window on the screen: keyword, known-identifier, number, line-number and comment
  // colours (the default font draws them unblended).
  ImGuiWindow* window = ImGui::FindWindowByName("Shader Editor");
  ASSERT_NE(window, nullptr);
  const int x0 = int(window->Pos.x), y0 = int(window->Pos.y);
  const int x1 = std::min(shot.width, int(window->Pos.x + window->Size.x));
  const int y1 = std::min(shot.height, int(window->Pos.y + window->Size.y));
  ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 > x0 && y1 > y0);
  for (int slot : {TextEditorPaletteKeyword, TextEditorPaletteKnownIdentifier, TextEditorPaletteNumber,
                   TextEditorPaletteLineNumber, TextEditorPaletteComment}) {
    const Rgb8 want = paletteRgb(slot);
    int count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Rgb8& got = shot.at(x, y);
        if (std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 && std::abs(got.b - want.b) <= 2) ++count;
      }
    EXPECT_GT(count, 3) << "palette slot " << slot;
  }
}

}  // namespace
