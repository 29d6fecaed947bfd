// The text editor drawn headless, and the "Shader Editor" window inside the editor's frame.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

#include "editor/editor.h"
#include "editor/layout.h"
#include "editor/shader_editor_state.h"
#include "editor/ui_shell_fixture.h"
#include "editor/widgets/text_editor.h"
#include "editor/windows/shader_editor_window.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "support/fake_audio.h"

namespace {

// ---- the widget, headless -----------------------------------------------------------------------

int64_t fakeMs = 0;

class TextEditorRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The clock is a static on TextEditor, so it is saved here and put back in TearDown. Without
    // that, every later test in the process would read the fake clock.
    savedClock = TextEditor::clockMs;
    fakeMs = 0;
    // A lambda with no captures converts to the plain function pointer type that savedClock holds.
    // It reads the global fakeMs, so a test moves time just by assigning fakeMs.
    TextEditor::clockMs = [] { return fakeMs; };
  }
  void TearDown() override { TextEditor::clockMs = savedClock; }

  // The editor in a window "Editor" at (0, 0), 400 x 300, its region `height` pixels high; an
  // "Other" window beside it.
  void frame(TextEditor& editor, float height = 220.0f) {
    // Fixed positions and sizes let the tests click at pixel coordinates. The editor's window
    // spans x 0 to 400, and "Other" starts at x 600, so a click at x 700 lands in "Other".
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("Editor");
      editor.Render(380.0f, height);
      ImGui::End();
      ImGui::SetNextWindowPos(ImVec2(600, 0));
      ImGui::SetNextWindowSize(ImVec2(200, 200));
      ImGui::Begin("Other");
      ImGui::Text("other");
      ImGui::End();
    });
  }
  // The click is queued first, then two frames are drawn, so the editor state the test reads
  // afterwards reflects the click.
  void clickAt(TextEditor& editor, float x, float y) {
    ui.click(x, y);
    frame(editor);
    frame(editor);
  }
  // Vertices of the last frame in the cursor's colour.
  static int cursorVertices() {
    // Counts every vertex of the last draw data that is drawn in the palette's cursor colour. Any
    // count above zero is taken to mean the cursor was drawn in that frame.
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
        if (v.col == TextEditorDefaultPalette().colors[TextEditorPaletteCursor]) ++n;
    return n;
  }

  ImGuiHarness ui;
  int64_t (*savedClock)() = nullptr;
};

std::string numberedLines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "line " + std::to_string(i) + "\n";
  text.pop_back();
  return text;
}

// One editor is reused, so SetText replaces the text on each pass. The expected gutter is 10
// pixels plus the width of " N ", where N is the line count. Going from " 9 " to " 10 " adds one
// digit's width.
TEST_F(TextEditorRenderTest, GutterWidensAtTheTenthLine) {
  TextEditor editor(TextEditorGlslLanguage());
  for (int lines : {9, 10}) {
    SCOPED_TRACE(lines);
    editor.SetText(numberedLines(lines));
    float expected = 0;
    // CalcTextSize is called inside the frame so that it measures with the same font the editor
    // drew with.
    ui.frame([&] {
      ImGui::Begin("Editor");
      editor.Render(300, 200);
      char label[16];
      std::snprintf(label, sizeof(label), " %d ", lines);
      expected = 10.0f + ImGui::CalcTextSize(label).x;
      ImGui::End();
    });
    EXPECT_FLOAT_EQ(editor.TextStart(), expected);
  }
  // The line numbers are drawn.
  EXPECT_NE(ui.find("10"), nullptr) << ui.dump();
}

// Line spacing of 20/13 on the 13-pixel font gives 20-pixel lines. With the 220-pixel region, one
// page is floor((220 - 20) / 20) = 10 lines, and PageDown moves 10 - 4 = 6 lines.
TEST_F(TextEditorRenderTest, PageDownMovesPageSizeLessFourLines) {
  TextEditor editor(TextEditorGlslLanguage());
  editor.SetText(numberedLines(40));
  editor.SetLineSpacing(20.0f / 13.0f);  // 20-pixel lines with the 13-pixel font
  frame(editor);
  ASSERT_NEAR(editor.LineHeight(), 20.0f, 1e-4f);
  // y = 35 lies below the window's title bar, on the first text line.
  clickAt(editor, 60, 35);  // line 0
  ASSERT_EQ(editor.GetCursorPosition().line, 0);
  ui.press(GLFW_KEY_PAGE_DOWN);
  frame(editor);
  EXPECT_EQ(editor.GetCursorPosition().line, 6);  // floor((220 - 20) / 20) - 4
  ui.press(GLFW_KEY_PAGE_UP);
  frame(editor);
  EXPECT_EQ(editor.GetCursorPosition().line, 0);
}

