// The editor's frame run headless: the harness itself, the "Windows" menu and its keys, the
// layout presets, and Space pausing the show with and without music.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/layout.h"
#include "editor/shader_editor_state.h"
#include "support/fake_audio.h"
#include "ui_shell_fixture.h"

namespace {

TEST(ImGuiHarnessTest, ReadsBackTheTextsAFrameDrew) {
  ImGuiHarness ui;
  const auto body = [] {
    ImGui::Begin("Probe");
    ImGui::TextUnformatted("hello  world\nsecond line");
    ImGui::Text("%d%%", 50);
    ImGui::End();
  };
  ui.frame(body);  // a new window that fits its contents is hidden for its first frame
  ui.frame(body);
  EXPECT_TRUE(ui.shows("hello  world")) << ui.dump();
  EXPECT_TRUE(ui.shows("second line")) << ui.dump();
  EXPECT_TRUE(ui.shows("50%")) << ui.dump();
  const HarnessText* title = ui.find("Probe");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->window, "Probe");
}

TEST(ImGuiHarnessTest, KeysAreGlfwCodesAndTypedTextReachesAField) {
  ImGuiHarness ui;
  static char field[32] = "";
  bool spaceSeen = false;
  const auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("Form");
    ImGui::InputText("Name", field, sizeof field);
    ImGui::End();
    spaceSeen = spaceSeen || ImGui::IsKeyPressed(GLFW_KEY_SPACE, false);
  };
  ui.frame(body);
  ui.frame(body);
  EXPECT_EQ(ImGui::GetKeyIndex(ImGuiKey_Space), GLFW_KEY_SPACE);
  ui.press(GLFW_KEY_SPACE);
  ui.frame(body);
  EXPECT_TRUE(spaceSeen);
  const HarnessText* label = ui.find("Name");
  ASSERT_NE(label, nullptr) << ui.dump();
  ui.click(label->x - 40, label->y + 4);  // into the field, left of its label
  ui.frame(body);
  ui.type("abc");
  ui.frame(body);
  ui.frame(body);
  EXPECT_STREQ(field, "abc");
  EXPECT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
}

// ---- menu and switches -------------------------------------------------------------------------

TEST_F(EditorShellTest, TheWindowsMenuAndCtrlChordsToggleTheSwitches) {
  ui.step(uiFrame);
  ui.step(uiFrame);
  EXPECT_TRUE(ui.shows("Windows")) << ui.dump();
  EXPECT_TRUE(ui.shows("Event log")) << ui.dump();
  EXPECT_TRUE(ui.shows("GPUQueries")) << ui.dump();

  struct Case {
    int key;
    bool* flag;
    const char* title;  // the window it shows, or null
  } cases[] = {
      {GLFW_KEY_L, &uiState().showEventLog, "Event log"},
      {GLFW_KEY_G, &uiState().showGpuQueries, "GPUQueries"},
      {GLFW_KEY_H, &uiState().showHelp, nullptr},
  };
  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const bool before = *c.flag;
    ui.press(c.key);
    ui.step(uiFrame);
    EXPECT_NE(*c.flag, before);
    ui.step(uiFrame);
    if (c.title) {
      EXPECT_EQ(ui.shows(c.title), *c.flag) << ui.dump();
    }
    ui.press(c.key);
    ui.step(uiFrame);
    EXPECT_EQ(*c.flag, before);
  }
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  // Without Ctrl the letters do nothing.
  ui.press(GLFW_KEY_L);
  ui.step(uiFrame);
  EXPECT_TRUE(uiState().showEventLog);

  // The menu lists the four switches with their chords.
  const HarnessText* menu = ui.find("Windows");
  ASSERT_NE(menu, nullptr);
  ui.click(menu->x + 5, menu->y + 4);
  ui.step(uiFrame);
  ui.step(uiFrame);
  for (const char* item : {"Logger", "CTRL+L", "GPU Queries", "CTRL+G", "Graph Processing Debug", "Help Window"})
    EXPECT_TRUE(ui.shows(item)) << item << "\n" << ui.dump();
  const HarnessText* debug = ui.find("Graph Processing Debug");
  ASSERT_NE(debug, nullptr);
  ui.click(debug->x + 5, debug->y + 4);
  ui.step(uiFrame);
  ui.step(uiFrame);
  EXPECT_TRUE(uiState().showGraphProcessing);
}

TEST_F(EditorShellTest, TheFrameLeavesTheCurrentProjectAsItFoundIt) {
  Project* other = projectCreate("other");
  projectList = {other};  // the timeline shows "other"
  ResourceManager loose;
  struct Case {
    const char* label;
    Project* project;
    ResourceManager* resources;
  } cases[] = {{"a project", project, project->resources}, {"resources set alone", nullptr, &loose}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    projectMakeCurrent(c.project);
    currentResources = c.resources;
    ui.step(uiFrame);
    EXPECT_EQ(currentProject, c.project);
    EXPECT_EQ(currentResources, c.resources);
  }
  projectList.clear();
  projectMakeCurrent(project);
  delete other->components;
  delete other->resources;
  delete other;
}

