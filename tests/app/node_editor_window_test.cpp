// The editor ("-ui -win") on the bundled sample under xvfb-run: the screen shot of the last frame
// is written to node_editor_window.png for a person to look at; the node editor shows the
// sample's nodes with their pins and links, and the "Deferred" window's Albedo and Normal
// previews are not black where the last frame drew them.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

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

// The rectangles of the textured draw commands of a window's draw list (the font's excluded).
std::vector<ImRect> imageRects(const char* window) {
  std::vector<ImRect> rects;
  const ImDrawData* data = ImGui::GetDrawData();
  const ImTextureID font = ImGui::GetIO().Fonts->TexID;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    if (!list->_OwnerName || std::string(list->_OwnerName) != window) continue;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId == font || cmd.ElemCount != 6) continue;
      ImRect r(list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset]].pos,
               list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset]].pos);
      for (unsigned i = 0; i < cmd.ElemCount; ++i)
        r.Add(list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]].pos);
      r.ClipWith(ImRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w));
      rects.push_back(r);
    }
  }
  return rects;
}

TEST(NodeEditorWindow, TheEditorShowsTheGraphAndTheGBufferPreviews) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  const ProgramRun run =
      runProgram({"-assets", assets.str(), "-project", "sample", "-win", "-ui"}, assets.path / "app_log.txt", 8, 2.0f);
  EXPECT_EQ(run.code, 0);
  validation_expect_none_taken();
  ASSERT_NE(eglutState.window, nullptr);
  ASSERT_NE(ImGui::GetCurrentContext(), nullptr);

  const WindowShot shot = x11WindowShot(eglutState.window, "node_editor_window.png");
  ASSERT_GT(shot.width, 0);
  const std::vector<HarnessText> texts = imguiDrawnTexts(ImGui::GetDrawData());
  std::string all;
  for (const HarnessText& t : texts) all += "[" + t.window + "] " + t.text + "\n";

  // The node editor's command row and its canvas with the sample's nodes.
  bool saveButton = false, projectLine = false, nodeTitle = false;
  for (const HarnessText& t : texts) {
    if (t.window.rfind("Simple node editor", 0) != 0) continue;
    saveButton = saveButton || t.text.find("SaveGraphLayout") != std::string::npos;
    projectLine = projectLine || t.text.find("Project:sample") != std::string::npos;
    nodeTitle = nodeTitle || (t.window.find("NodeGraph") != std::string::npos && t.text.find('[') != std::string::npos);
  }
  EXPECT_TRUE(saveButton) << all;
  EXPECT_TRUE(projectLine) << all;
  EXPECT_TRUE(nodeTitle) << all;

  // "Deferred": Albedo and Normal, the first two previews, show something.
  const std::vector<ImRect> previews = imageRects("Deferred");
  ASSERT_GE(previews.size(), 2u) << all;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "Albedo" : "Normal");
    const ImRect& r = previews[size_t(i)];
    int lit = 0, seen = 0;
    for (int y = int(r.Min.y) + 1; y < int(r.Max.y) - 1; y += 3)
      for (int x = int(r.Min.x) + 1; x < int(r.Max.x) - 1; x += 3) {
        if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) continue;
        const Rgb8& p = shot.at(x, y);
        ++seen;
        lit += (p.r + p.g + p.b) > 30;
      }
    ASSERT_GT(seen, 0);
    EXPECT_GT(lit, seen / 10) << lit << " of " << seen << " pixels not black";
  }
}

}  // namespace