// x is the window padding of 8 plus TextStart plus 10, which falls inside "hello". The two frames
// before it let TextStart settle first. Repeated clicks at the same spot give: the cursor only,
// then the word, then the line without its line feed, and then back to the cursor only.
TEST_F(TextEditorRenderTest, TripleClickSelectsTheLineAndAFourthClickIsSingle) {
  TextEditor editor(TextEditorGlslLanguage());
  editor.SetText("hello world\nsecond line");
  frame(editor);
  frame(editor);
  const float x = 8.0f + editor.TextStart() + 10.0f, y = 35.0f;
  clickAt(editor, x, y);
  EXPECT_FALSE(editor.HasSelection());
  clickAt(editor, x, y);
  EXPECT_EQ(editor.GetSelectedText(), "hello");  // a double click: the word
  clickAt(editor, x, y);
  EXPECT_EQ(editor.GetSelectedText(), "hello world");  // a triple click: the line
  clickAt(editor, x, y);
  EXPECT_FALSE(editor.HasSelection());  // a fourth: a single click again
  EXPECT_EQ(editor.GetCursorPosition().line, 0);
}

// Hovering over the editor is not enough. While "Other" holds the focus, Delete and the typed "x"
// are ignored. GetText ends with an added line feed, hence "abc\n".
TEST_F(TextEditorRenderTest, KeysOnlyActWhileTheEditorHasFocus) {
  TextEditor editor(TextEditorGlslLanguage());
  editor.SetText("abc");
  frame(editor);
  clickAt(editor, 700, 50);  // "Other" takes the focus
  ui.mouseMove(100, 40);     // over the editor
  ui.press(GLFW_KEY_DELETE);
  ui.type("x");
  frame(editor);
  frame(editor);
  EXPECT_EQ(editor.GetText(), "abc\n");
  EXPECT_FALSE(ImGui::GetIO().WantTextInput);
  // With the focus the same keys edit.
  clickAt(editor, 8.0f + editor.TextStart() + 1.0f, 35);
  ui.press(GLFW_KEY_DELETE);
  ui.type("x");
  frame(editor);
  EXPECT_EQ(editor.GetText(), "xbc\n");
  EXPECT_TRUE(editor.IsTextChanged());
}

// Hovering over a built-in function shows its declaration as a tooltip. A constructor type such as
// vec3 shows none, so the tooltip text must disappear once the mouse moves onto it.
TEST_F(TextEditorRenderTest, BuiltinFunctionsShowTheirDeclaration) {
  TextEditor editor(TextEditorGlslLanguage());
  editor.SetText("sqrt(x) + vec3(y)");
  frame(editor);
  frame(editor);
  const float y = 35.0f, left = 8.0f + editor.TextStart();
  ui.mouseMove(left + 10.0f, y);  // over "sqrt"
  frame(editor);
  EXPECT_TRUE(ui.shows("Built-in function")) << ui.dump();
  ui.mouseMove(left + 12.0f * 7.0f, y);  // over "vec3": no declaration
  frame(editor);
  EXPECT_FALSE(ui.shows("Built-in function")) << ui.dump();
}

TEST_F(TextEditorRenderTest, CursorHiddenForTheFirst400Milliseconds) {
  TextEditor editor(TextEditorGlslLanguage());  // blink start at 0 ms
  editor.SetText("abc");
  frame(editor);
  clickAt(editor, 100, 35);
  struct Step {
    int64_t ms;
    bool visible;
  } steps[] = {{300, false}, {399, false}, {500, true}, {790, true}, {810, true}, {900, false}, {1300, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ms);
    fakeMs = s.ms;
    frame(editor);
    EXPECT_EQ(cursorVertices() > 0, s.visible);
  }
}

// ---- the "Shader Editor" window in the editor's frame -------------------------------------------

