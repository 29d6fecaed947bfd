// The editor's first-use layout drawn headless at the two screen sizes people use: every window
// the editor opens (the on-demand ones switched on too) lies on the screen, and every control
// of each window is drawn whole inside its window, on the screen, and under no other window.
// The controls are found by their labels in the drawn texts; the windows are in their states
// that show the most controls (a node selected with a copy on the clipboard, a gradient listed,
// the music not started and then playing).
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/node_editor.h"
#include "editor/widgets/node_canvas.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/resource.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"
#include "sequencer/sequencer.h"
#include "support/fake_audio.h"
#include "system/audio/audio.h"
#include "ui_shell_fixture.h"

namespace {

// A node with one variable, so the node editor and the inspector have something to show.
class LaidOutNode : public EngineComponent {
 public:
  LaidOutNode() : EngineComponent(66, "laid out"), tree("laid out", nullptr) {
    tree.owner = this;
    id = 4711;
    gain.name = "gain";
    gain.type = CvarTypeFloat;
    tree.cvars.push_back(&gain);
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  CvarTreeNode tree;
  Cvar gain;
};

struct Control {
  const char* window;
  const char* label;
};

class FirstUseLayoutTest : public testing::TestWithParam<ImVec2> {};

// One editor frame loop at a screen size, headless. The fixture of the other editor tests is
// made inside, so each screen size starts with fresh library settings.
class Editor : public EditorShellTest {
 public:
  void TestBody() override {}
  void start() { SetUp(); }
  void stop() { TearDown(); }
  ImGuiHarness& harness() { return ui; }
  Project* shown() const { return project; }
};

std::string windowOf(const HarnessText& t) {
  const size_t slash = t.window.find('/');
  return slash == std::string::npos ? t.window : t.window.substr(0, slash);
}

// The top-level windows shown this frame, back to front.
std::vector<ImGuiWindow*> shownWindows() {
  std::vector<ImGuiWindow*> out;
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->WasActive && !(w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup |
                                      ImGuiWindowFlags_NoBackground)))
      out.push_back(w);
  return out;
}

void expectReachable(const ImGuiHarness& ui, const std::vector<Control>& controls, ImVec2 screen) {
  const std::vector<ImGuiWindow*> windows = shownWindows();
  for (ImGuiWindow* w : windows) {
    SCOPED_TRACE(w->Name);
    EXPECT_GE(w->Pos.x, 0.0f);
    EXPECT_GE(w->Pos.y, 0.0f);
    EXPECT_LE(w->Pos.x + w->Size.x, screen.x + 0.5f);
    EXPECT_LE(w->Pos.y + w->Size.y, screen.y + 0.5f);
  }
  for (const Control& c : controls) {
    SCOPED_TRACE(std::string(c.window) + ": " + c.label);
    const HarnessText* found = nullptr;
    size_t at = 0;
    for (const HarnessText& t : ui.texts())
      if (windowOf(t) == c.window && (at = t.text.find(c.label)) != std::string::npos) {
        found = &t;
        break;
      }
    ASSERT_NE(found, nullptr) << "not drawn whole:\n" << ui.dump();
    const float x0 = found->x + ImGui::CalcTextSize(found->text.substr(0, at).c_str()).x;
    const ImRect label(x0, found->y, x0 + ImGui::CalcTextSize(c.label).x, found->y + ImGui::GetFontSize());
    ImGuiWindow* own = ImGui::FindWindowByName(c.window);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->Rect().Contains(label)) << "outside its window";
    EXPECT_TRUE(ImRect(0, 0, screen.x, screen.y).Contains(label)) << "off the screen";
    for (ImGuiWindow* other : windows) {
      if (other != own) {
        EXPECT_FALSE(other->Rect().Overlaps(label)) << "under " << other->Name;
      }
    }
  }
}

