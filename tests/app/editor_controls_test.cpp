// The editor's controls as a user meets them: "-ui -win" on a copy of the bundled show under
// xvfb-run, driven through the X server from the frame hook (editor_script.h). Each test starts
// the editor in a process of its own and writes a screen shot per step beside the test output
// (editor_controls_<test>_NN_<step>.png).
// - the resource list of the inspector names the current value once, and choosing it keeps it;
// - a refused gradient rename is said where the name was typed;
// - opening a gradient's editor, selecting a node and starting the music move no control;
// - "Start" plays the music from where the show stands, and with a paused show plays the show;
//   Space keeps the music with the picture;
// - a program edited while its project is off the timeline is built at once, its failure and its
//   success said in the event log, and the previewed project is drawn.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "editor/cvar_inspector.h"
#include "editor/editor.h"
#include "editor/shader_editor_state.h"
#include "editor/widgets/im_sequencer.h"
#include "editor/widgets/node_canvas.h"
#include "editor/windows/gradient_manager_window.h"
#include "editor_script.h"
#include "engine/core/event_log.h"
#include "engine/core/timer.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/ids.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "sequencer/sequencer.h"
#include "support/imgui_harness.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"
#include "x11_input.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace editor_script;

constexpr int kReferenceSize[2] = {320, 180};
constexpr int kFrameLimit = 900;
// Set in the process that runs one test alone.
constexpr const char* kAloneVar = "DREVLIN_EDITOR_CONTROLS_ALONE";

// True in the process that runs the test; elsewhere the test is run alone in a process of its
// own (the program starts once per process), its outcome reported here, and false is returned.
bool runsHere() {
  if (std::getenv(kAloneVar)) return true;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = std::string(info->test_suite_name()) + "." + info->name();
  const fs::path output = fs::absolute(std::string("editor_controls_") + info->name() + ".txt");
  const int status = runSelfAlone(test, {std::string(kAloneVar) + "=1"}, output);
  EXPECT_EQ(status, 0) << testpaths::read_file(output);
  return false;
}

// A copy of the bundled show to edit: assets/ and the user's folder home/.
struct ShowCopy {
  testpaths::TempDir root;
  ShowCopy() { fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", root.path / "assets", fs::copy_options::recursive); }
};

ProgramRun run(ShowCopy& copy, const std::vector<std::string>& projects, FrameScript& script) {
  ProgramRun result = runEditor(copy.root.path, projects, script, kFrameLimit, kReferenceSize);
  EXPECT_TRUE(script.finished()) << "stopped at " << script.where();
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.err.find("Not saved"), std::string::npos) << result.err;
  EXPECT_LT(result.frames, kFrameLimit) << "the window's close did not end the run";
  validation_expect_none_taken();
  return result;
}

void closeWindow(FrameScript& script) {
  script.add("close", [] {
    x11input::closeWindow(eglutState.window);
    return true;
  });
}

// The texts the last frame drew in windows whose name starts with `prefix`, top to bottom.
std::vector<HarnessText> textsIn(const std::string& prefix) {
  std::vector<HarnessText> found;
  if (!ImGui::GetDrawData()) return found;
  for (const HarnessText& t : imguiDrawnTexts(ImGui::GetDrawData()))
    if (t.window.rfind(prefix, 0) == 0) found.push_back(t);
  std::sort(found.begin(), found.end(), [](const HarnessText& a, const HarnessText& b) { return a.y < b.y; });
  return found;
}

ImVec2 middle(const float r[4]) { return ImVec2((r[0] + r[2]) * 0.5f, (r[1] + r[3]) * 0.5f); }

bool sameRect(const float a[4], const float b[4]) { return std::equal(a, a + 4, b); }

std::string rectText(const float r[4]) {
  return std::to_string(r[0]) + "," + std::to_string(r[1]) + " - " + std::to_string(r[2]) + "," + std::to_string(r[3]);
}

const GradientManagerRow* gradientRow(const std::string& name) {
  for (const GradientManagerRow& row : gradientManagerLastRows())
    if (row.name == name) return &row;
  return nullptr;
}