// A component with a text variable in a child branch of its tree.
class TextComponent : public EngineComponent {
 public:
  // The root node records this component as its owner, and the "shader" node hangs below it. The
  // uuid is offset by the component id. The node's cvar list holds a pointer to the member
  // `source`, so the cvar lives exactly as long as the component.
  TextComponent() : EngineComponent(0, "text node") {
    tree.owner = this;
    child = new CvarTreeNode("shader", &tree);
    tree.children.push_back(child);
    source.uuid = 0x5EED0000ull + uint64_t(id);
    source.type = CvarTypeText;
    source.name = "source";
    child->cvars.push_back(&source);
  }
  // Empties the child's list before the members go, so the node holds no pointer to this
  // component's own `source`.
  ~TextComponent() override { child->cvars.clear(); }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  // Counts the calls and remembers the last cvar. The tests use these to check that applied text
  // reaches `source` exactly once.
  void VariableChanged(Cvar* variable) override {
    ++changes;
    lastChanged = variable;
  }

  CvarTreeNode tree{"text node", nullptr};
  CvarTreeNode* child = nullptr;
  Cvar source;
  int changes = 0;
  Cvar* lastChanged = nullptr;
};

// Installs a fake audio backend and adds the component to the current project's list. It then
// steps two editor frames before each test runs.
class ShaderEditorWindowTest : public EditorShellTest {
 protected:
  void SetUp() override {
    EditorShellTest::SetUp();
    // audioSetBackend returns the backend it replaced, and TearDown puts that one back.
    previousAudio = audioSetBackend(&audio);
    component = new TextComponent;
    project->components->push_back(component);
    ui.step(uiFrame);
    ui.step(uiFrame);
  }
  void TearDown() override {
    auto& list = *project->components;
    // The component is taken out of the project's list before it is deleted, so the list never
    // holds a freed pointer. projectList is cleared because the project-switch test fills it.
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
    delete component;
    projectList.clear();
    audioSetBackend(previousAudio);
    EditorShellTest::TearDown();
  }
  ShaderEditorState& state() { return uiShaderEditorState(); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) ui.step(uiFrame);
  }
  // Clicks into the window's text area.
  void focusEditor() {
    ImGuiWindow* window = ImGui::FindWindowByName("Shader Editor");
    ASSERT_NE(window, nullptr);
    // Clear of the windows the first-use layout tiles and opens (the event log, GPU timings).
    uiState().showEventLog = uiState().showGpuQueries = false;
    // Moves the window to the top-left of the renderer panel's free area. The click at (120, 60)
    // relative to the window's position then lands in the text area.
    const UiRect free = uiPanelRect(UiPanel::Renderer, uiWorkArea());
    ImGui::SetWindowPos(window, ImVec2(free.x, free.y));
    ImGui::FocusWindow(window);
    frames(1);
    ui.click(window->Pos.x + 120, window->Pos.y + 60);
    frames(2);
    ASSERT_TRUE(state().focused);
  }

  FakeAudio audio;
  AudioBackend* previousAudio = nullptr;
  TextComponent* component = nullptr;
};

// Each key restarts the countdown at 50, and the frame's step brings it to 49. After the last key,
// 48 more frames bring it to 1 with nothing applied. The next frame brings it to 0 and applies,
// making 50 frames in all counting the key's own frame.
TEST_F(ShaderEditorWindowTest, TypingAppliesOnce50FramesAfterTheLastKey) {
  component->source.text = "void main() {}\n";
  state().Open(component->id, component->source.uuid, component->source.text);
  focusEditor();
  for (int i = 0; i < 30; ++i) {  // a key every frame
    ui.type(i % 2 ? "a" : "b");
    frames(1);
    ASSERT_EQ(state().countdown, 49) << i;  // restarted at 50, then this frame's step
  }
  // The key's frame and 49 more: the 50th frame applies.
  frames(48);
  EXPECT_EQ(component->changes, 0);
  frames(1);
  EXPECT_EQ(component->changes, 1);
  EXPECT_EQ(component->lastChanged, &component->source);
  // The 30 typed characters alternate "b", "a", and they are inserted into the existing text
  // rather than replacing it.
  std::string typed;
  for (int i = 0; i < 30; ++i) typed += i % 2 ? "a" : "b";
  EXPECT_NE(component->source.text.find(typed), std::string::npos) << component->source.text;
  EXPECT_NE(component->source.text.find("void main() {}"), std::string::npos);
  EXPECT_EQ(component->source.text.back(), '\n');
  // The same text again calls nothing.
  frames(200);
  EXPECT_EQ(component->changes, 1);
  // The text is shown coloured with line numbers.
  EXPECT_TRUE(ui.shows("void", false)) << ui.dump();
}