// ---- layout presets ----------------------------------------------------------------------------

// Every window the editor shows from the start has a tile of its own; the tiles cover the work
// area without overlap. The two windows shown on demand lie over the renderer's picture, below
// its line of controls, side by side.
TEST(LayoutTest, FirstUseTilingCoversTheWorkAreaWithoutOverlap) {
  const UiRect areas[] = {{0, 20, 1000, 600}, {0, 19, 1280, 701}, {0, 19, 1920, 1061}};
  const UiPanel tiled[] = {UiPanel::Renderer, UiPanel::NodeEditor,   UiPanel::Sequencer, UiPanel::Inspector,
                           UiPanel::Toolbox,  UiPanel::ShaderEditor, UiPanel::Deferred,  UiPanel::ResourcesPanel,
                           UiPanel::EventLog, UiPanel::GpuQueries};
  const auto apart = [](const UiRect& r, const UiRect& s) {
    return r.x + r.width <= s.x + 0.01f || s.x + s.width <= r.x + 0.01f || r.y + r.height <= s.y + 0.01f ||
           s.y + s.height <= r.y + 0.01f;
  };
  const auto inside = [](const UiRect& r, const UiRect& in) {
    return r.x >= in.x - 0.01f && r.y >= in.y - 0.01f && r.x + r.width <= in.x + in.width + 0.01f &&
           r.y + r.height <= in.y + in.height + 0.01f;
  };
  for (const UiRect& area : areas) {
    SCOPED_TRACE(area.width);
    float covered = 0;
    for (UiPanel a : tiled) {
      const UiRect r = uiPanelRect(a, area);
      EXPECT_TRUE(inside(r, area)) << int(a);
      covered += r.width * r.height;
      for (UiPanel b : tiled) {
        if (a != b) {
          EXPECT_TRUE(apart(r, uiPanelRect(b, area))) << int(a) << " overlaps " << int(b);
        }
      }
    }
    EXPECT_NEAR(covered, area.width * area.height, 1.0f);
    // The renderer is in the centre, the inspector on the right, the resources on the left.
    const UiRect renderer = uiPanelRect(UiPanel::Renderer, area);
    EXPECT_GT(renderer.x, uiPanelRect(UiPanel::Deferred, area).x);
    EXPECT_GT(uiPanelRect(UiPanel::Inspector, area).x, renderer.x);
    EXPECT_GT(uiPanelRect(UiPanel::NodeEditor, area).y, renderer.y);
    // The gradient rows need 380 pixels, which a screen of 1280 or more gives.
    if (area.width >= 1280) {
      EXPECT_GE(uiPanelRect(UiPanel::ResourcesPanel, area).width, 380.0f);
    }
    // Help and the render passes: over the renderer's picture, clear of its controls, apart.
    const UiRect help = uiPanelRect(UiPanel::Help, area), passes = uiPanelRect(UiPanel::GraphRenderPasses, area);
    EXPECT_TRUE(inside(help, renderer));
    EXPECT_TRUE(inside(passes, renderer));
    EXPECT_GE(help.y, renderer.y + 120.0f);
    EXPECT_GE(passes.y, renderer.y + 120.0f);
    EXPECT_TRUE(apart(help, passes));
  }
}

ImVec2 windowPos(const char* name) {
  ImGuiWindow* window = ImGui::FindWindowByName(name);
  return window ? window->Pos : ImVec2(-1, -1);
}

TEST_F(EditorShellTest, PresetsAreSavedWithShiftAndLoadedOnTheNextFrame) {
  ui.step(uiFrame);
  ui.step(uiFrame);
  const ImVec2 tiled = windowPos("GPUQueries");
  ASSERT_GE(tiled.x, 0.0f);

  // Shift+F9: the settings go to "imgui.ini" and to the first preset, the same text.
  ui.keyDown(GLFW_KEY_LEFT_SHIFT);
  ui.press(GLFW_KEY_F9);
  ui.step(uiFrame);
  const std::string saved = testpaths::read_file(work.path / "imgui.ini");
  EXPECT_NE(saved.find("[Window][GPUQueries]"), std::string::npos) << saved;
  EXPECT_EQ(testpaths::read_file(work.path / "imgui_preset_0.ini"), saved);
  EXPECT_FALSE(std::filesystem::exists(work.path / "imgui_preset_1.ini"));

  // Shift+F11 with the window elsewhere: the third preset.
  ImGui::SetWindowPos("GPUQueries", ImVec2(300, 200));
  ui.step(uiFrame);
  ui.press(GLFW_KEY_F11);
  ui.step(uiFrame);
  ui.keyUp(GLFW_KEY_LEFT_SHIFT);
  EXPECT_NE(testpaths::read_file(work.path / "imgui_preset_2.ini"), saved);

  // F9 moves the window back, but only on the next frame.
  ImGui::SetWindowPos("GPUQueries", ImVec2(400, 300));
  ui.press(GLFW_KEY_F9);
  ui.step(uiFrame);
  EXPECT_EQ(uiState().pendingLayoutFile, "imgui_preset_0.ini");
  EXPECT_EQ(windowPos("GPUQueries").x, 400.0f);
  ui.step(uiFrame);
  EXPECT_EQ(windowPos("GPUQueries").x, tiled.x);
  EXPECT_EQ(windowPos("GPUQueries").y, tiled.y);
  EXPECT_TRUE(uiState().pendingLayoutFile.empty());

  // F9 and F11 in one frame: the last key wins.
  ui.press(GLFW_KEY_F9);
  ui.press(GLFW_KEY_F11);
  ui.step(uiFrame);
  EXPECT_EQ(uiState().pendingLayoutFile, "imgui_preset_2.ini");
  ui.step(uiFrame);
  EXPECT_EQ(windowPos("GPUQueries").x, 300.0f);
  EXPECT_EQ(windowPos("GPUQueries").y, 200.0f);

  // A preset never saved is skipped quietly.
  ui.press(GLFW_KEY_F10);
  ui.step(uiFrame);
  ui.step(uiFrame);
  EXPECT_EQ(windowPos("GPUQueries").x, 300.0f);
}