Project* projectNamed(const std::string& name) {
  for (Project* p : projectList)
    if (p->name == name) return p;
  return nullptr;
}

EngineComponent* componentOf(Project* project, const std::string& name) {
  if (!project || !project->components) return nullptr;
  for (EngineComponent* c : *project->components)
    if (c->name == name) return c;
  return nullptr;
}

// The value object of a node's variable anywhere in the graph file's tree, or null.
json fileVariable(const json& branch, const std::string& variable) {
  for (const json& v : branch.value("variables", json::array()))
    if (v.value("name", "") == variable) return v["value"];
  for (const json& child : branch.value("children", json::array())) {
    json found = fileVariable(child, variable);
    if (!found.is_null()) return found;
  }
  return nullptr;
}

json graphFileVariable(const fs::path& file, const std::string& node, const std::string& variable) {
  std::ifstream in(file);
  const json graph = json::parse(in, nullptr, false);
  if (!graph.is_object()) return nullptr;
  for (const json& n : graph.value("components", json::array()))
    if (n.value("name", "") == node) return fileVariable(n["variables"], variable);
  return nullptr;
}

// ---- the inspector's resource list --------------------------------------------------------------

// The cube's material override names "Material Nodes/Painted": its list shows that name once, and
// choosing the item of that name keeps it (the cube stays painted and the file keeps the name).
TEST(EditorControls, TheResourceListNamesTheValueOnceAndChoosingItKeepsIt) {
  if (!runsHere()) return;
  ShowCopy copy;
  FrameScript script;
  shotPrefix = "editor_controls_material";
  const std::string painted = "Material Nodes/Painted";
  waitUntil(
      script, "the editor's first frames",
      [] { return x11input::available() && canvasWindow() && componentNamed("Cube"); }, 60);
  drag(
      script, "the canvas panned to Cube", [] { return canvasGrip(); },
      [](ImVec2 start) { return start + panBringing("Cube"); }, 2);
  click(script, "the Cube node", [] { return nodeTitle("Cube"); });
  auto override = std::make_shared<Cvar*>(nullptr);
  waitUntil(script, "Cube configured", [override] {
    *override = cvarOf(componentNamed("Cube"), "Material Override");
    return nodeSelected("Cube") && *override && cvarRow(*override, false);
  });
  click(script, "the material list", [override]() -> std::optional<ImVec2> {
    const CvarRowRects rects = ui_cvar_row_rects(*override);
    if (!rects.drawn) return std::nullopt;
    // The list follows the clear button (an icon) at the row's left.
    return ImVec2(rects.value[0] + 50.0f, (rects.value[1] + rects.value[3]) * 0.5f);
  });
  shot(script, "list_clicked");
  auto first = std::make_shared<ImVec2>();
  waitUntil(script, "the list open", [painted, first] {
    const std::vector<HarnessText> items = textsIn("##Combo_");
    if (items.empty()) return false;
    int named = 0;
    std::string all;
    for (const HarnessText& t : items) {
      named += t.text == painted;
      all += t.text + "\n";
    }
    EXPECT_EQ(named, 1) << "the list names the value " << named << " times:\n" << all;
    for (const HarnessText& t : items)
      if (t.text == painted) {
        *first = ImVec2(t.x + 4.0f, t.y + 6.0f);
        return true;
      }
    return false;
  });
  shot(script, "list_open");
  click(script, "the first item naming it", [first] { return std::optional<ImVec2>(*first); });
  waitUntil(script, "the list closed", [override, painted] {
    if (!textsIn("##Combo_").empty()) return false;
    EXPECT_EQ((*override)->text, painted) << "the item naming the material emptied it";
    return true;
  });
  shot(script, "its_name_chosen");
  closeWindow(script);
  run(copy, {"sample"}, script);
  const json saved =
      graphFileVariable(copy.root.path / "assets/projects/sample/graph.json", "Cube", "Material Override");
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved.value("resource_name", ""), painted);
}

// ---- the gradient manager -------------------------------------------------------------------------