// Each case opens the value and expects nothing through 49 frames. The 50th frame calls
// VariableChanged only if the text, with a missing final line feed added, differs from the value.
// For example, "" is applied as "\n", while "a\n\n" is left unchanged. 120 further frames add no
// calls.
TEST_F(ShaderEditorWindowTest, IdenticalTextCallsNothingAndAMissingLineFeedIsAdded) {
  struct Case {
    std::string value;
    int changes;
    std::string applied;
  } cases[] = {{"x = 1;\n", 0, "x = 1;\n"},
               {"x = 1;", 1, "x = 1;\n"},
               {"a\nb", 1, "a\nb\n"},
               {"a\n\n", 0, "a\n\n"},  // a value is never lengthened by a round trip
               {"", 1, "\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The same component is reused for every case, so its counter is reset each time.
    component->changes = 0;
    component->source.text = c.value;
    state().Open(component->id, component->source.uuid, c.value);
    frames(49);
    EXPECT_EQ(component->changes, 0);
    frames(1);
    EXPECT_EQ(component->changes, c.changes);
    EXPECT_EQ(component->source.text, c.applied);
    frames(120);
    EXPECT_EQ(component->changes, c.changes);
  }
}

// The editor's text is set directly, as if typed. Ten frames pass before the switch and 45 after,
// which is more than 50 in total. The pending text still reaches the component of the first
// project, and the target is kept. The second project's lists and the project itself are freed by
// hand at the end.
TEST_F(ShaderEditorWindowTest, AProjectSwitchKeepsAndAppliesPendingText) {
  Project* other = projectCreate("other");
  projectList = {project, other};
  component->source.text = "old\n";
  state().Open(component->id, component->source.uuid, "old\n");
  state().editor.SetText("new text\n");  // as typed, not yet applied
  frames(10);
  projectMakeCurrent(other);
  frames(45);
  EXPECT_EQ(component->changes, 1);
  EXPECT_EQ(component->source.text, "new text\n");
  EXPECT_EQ(state().targetUuid, component->source.uuid);
  projectMakeCurrent(project);
  delete other->components;
  delete other->resources;
  delete other;
}

// The window is moved and enlarged so the placeholder line is fully on screen. After removing the
// component from the project, 51 frames clear the target and show the placeholder text. Putting
// the component back does not re-target it, so 60 more frames apply nothing.
TEST_F(ShaderEditorWindowTest, ADeletedTargetShowsThePlaceholder) {
  state().Open(component->id, component->source.uuid, "x\n");
  frames(5);
  // The placeholder's whole line in view.
  ImGui::SetWindowPos("Shader Editor", ImVec2(0, 100));
  ImGui::SetWindowSize("Shader Editor", ImVec2(600, 300));
  auto& list = *project->components;
  list.erase(std::remove(list.begin(), list.end(), component), list.end());
  frames(51);
  EXPECT_EQ(state().targetUuid, 0u);
  EXPECT_EQ(state().targetComponent, 0);
  EXPECT_EQ(state().editor.GetText(), std::string(kShaderEditorNoTarget) + "\n");
  EXPECT_TRUE(ui.shows(kShaderEditorNoTarget, false)) << ui.dump();
  EXPECT_EQ(component->changes, 0);
  project->components->push_back(component);
  frames(60);
  EXPECT_EQ(component->changes, 0);  // nothing is applied until a new target is chosen
}

// While the editor has the focus, Space inserts a space and leaves the time source unpaused. A
// click at (1270, 710) takes the focus away from the editor, and after that Space pauses time.
TEST_F(ShaderEditorWindowTest, SpaceWhileTypingDoesNotPause) {
  state().Open(component->id, component->source.uuid, "ab\n");
  focusEditor();
  ui.press(GLFW_KEY_SPACE);
  ui.type(" ");
  frames(1);
  EXPECT_FALSE(System::Timer::timeSource.paused);
  EXPECT_NE(state().editor.GetText().find(' '), std::string::npos);
  // Outside the editor Space pauses again.
  ui.click(1270, 710);
  frames(2);
  EXPECT_FALSE(state().focused);
  ui.press(GLFW_KEY_SPACE);
  frames(1);
  EXPECT_TRUE(System::Timer::timeSource.paused);
}

}  // namespace
