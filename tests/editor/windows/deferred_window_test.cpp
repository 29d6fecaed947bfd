// The "Deferred" window on lavapipe: the G-buffer's normals decoded into its preview texture and
// seven previews laid out in a row or a column, each its own draw command.
#include <gtest/gtest.h>

#include <imgui.h>

#include <set>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/windows/inspection_windows.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/core/data.h"
#include "engine/pipeline/program_library.h"
#include "engine/shaders/shader.h"
#include "support/gpu/renderer_fixture.h"
#include "support/imgui_harness.h"
#include "support/test_paths.h"

namespace {

class DeferredWindowTest : public RendererTest {
 protected:
  DeferredWindowTest() : RendererTest({.programs = false, .indirectBuilders = false}) {}
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(uiDecodeNormalsProgram(), nullptr);
    ASSERT_FALSE(uiDecodeNormalsProgram()->error);
    project->renderer = renderer;
  }
  // The top-left corners of the window's textured rectangles (the font's excluded), in order.
  std::vector<ImVec2> previewCorners() {
    std::vector<ImVec2> corners;
    const ImDrawData* data = ImGui::GetDrawData();
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      if (list->_OwnerName == nullptr || std::string(list->_OwnerName) != "Deferred") continue;
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        if (cmd.TextureId != font && cmd.ElemCount == 6)
          corners.push_back(list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset]].pos);
    }
    return corners;
  }
  void drawWindow(ImVec2 size) {
    for (int i = 0; i < 2; ++i)
      ui.frame([size] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ui_deferred_window(uiDecodeNormalsProgram());
      });
  }
  ImGuiHarness ui{1800, 1000};
};

TEST_F(DeferredWindowTest, DecodesNormalsAndLaysTheSevenPreviewsOutByTheWindowsShape) {
  drawWindow(ImVec2(1500, 200));
  TextureDesc* preview = uiTexturePreviewTexture();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->width, 768u);
  EXPECT_EQ(preview->height, 432u);
  // A cleared G-buffer holds "no surface", which the decoder shows mid-grey.
  const std::vector<uint8_t> pixels = gpu_read_texture(preview->id);
  const Rgba8 mid = pixelAt(pixels, 768, 384, 216);
  EXPECT_NEAR(mid.r, 128, 1);
  EXPECT_NEAR(mid.g, 128, 1);
  EXPECT_NEAR(mid.b, 128, 1);

  struct Case {
    const char* what;
    ImVec2 size;
    ImVec2 step;
  } cases[] = {{"row", {1500, 200}, {199, 0}}, {"column", {250, 900}, {0, 109}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drawWindow(c.size);
    const std::vector<ImVec2> corners = previewCorners();
    // Every target of the renderer is there but the voxel lighting's and the reflections'
    // stand-ins may share a texture; all seven are drawn.
    ASSERT_EQ(corners.size(), 7u);
    for (size_t i = 1; i < corners.size(); ++i) {
      EXPECT_FLOAT_EQ(corners[i].x - corners[i - 1].x, c.step.x);
      EXPECT_FLOAT_EQ(corners[i].y - corners[i - 1].y, c.step.y);
    }
  }
}

TEST_F(DeferredWindowTest, ShowsNothingWithoutARendererForTheProject) {
  project->renderer = nullptr;
  drawWindow(ImVec2(1500, 200));
  EXPECT_TRUE(previewCorners().empty());
}

// An asset folder without the normals program: the window gets none, and the library's failed
// build answers every later frame (the folder is searched once, not every frame).
TEST_F(DeferredWindowTest, AnAssetFolderWithoutTheNormalsProgramGivesNoneAndIsSearchedOnce) {
  const std::string previous = assetBasePath;
  testpaths::TempDir empty;
  ASSERT_TRUE(dataSetBasePath(empty.str().c_str()));
  const size_t programs = programLibraryCount();
  EXPECT_EQ(uiDecodeNormalsProgram(), nullptr);
  EXPECT_EQ(uiDecodeNormalsProgram(), nullptr);
  EXPECT_EQ(programLibraryCount(), programs + 1);
  dataSetBasePath(previous.c_str());
}

}  // namespace