// Two gradients added; the first one's editor opened with its "Edit" button: its row keeps every
// control where it was. The first renamed to the second one's name: the refusal shows just under
// the field it was typed in, and both gradients keep their names.
TEST(EditorControls, AGradientRowStaysAndARefusedRenameIsSaidAtItsField) {
  if (!runsHere()) return;
  ShowCopy copy;
  FrameScript script;
  shotPrefix = "editor_controls_gradients";
  const std::string one = "Unnamed Gradient 1", two = "Unnamed Gradient 2";
  waitUntil(
      script, "the editor's first frames", [] { return x11input::available() && labelled("ResourcesPanel", "Add"); },
      60);
  click(script, "Add", [] { return labelled("ResourcesPanel", "Add"); });
  waitUntil(script, "one gradient", [one] { return gradientRow(one) != nullptr; });
  click(script, "Add again", [] { return labelled("ResourcesPanel", "Add"); });
  waitUntil(script, "two gradients", [two] { return gradientRow(two) != nullptr; });
  auto before = std::make_shared<GradientManagerRow>();
  script.check("the row before, on one line", [one, before] {
    *before = *gradientRow(one);
    EXPECT_EQ(before->interpolation[1], before->editButton[1]) << "the panel is too narrow for the row";
    return true;
  });
  click(script, "Edit", [before] { return std::optional<ImVec2>(middle(before->editButton)); });
  auto opened = std::make_shared<int>(0);
  waitUntil(script, "the editor open, its row unmoved", [one, before, opened] {
    const GradientManagerRow* row = gradientRow(one);
    if (!row || !row->editing) return false;
    // The list's scroll bar follows the content of the frame before.
    if (++*opened < 3) return false;
    EXPECT_TRUE(sameRect(row->nameField, before->nameField))
        << rectText(row->nameField) << " was " << rectText(before->nameField);
    EXPECT_TRUE(sameRect(row->editButton, before->editButton))
        << rectText(row->editButton) << " was " << rectText(before->editButton);
    EXPECT_TRUE(sameRect(row->interpolation, before->interpolation))
        << rectText(row->interpolation) << " was " << rectText(before->interpolation);
    return true;
  });
  shot(script, "editor_open");

  auto field = std::make_shared<GradientManagerRow>();
  click(script, "the first name", [one, field]() -> std::optional<ImVec2> {
    const GradientManagerRow* row = gradientRow(one);
    if (!row) return std::nullopt;
    *field = *row;
    return middle(row->nameField);
  });
  tap(script, "Ctrl+A", 'a', x11input::kCtrl);
  script.add("the second name typed", [two] {
    x11input::type(two);
    return true;
  });
  tap(script, "Enter", x11input::kReturn);
  waitUntil(script, "the refusal at the field", [one, two, field] {
    for (const HarnessText& t : textsIn("")) {
      if (t.text.find("Not renamed") == std::string::npos) continue;
      EXPECT_NE(t.text.find("<" + two + "> is taken"), std::string::npos) << t.text;
      // Just under the field, from its left edge.
      EXPECT_NEAR(t.x, field->nameField[0], 12.0f) << t.text;
      EXPECT_GE(t.y, field->nameField[3] - 1.0f) << t.text;
      EXPECT_LE(t.y, field->nameField[3] + 20.0f) << t.text;
      EXPECT_TRUE(gradientRow(one) && gradientRow(two)) << "a gradient lost its name";
      return true;
    }
    return false;
  });
  shot(script, "rename_refused");
  closeWindow(script);
  run(copy, {"sample"}, script);
}

// ---- the node editor's command row ----------------------------------------------------------------

