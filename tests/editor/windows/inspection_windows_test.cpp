// The "Help" and "Graph Render Passes" windows drawn by the editor's frame, headless.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "editor/ne_model_command_row.h"
#include "editor/node_editor.h"
#include "editor/ui_shell_fixture.h"
#include "editor/widgets/node_canvas.h"
#include "editor/windows/inspection_windows.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/deferred/deferred.h"

namespace {

TEST(HelpText, OpensWithTwoLineBreaksIndentsEveryLineAndEndsWithTheTabLines) {
  const std::string& text = uiHelpText();
  ASSERT_EQ(text.rfind("\n\n\tGeneral UI:\n\t\n\tUI Presets:", 0), 0u);
  const std::string tail =
      "\tDragging with Shift pressed will also move the keyframes associated with the project.\n\t\n"
      "\t\t\t\t\t\t\n\t\t\t\t\t\t\n\t\t\t\t";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find("\tWhen project is selected (no component) then all keyframes for active componentsd (with white "
                      "rect toggled) are iterated.\n"),
            std::string::npos);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 2 + 23 + 2);
}

// Renders nothing; only its name and type matter to the pass list.
class Named : public EngineComponent {
 public:
  explicit Named(const std::string& name) : EngineComponent(1, name) {}
  ~Named() override { ++deleted; }
  static inline int deleted = 0;
  CvarTreeNode* GetCvarTree() override { return nullptr; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
};

class InspectionWindowsTest : public EditorShellTest {
 protected:
  void TearDown() override {
    renderPassLabels.clear();
    EditorShellTest::TearDown();
  }
  // The window's corner close button.
  void clickClose(const char* title) {
    ImGuiWindow* window = ImGui::FindWindowByName(title);
    ASSERT_NE(window, nullptr) << title;
    ui.click(window->Pos.x + window->Size.x - ImGui::GetFontSize() * 0.5f - ImGui::GetStyle().FramePadding.x,
             window->Pos.y + ImGui::GetFrameHeight() * 0.5f);
    ui.step(uiFrame);
    ui.step(uiFrame);
  }
};

TEST_F(InspectionWindowsTest, RenderPassListShowsTheLabelsInOrderAndClosingClearsItsSwitch) {
  Named owner("mesh");
  renderPassLabels = {{&owner, "RPI:mesh / Geometry   0 0 0"}, {nullptr, "RFI: / Lighting"}};
  uiState().showGraphProcessing = true;
  uiState().showGpuQueries = uiState().showEventLog = false;  // nothing over the close button
  ui.step(uiFrame);
  ui.step(uiFrame);
  EXPECT_TRUE(renderPassLabelsShown);
  const HarnessText* first = ui.find("RPI:mesh / Geometry");
  const HarnessText* second = ui.find("RFI: / Lighting");
  ASSERT_NE(first, nullptr) << ui.dump();
  ASSERT_NE(second, nullptr) << ui.dump();
  EXPECT_LT(first->y, second->y);
  clickClose("Graph Render Passes");
  EXPECT_FALSE(uiState().showGraphProcessing);
  EXPECT_FALSE(renderPassLabelsShown);
  ui.step(uiFrame);
  EXPECT_EQ(ui.find("RFI: / Lighting"), nullptr);
}

TEST_F(InspectionWindowsTest, HelpWindowShowsTheTextAndClosingClearsItsSwitch) {
  uiState().showHelp = true;
  ui.step(uiFrame);
  ui.step(uiFrame);
  EXPECT_NE(ui.find("Ctrl-Left and Ctrl-Right move between keyframes."), nullptr) << ui.dump();
  clickClose("Help");
  EXPECT_FALSE(uiState().showHelp);
}

// "Delete" in the node editor while the pass list names the deleted component: the list is drawn
// later in the same frame, so the component is freed only when the frame ends, and the list
// forgets it then.
TEST_F(InspectionWindowsTest, DeleteWithThePassListOpenFreesTheComponentWhenTheFrameEnds) {
  NodeEditor editor;
  nodeEditor = &editor;
  uiState().showGpuQueries = uiState().showEventLog = false;
  uiState().showGraphProcessing = true;
  auto* doomed = new Named("doomed");
  component_list_append(doomed);
  renderPassLabels = {{doomed, "RPI:doomed / Geometry   0 0 0"}};
  ui.step(uiFrame);
  // Wide enough for the whole command row, and in front of the windows it then lies over.
  ImGui::SetWindowPos("Simple node editor", ImVec2(0, 200));
  ImGui::SetWindowSize("Simple node editor", ImVec2(1250, 400));
  ImGui::FocusWindow(ImGui::FindWindowByName("Simple node editor"));
  NodeCanvas::SelectNode(doomed->id);
  ui.step(uiFrame);
  ui.step(uiFrame);
  ASSERT_EQ(editor.selectedNodeIds, std::vector<int>{doomed->id}) << ui.dump();
  ASSERT_TRUE(clickNodeEditorCommand(ui, "Delete", true, false)) << ui.dump();
  const int before = Named::deleted;
  ui.step(uiFrame);
  ui.step(uiFrame);  // released: deleted in this frame, after the pass list read its entry
  EXPECT_EQ(Named::deleted, before + 1);
  EXPECT_TRUE(currentComponents->empty());
  ASSERT_EQ(renderPassLabels.size(), 1u);
  EXPECT_EQ(renderPassLabels[0].owner, nullptr);
  ui.step(uiFrame);  // the list still shows its text, untinted
  EXPECT_NE(ui.find("RPI:doomed / Geometry"), nullptr) << ui.dump();
  componentStatusRemoveListener(&editor);
  nodeEditor = nullptr;
}

}  // namespace