TEST_P(FirstUseLayoutTest, EveryControlOfEveryWindowIsInReach) {
  const ImVec2 screen = GetParam();
  FakeAudio audio;
  AudioBackend* previousAudio = audioSetBackend(&audio);
  Editor editor;
  editor.start();
  NodeEditor model;  // uiSetup makes the program's own
  NodeEditor* savedModel = nodeEditor;
  nodeEditor = &model;
  ImGuiHarness& ui = editor.harness();
  ImGui::GetIO().DisplaySize = screen;
  uiState().showHelp = uiState().showGraphProcessing = true;
  LaidOutNode node;
  editor.shown()->components->push_back(&node);
  auto* gradient = new GradientResource("sunset");
  gradient->gradient = new Gradient();
  gradient->gradient->keys = {GradientKey{1.0f, 0.5f, 0.0f, 1.0f, 0.0f}};
  resInsert(editor.shown()->resources, gradient);

  ui.step(uiFrame);
  NodeCanvas::SelectNode(node.id);
  ui.step(uiFrame);
  nodeEditor->clipboard.push_back({});  // "Paste" shows with something to paste
  ui.step(uiFrame);
  ui.step(uiFrame);

  std::vector<Control> controls = {
      {"Simple node editor", "SaveGraphLayout"},
      {"Simple node editor", "Add Inputs To Selection"},
      {"Simple node editor", "Organize Child"},
      {"Simple node editor", "Clone"},
      {"Simple node editor", "Paste"},
      {"Simple node editor", "Delete With Inputs"},
      {"Simple node editor", "Project:test"},
      {"ResourcesPanel", "sunset"},
      {"ResourcesPanel", "Interpolation"},
      {"Event log", "Clear"},
      {"Event log", "Filter"},
      {"GPUQueries", ">0.1ms Filter"},
      {"GPUQueries", ">0.5ms Filter"},
      {"Sequencer", "Save"},
      {"Sequencer", "Frame Count"},
      {"Sequencer", "Export Time To Global"},
      {"Sequencer", "Export Variables"},
      {"Sequencer", "Print Debug Variables"},
      {"Sequencer", "Auto Keyframes"},
      {"Sequencer", "ResetTime"},
      {"Sequencer", "Global Time:"},
      {"Sequencer", "Preview Selected Project"},
      {"Sequencer", "Current Frame:"},
      {"Sequencer", "Set Range Start"},
      {"Sequencer", "Set Range End"},
      {"Sequencer", "Loop Start"},
      {"Sequencer", "Loop End"},
      {"Sequencer", "Loop"},
      {"Sequencer", "Audio Track"},
  };
  {
    SCOPED_TRACE("music not started");
    std::vector<Control> before = controls;
    before.push_back({"Sequencer", "Start"});
    expectReachable(ui, before, screen);
  }
  // The music plays: "Pause/Resume", "Sync To Audio" and its position take the place of "Start".
  audioStream = 7;
  audioActive = true;
  ui.step(uiFrame);
  ui.step(uiFrame);
  {
    SCOPED_TRACE("music playing");
    controls.push_back({"Sequencer", "Pause/Resume"});
    controls.push_back({"Sequencer", "Sync To Audio"});
    controls.push_back({"Sequencer", "Audio Position:"});
    expectReachable(ui, controls, screen);
  }
  audioStream = 0;
  audioActive = false;
  nodeEditor->clipboard.clear();
  NodeCanvas::ClearSelection();
  editor.shown()->components->clear();
  for (auto& [name, record] : editor.shown()->resources->resources) {
    if (record->type == ResourceType_Gradient) delete static_cast<GradientResource*>(record)->gradient;
    delete record;
  }
  editor.shown()->resources->resources.clear();
  // The canvas contexts the frames made for the projects shown go with the model.
  NodeCanvas::EditorContextSet(nullptr);
  for (auto& [project, context] : model.canvasContexts) NodeCanvas::EditorContextFree(context);
  model.canvasContexts.clear();
  if (model.listenerRegistered) componentStatusRemoveListener(&model);
  editor.stop();
  nodeEditor = savedModel;
  audioSetBackend(previousAudio);
}

INSTANTIATE_TEST_SUITE_P(Screens, FirstUseLayoutTest, testing::Values(ImVec2(1920, 1080), ImVec2(1280, 720)),
                         [](const testing::TestParamInfo<ImVec2>& info) {
                           return std::to_string(int(info.param.x)) + "x" + std::to_string(int(info.param.y));
                         });

}  // namespace