// A click that selects a node brings the selection's commands, in their room: neither the row nor
// the canvas moves, so the pointer stays on the node it selected.
TEST(EditorControls, SelectingANodeMovesNeitherTheCommandsNorTheCanvas) {
  if (!runsHere()) return;
  ShowCopy copy;
  FrameScript script;
  shotPrefix = "editor_controls_node_row";
  waitUntil(
      script, "the editor's first frames",
      [] { return x11input::available() && canvasWindow() && componentNamed("Cube"); }, 60);
  drag(
      script, "the canvas panned to Cube", [] { return canvasGrip(); },
      [](ImVec2 start) { return start + panBringing("Cube"); }, 2);
  struct Before {
    ImVec2 canvas, first, project;
  };
  auto before = std::make_shared<Before>();
  auto pointer = std::make_shared<ImVec2>();
  waitUntil(script, "nothing selected", [before] {
    const std::optional<ImVec2> first = labelled("Simple node editor", "First");
    const std::optional<ImVec2> project = labelled("Simple node editor", "Project:sample");
    if (NodeCanvas::NumSelectedNodes() != 0 || !first || !project || !nodeTitle("Cube")) return false;
    *before = {canvasWindow()->Pos, *first, *project};
    return true;
  });
  shot(script, "nothing_selected");
  click(script, "the Cube node", [pointer] {
    const std::optional<ImVec2> p = nodeTitle("Cube");
    if (p) *pointer = *p;
    return p;
  });
  waitUntil(script, "Cube selected, nothing moved", [before, pointer] {
    if (!nodeSelected("Cube") || !labelled("Simple node editor", "Delete With Inputs")) return false;
    const ImVec2 canvas = canvasWindow()->Pos;
    EXPECT_EQ(canvas.x, before->canvas.x);
    EXPECT_EQ(canvas.y, before->canvas.y) << "the canvas moved down";
    const std::optional<ImVec2> first = labelled("Simple node editor", "First");
    const std::optional<ImVec2> project = labelled("Simple node editor", "Project:sample");
    // A label read from a run of joined texts is measured with the font: a pixel or two off.
    EXPECT_TRUE(first && std::fabs(first->x - before->first.x) < 3.0f && first->y == before->first.y);
    EXPECT_TRUE(project && std::fabs(project->x - before->project.x) < 3.0f && project->y == before->project.y)
        << (project ? project->x : -1) << "," << (project ? project->y : -1) << " was " << before->project.x << ","
        << before->project.y;
    // The pointer is still over the canvas, on the node it selected.
    EXPECT_TRUE(canvasWindow()->InnerClipRect.Contains(*pointer));
    const std::optional<ImVec2> title = nodeTitle("Cube");
    EXPECT_TRUE(title && title->x == pointer->x && title->y == pointer->y);
    return true;
  });
  shot(script, "cube_selected");
  closeWindow(script);
  run(copy, {"sample"}, script);
}

// ---- the music ------------------------------------------------------------------------------------

// The show runs on the timer from a frame far from the start; "Start" plays the music from there,
// so music and picture run together, and the music's controls take their room without moving the
// timeline's ruler.
TEST(EditorControls, StartPlaysTheMusicFromTheCursorAndTheRulerStays) {
  if (!runsHere()) return;
  ShowCopy copy;
  FrameScript script;
  shotPrefix = "editor_controls_music";
  waitUntil(
      script, "the editor's first frames",
      [] { return x11input::available() && ImSequencer::LastHeader().drawn && musicStart(); }, 60);
  auto at = std::make_shared<int>(0);
  click(script, "the header far from the start", [at] {
    *at = std::max(headerFrame(0.75f), 800);
    return headerAt(*at);
  });
  auto ruler = std::make_shared<ImRect>();
  waitUntil(script, "the show runs from there", [at, ruler] {
    const int cursor = sequencerGet().currentFrame;
    if (cursor < *at - 2 || cursor > *at + 300) return false;
    *ruler = ImSequencer::LastHeader().rect;
    return true;
  });
  shot(script, "before_start");
  click(script, "Start", [] { return musicStart(); });
  auto seen = std::make_shared<int>(0);
  waitUntil(
      script, "the music plays with the show",
      [at, ruler, seen] {
        double music = 0;
        if (!audioActive || !labelled("Sequencer", "Pause/Resume") || !Sequencer::GetMusicPosition(&music))
          return false;
        const ImRect now = ImSequencer::LastHeader().rect;
        EXPECT_EQ(now.Min.y, ruler->Min.y) << "the ruler moved";
        EXPECT_EQ(now.Min.x, ruler->Min.x) << "the ruler moved";
        // The timer the cursor follows and the music, read at one moment: apart by the sink's
        // refill at most, never by the distance from the start.
        const double timer = System::Timer::timerGetTime(1.0f);
        EXPECT_NEAR(music, timer, 0.5 * *at / 100.0) << "the music started at " << music << " s";
        return ++*seen >= 5;
      },
      60);
  shot(script, "music_started");
  closeWindow(script);
  run(copy, {"sample"}, script);
}