// ---- Space -------------------------------------------------------------------------------------

class SpacePauseTest : public EditorShellTest {
 protected:
  void SetUp() override {
    EditorShellTest::SetUp();
    previous = audioSetBackend(&audio);
    ui.step(uiFrame);
  }
  void TearDown() override {
    audioSetBackend(previous);
    EditorShellTest::TearDown();
  }
  void startMusic() {
    audioTrackName = "music.ogg";
    Sequencer::StartAudio();
    ASSERT_TRUE(audioActive);
    ASSERT_TRUE(audio.playing);
  }
  void space() {
    ui.press(GLFW_KEY_SPACE);
    ui.step(uiFrame);
  }
  FakeAudio audio;
  AudioBackend* previous = nullptr;
};

TEST_F(SpacePauseTest, PausesAndResumesTheTimerAndTheMusicWithoutAJump) {
  for (bool music : {false, true}) {
    SCOPED_TRACE(music ? "with music" : "without music");
    if (music) startMusic();
    advance(2.0);
    const float before = showTime();
    space();
    EXPECT_TRUE(System::Timer::timeSource.paused);
    EXPECT_EQ(audioPaused, music);
    EXPECT_FALSE(audio.playing);
    advance(3.0);
    EXPECT_FLOAT_EQ(showTime(), before);  // frozen while paused
    space();
    EXPECT_FALSE(System::Timer::timeSource.paused);
    EXPECT_FALSE(audioPaused);
    EXPECT_FLOAT_EQ(showTime(), before);  // goes on from where it stopped
    advance(0.5);
    EXPECT_NEAR(showTime(), before + 0.5f, 1e-3);
    if (music) {
      EXPECT_TRUE(audio.playing);
      EXPECT_EQ(audio.pauses, 1);
      ASSERT_EQ(audio.plays.size(), 2u);  // the start, then the resume
      EXPECT_FALSE(audio.plays[1]);       // resumed where it stopped, not restarted
    }
  }
}

TEST_F(SpacePauseTest, AfterTheTimelineButtonPausedOnlyTheMusicSpacePausesTheTimer) {
  startMusic();
  // An earlier pause leaves its start time behind.
  space();
  advance(1.0);
  space();
  advance(10.0);
  // The timeline's "Pause/Resume": the music only.
  audioPaused = true;
  audioChannelPause(audioStream);
  advance(4.0);
  const float before = showTime();
  space();
  EXPECT_FLOAT_EQ(showTime(), before);  // no jump
  EXPECT_TRUE(System::Timer::timeSource.paused);
  EXPECT_TRUE(audioPaused);
  advance(2.0);
  space();
  EXPECT_FLOAT_EQ(showTime(), before);
  EXPECT_FALSE(System::Timer::timeSource.paused);
  EXPECT_FALSE(audioPaused);
  EXPECT_TRUE(audio.playing);
}

TEST_F(SpacePauseTest, IgnoredWhileTyping) {
  // In the shader editor.
  uiShaderEditorState().focused = true;
  space();
  EXPECT_FALSE(System::Timer::timeSource.paused);
  uiShaderEditorState().focused = false;
  // In a text field: the event log's filter.
  ui.step(uiFrame);
  const HarnessText* filter = ui.find("Filter", "Event log");
  ASSERT_NE(filter, nullptr) << ui.dump();
  ui.click(filter->x - 40, filter->y + 4);
  ui.step(uiFrame);
  ui.step(uiFrame);
  ASSERT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
  space();
  EXPECT_FALSE(System::Timer::timeSource.paused);
  // Escape leaves the field; Space pauses again.
  ui.press(GLFW_KEY_ESCAPE);
  ui.step(uiFrame);
  ui.step(uiFrame);
  space();
  EXPECT_TRUE(System::Timer::timeSource.paused);
}

}  // namespace