// The show paused with Space: "Start" plays the show, not the music alone; Space then pauses and
// resumes both, and music played alone ("Pause/Resume") while the picture stood is put back with
// the picture when Space resumes it. Each wait lets 4 s pass, so music running apart from the
// picture would be that far off it, twice the margin the sink's start is given.
TEST(EditorControls, StartWhilePausedPlaysTheShowAndSpaceKeepsTheMusicWithIt) {
  if (!runsHere()) return;
  ShowCopy copy;
  FrameScript script;
  shotPrefix = "editor_controls_music_paused";
  waitUntil(
      script, "the editor's first frames",
      [] { return x11input::available() && ImSequencer::LastHeader().drawn && musicStart(); }, 60);
  auto at = std::make_shared<int>(0);
  click(script, "the header far from the start", [at] {
    *at = std::max(headerFrame(0.5f), 800);
    return headerAt(*at);
  });
  // Waits until `seconds` passed since the step first ran.
  auto pass = [&script](const std::string& label, double seconds) {
    auto since = std::make_shared<double>(-1.0);
    waitUntil(
        script, label,
        [since, seconds] {
          const double now = System::Timer::timerCounterSeconds();
          if (*since < 0) *since = now;
          return now - *since >= seconds;
        },
        400);
  };
  // Music and timer read at one moment, five frames running: apart by the sink's start at most.
  auto together = [](const char* label) {
    auto seen = std::make_shared<int>(0);
    return [label, seen] {
      double music = 0;
      if (!audioActive || audioPaused || System::Timer::timeSource.paused || !Sequencer::GetMusicPosition(&music))
        return false;
      const double timer = System::Timer::timerGetTime(1.0f);
      EXPECT_NEAR(music, timer, 2.0) << label;
      return ++*seen >= 5;
    };
  };
  tap(script, "Space", x11input::kSpace);
  waitUntil(script, "paused", [] { return System::Timer::timeSource.paused != 0; });
  pass("the show stands", 4.0);
  click(script, "Start", [] { return musicStart(); });
  waitUntil(script, "the show plays with the music", [] {
    if (!audioActive) return false;
    EXPECT_FALSE(System::Timer::timeSource.paused) << "the picture stands while the music plays";
    return true;
  });
  pass("the show plays", 1.0);
  waitUntil(script, "music and picture together after Start", together("after Start"));
  tap(script, "Space", x11input::kSpace);
  waitUntil(script, "both paused", [] { return System::Timer::timeSource.paused != 0 && audioPaused; });
  // "Pause/Resume" plays the music alone while the picture stands.
  click(script, "Pause/Resume", [] { return labelled("Sequencer", "Pause/Resume"); });
  waitUntil(script, "the music alone", [] { return System::Timer::timeSource.paused != 0 && !audioPaused; });
  pass("the music plays alone", 4.0);
  tap(script, "Space", x11input::kSpace);
  waitUntil(script, "the show goes on", [] { return System::Timer::timeSource.paused == 0; });
  pass("the show plays on", 1.0);
  waitUntil(script, "music and picture together after Space", together("after Space"));
  shot(script, "together");
  closeWindow(script);
  run(copy, {"sample"}, script);
}

// ---- a program edited off the timeline ------------------------------------------------------------

// The titles show from 0 to 16 s; paused at a frame after that, the card's program is edited in
// the "Shader Editor": the build runs at once and the event log says it failed (and never that it
// compiled); the edit taken back builds and says so. Previewed there, the titles project is drawn.
TEST(EditorControls, AProgramEditedOffItsProjectsTimeIsBuiltAndShown) {
  if (!runsHere()) return;
  ShowCopy copy;
  FrameScript script;
  shotPrefix = "editor_controls_offtime";
  waitUntil(
      script, "the editor's first frames",
      [] {
        return x11input::available() && ImSequencer::LastHeader().drawn && ImGui::FindWindowByName("Shader Editor") &&
               componentOf(projectNamed("titles"), "Card");
      },
      60);
  tap(script, "Space", x11input::kSpace);
  waitUntil(script, "paused", [] { return System::Timer::timeSource.paused != 0; });
  // 30 s in: past the header's first view, so put there as the window's own cursor moves do.
  script.check("the cursor at 30 s", [] {
    sequencerGet().SetCurrentFrame(3000);
    return true;
  });
  waitUntil(script, "the cursor off the titles", [] {
    const int f = sequencerGet().currentFrame;
    return f > 1650 && f < 7950 && projectNamed("titles")->renderer == nullptr;
  });
  // The card's program in the shader editor, as its "-> Editor" would have put it there earlier.
  script.check("the card's program targeted", [] {
    EngineComponent* card = componentOf(projectNamed("titles"), "Card");
    Cvar* program = cvarOf(card, "Program");
    if (!program) return false;
    if (program->uuid == 0) program->uuid = uuidNext();
    uiShaderEditorState().Open(card->id, program->uuid, program->text);
    return true;
  });
  // Its first apply (the editor ends the text with a line feed) is let through.
  auto wait = std::make_shared<int>(0);
  waitUntil(
      script, "the text applied", [wait] { return ++*wait > 60; }, 70);
  auto mark = std::make_shared<size_t>(0);
  click(script, "the program's text", []() -> std::optional<ImVec2> {
    ImGuiWindow* editor = ImGui::FindWindowByName("Shader Editor");
    if (!editor) return std::nullopt;
    return ImVec2(editor->InnerRect.Min.x + 60.0f, editor->InnerRect.Min.y + 30.0f);
  });
  tap(script, "Ctrl+End", 0xff57, x11input::kCtrl);
  script.add("a fault typed", [mark] {
    *mark = event_log().text.size();
    x11input::type("broken;");
    return true;
  });
  waitUntil(
      script, "the failure said",
      [mark] {
        const std::string said = event_log().text.substr(*mark);
        if (said.find("Shader for Card did not compile") == std::string::npos) return false;
        EXPECT_EQ(said.find("Compiled shader for: Card"), std::string::npos) << said;
        return true;
      },
      200);
  shot(script, "failure_said");
  for (int i = 0; i < 7; ++i) tap(script, "Backspace", x11input::kBackSpace);
  script.check("the fault taken back", [mark] {
    *mark = event_log().text.size();
    return true;
  });
  waitUntil(
      script, "the success said",
      [mark] { return event_log().text.find("Compiled shader for: Card", *mark) != std::string::npos; }, 200);
  // "Preview Selected Project" on the titles' row: the titles are drawn, and shown.
  click(script, "Preview Selected Project", [] { return labelled("Sequencer", "Preview Selected Project", -10); });
  script.check("the titles' row selected", [] {
    Sequence& seq = sequencerGet();
    for (size_t i = 0; i < seq.rows.size(); ++i)
      if (seq.rows[i]->project == projectNamed("titles") && !seq.rows[i]->component) seq.selectedRow = int(i);
    return previewSelectedProject && seq.selectedRow >= 0;
  });
  waitUntil(script, "the titles drawn and shown", [] {
    if (projectNamed("titles")->renderer == nullptr) return false;
    for (const HarnessText& t : textsIn("Renderer"))
      if (t.text.find("Image Buffer:titles/") != std::string::npos) return true;
    return false;
  });
  shot(script, "titles_previewed");
  closeWindow(script);
  run(copy, {"titles", "sample"}, script);
}

}  // namespace
