// The "Sequencer" window drawn headless over two projects with keyed components: range buttons,
// stepping the cursor through keys, selecting another project's row, and the keys' selection,
// dragging and deleting.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "editor/ui_shell_fixture.h"
#include "editor/widgets/im_sequencer.h"
#include "editor/windows/sequencer_window.h"
#include "sequencer/sequencer_fixture.h"

namespace {

class SequencerWindowTest : public EditorShellTest {
 protected:
  void SetUp() override {
    EditorShellTest::SetUp();
    savedProjects = projectList;
    projectList.clear();
    a = addProject("A");
    b = addProject("B");
    nodeA = new KeyedNode("nodeA");
    nodeB = new KeyedNode("nodeB");
    a->components->push_back(nodeA);
    b->components->push_back(nodeB);
    for (Project* p : projectList) std::filesystem::create_directories(assets.path / p->path);
    // A is shown over the whole timeline, B later.
    seq().FindOrAddProjectItem(b)->ranges = {{1000, 2000}};
    projectMakeCurrent(a);
    seq().frameCount = 200;
    seq().zoom = 10;
    // The window's first frame places it; from the second on it sits at the origin.
    draw();
    draw();
  }
  void TearDown() override {
    Sequencer::Reset();
    for (Project* p : projectList) {
      for (EngineComponent* c : *p->components) delete c;
      delete p->components;
      delete p->resources;
      delete p;
    }
    projectList = savedProjects;
    projectMakeCurrent(project);
    EditorShellTest::TearDown();
  }
  Project* addProject(const char* name) {
    Project* p = projectCreate(name);
    projectList.push_back(p);
    return p;
  }
  static Sequence& seq() { return sequencerGet(); }
  static void key(Cvar* v, int frame, float x = 0) {
    const float value[4] = {x, 0, 0, 0};
    Sequencer::SetKeyframeValue(v, frame, value);
  }
  static std::vector<int> frames(Cvar* v) {
    std::vector<int> out;
    for (const Keyframe& k : Sequencer::GetTrack(v).keys) out.push_back(k.frame);
    return out;
  }

  // One frame of the window, wide enough for both lines of controls, at the origin.
  void draw() {
    wide.frame([&] {
      // As the editor frame does: the timeline's project is current while its windows draw.
      projectMakeCurrent(Sequencer::GetCurrentProject());
      ImGui::SetWindowPos("Sequencer", ImVec2(0, 0));
      ImGui::SetWindowSize("Sequencer", ImVec2(windowWidth, 700));
      Sequencer::DrawWindow(seq(), "Sequencer", &sequencerWindowOpen);
    });
  }
  // Clicks a button by its label (the harness may join neighbouring labels into one text).
  void clickText(const char* text) {
    const HarnessText* t = wide.find(text, "Sequencer");
    ASSERT_NE(t, nullptr) << text << "\n" << wide.dump();
    const float offset = ImGui::CalcTextSize(t->text.substr(0, t->text.find(text)).c_str()).x;
    wide.click(t->x + offset + 4, t->y + 4);
    draw();
    draw();
  }
  // The content area's top-left, from row 0's label.
  ImVec2 contentOrigin() {
    const HarnessText* label = wide.find("[00] ");
    EXPECT_NE(label, nullptr) << wide.dump();
    return label ? ImVec2(label->x - 3, label->y - 2) : ImVec2(0, 0);
  }
  // A point on the bar of a row, below `customAbove` pixels of custom height.
  ImVec2 onBar(int row, int frame, float customAbove = 0) {
    const ImVec2 c = contentOrigin();
    return ImVec2(c.x + 300 + float(frame) * seq().zoom + 3, c.y + 20.0f * float(row) + customAbove + 10);
  }
  // The point on key `frame` of line `line` of the component row `row`.
  ImVec2 onKey(int row, int line, int frame) {
    for (const Sequencer::DrawnKeyRow& r : Sequencer::LastDrawnKeyRows())
      if (r.row == row)
        return ImVec2(Sequencer::KeyframeX(r.rc, frame, seq().frameCount) + 1, r.rc.Min.y + 14.0f * float(line) + 7);
    ADD_FAILURE() << "row " << row << " not drawn";
    return ImVec2(-100, -100);
  }
  void clickAt(ImVec2 p) {
    wide.mouseMove(p.x, p.y);
    draw();
    wide.click(p.x, p.y);
    draw();
    draw();
  }

  std::vector<Project*> savedProjects;
  Project* a = nullptr;
  Project* b = nullptr;
  KeyedNode* nodeA = nullptr;
  KeyedNode* nodeB = nullptr;
  ImGuiHarness wide{2400, 900};
  float windowWidth = 2350;
};

TEST_F(SequencerWindowTest, AddAndDeleteRanges) {
  draw();
  draw();
  EXPECT_EQ(wide.find("Add Range"), nullptr) << "no row selected";
  EXPECT_NE(wide.find("Current Frame:0 [0:00]"), nullptr) << wide.dump();
  // A click on A's range selects it; Add Range then appends one of the same length 100 later.
  clickAt(onBar(0, 50));
  ASSERT_EQ(seq().selectedRow, 0);
  ASSERT_EQ(seq().selectedRange, 0);
  SequenceItem* record = seq().FindOrAddProjectItem(a);
  record->ranges = {{100, 200}};
  draw();
  EXPECT_EQ(wide.find("Delete Range"), nullptr) << "a single range";
  clickText("Add Range");
  EXPECT_EQ(record->ranges, (std::vector<FrameRange>{{100, 200}, {300, 400}}));
  // No range selected: [0, 3000].
  seq().selectedRange = -1;
  draw();
  clickText("Add Range");
  EXPECT_EQ(record->ranges.back(), (FrameRange{0, 3000}));
  // Delete Range removes the selected one and selects the first.
  seq().selectedRange = 1;
  draw();
  clickText("Delete Range");
  EXPECT_EQ(record->ranges, (std::vector<FrameRange>{{100, 200}, {0, 3000}}));
  EXPECT_EQ(seq().selectedRange, 0);
}

TEST_F(SequencerWindowTest, CursorButtonsAndCtrlArrowsStepThroughKeys) {
  key(&nodeA->a, 10);
  key(&nodeA->b, 50);
  draw();
  clickAt(onBar(0, 150));  // A's project row and its range
  ASSERT_EQ(seq().selectedRange, 0);
  seq().SetCurrentFrame(10);
  const ImVec2 over = onBar(0, 150);
  wide.mouseMove(over.x, over.y);
  wide.keyDown(GLFW_KEY_LEFT_CONTROL);
  draw();
  struct Step {
    int key;
    int expected;
  } steps[] = {{GLFW_KEY_RIGHT, 50}, {GLFW_KEY_RIGHT, 50}, {GLFW_KEY_LEFT, 10}, {GLFW_KEY_LEFT, 10}};
  for (const Step& s : steps) {
    wide.press(s.key);
    draw();
    EXPECT_EQ(seq().currentFrame, s.expected);
  }
  wide.keyUp(GLFW_KEY_LEFT_CONTROL);
  draw();
  // "<" never goes below 0.
  seq().SetCurrentFrame(1);
  draw();
  clickText("<");
  EXPECT_EQ(seq().currentFrame, 0);
  clickText("<");
  EXPECT_EQ(seq().currentFrame, 0);
  clickText(">");
  EXPECT_EQ(seq().currentFrame, 1);
}

TEST_F(SequencerWindowTest, FindNearestKeyframe) {
  key(&nodeA->a, -5);
  key(&nodeA->a, 10);
  key(&nodeA->a, 50);
  struct Case {
    int frame, direction, best, expected;
  } cases[] = {
      {10, +1, 99999999, 50},  {0, +1, 99999999, 10},          {50, +1, 99999999, 99999999},
      {50, -1, -99999999, 10}, {10, -1, -99999999, -99999999},  // the negative key is ignored
      {0, +1, 7, 7},                                            // an earlier best stays
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sequencer::FindNearestKeyframe(&nodeA->a, c.frame, c.direction, c.best), c.expected) << c.frame;
  EXPECT_EQ(Sequencer::FindNearestKeyframe(&nodeA->b, 0, +1, 99999999), 99999999);  // no keys
}

TEST_F(SequencerWindowTest, SelectingAnotherProjectsRowListsItsComponents) {
  key(&nodeA->a, 10);
  key(&nodeB->a, 20);
  seq().FindOrAddProjectItem(b)->ranges = {{100, 190}};  // the cursor at 0 shows A alone
  draw();
  ASSERT_EQ(seq().rows.size(), 3u);  // A, nodeA, B
  EXPECT_EQ(seq().rows[1]->component, nodeA);
  clickAt(onBar(2, 150, 15));  // B's row sits below nodeA's keyed line
  // This frame listed B's components and selected B's row; the next frames list A's again (the
  // current project) and the selection stays on B's row.
  draw();
  ASSERT_GE(seq().selectedRow, 0);
  EXPECT_EQ(seq().rows[size_t(seq().selectedRow)]->project, b);
  EXPECT_EQ(seq().rows[size_t(seq().selectedRow)]->component, nullptr);
  // With the preview switch the selected project is current and its components are listed.
  previewSelectedProject = true;
  draw();
  draw();
  ASSERT_EQ(seq().rows.size(), 3u);
  EXPECT_EQ(seq().rows[2]->component, nodeB);
  EXPECT_EQ(seq().rows[size_t(seq().selectedRow)]->project, b);
}

TEST_F(SequencerWindowTest, SelectionFollowsItsRecordWhenRowsChange) {
  key(&nodeA->a, 10);
  key(&nodeB->a, 20);
  Sequence& s = seq();
  s.RebuildRows(a);  // A, nodeA, B
  s.selectedRow = 2;
  s.selectedRange = 0;
  s.RebuildRows(b);  // A, B, nodeB
  EXPECT_EQ(s.selectedRow, 1);
  EXPECT_EQ(s.rows[1]->project, b);
  s.selectedRow = 2;  // nodeB
  s.RebuildRows(a);   // nodeB is no longer listed
  EXPECT_EQ(s.selectedRow, -1);
  EXPECT_EQ(s.selectedRange, -1);
}

TEST_F(SequencerWindowTest, KeyClicksSelect) {
  key(&nodeA->a, 10);
  key(&nodeA->a, 20);
  key(&nodeA->b, 30);
  draw();
  draw();
  using Sel = std::vector<std::pair<Cvar*, int>>;
  auto selection = [&] {
    Sel out;
    for (const SelectedKeyframe& k : seq().selectedKeyframes) out.push_back({k.cvar, k.frame});
    return out;
  };
  struct Case {
    int modifier;  // GLFW key held, 0 none
    int line, frame;
    Sel expected;
  } cases[] = {
      {0, 0, 10, {{&nodeA->a, 10}}},
      {GLFW_KEY_LEFT_CONTROL, 1, 30, {{&nodeA->a, 10}, {&nodeA->b, 30}}},
      {GLFW_KEY_LEFT_SHIFT, 0, 20, {{&nodeA->a, 10}, {&nodeA->b, 30}}},  // kept
      {GLFW_KEY_LEFT_CONTROL, 0, 10, {{&nodeA->b, 30}}},                 // toggled off
      {0, 0, 20, {{&nodeA->a, 20}}},
      {0, 0, 15, {}},  // a plain click on no key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.modifier << " " << c.line << " " << c.frame);
    if (c.modifier) wide.keyDown(c.modifier);
    clickAt(onKey(1, c.line, c.frame));
    if (c.modifier) wide.keyUp(c.modifier);
    draw();
    EXPECT_EQ(selection(), c.expected);
  }
  // A plain click anywhere else in the window clears the selection too.
  clickAt(onKey(1, 0, 20));
  ASSERT_EQ(selection().size(), 1u);
  clickAt(ImVec2(1500, 650));
  EXPECT_TRUE(selection().empty());
}

TEST_F(SequencerWindowTest, DraggingKeys) {
  struct Case {
    const char* what;
    std::vector<int> keys;      // on nodeA->a
    std::vector<int> selected;  // in selection order; the first is pressed to drag
    int grab, to;
    std::vector<int> expected;
  } cases[] = {
      {"past another key", {10, 20}, {10}, 10, 30, {20, 30}},
      {"onto another key: stays", {10, 20}, {10}, 10, 20, {10, 20}},
      {"adjacent, earlier first", {10, 11}, {10, 11}, 10, 11, {11, 12}},
      {"adjacent, later first", {10, 11}, {11, 10}, 11, 12, {11, 12}},
      {"blocked chain stays", {10, 11, 12}, {10, 11}, 10, 11, {10, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sequencer::GetTrack(&nodeA->a).keys.clear();
    for (int f : c.keys) key(&nodeA->a, f);
    seq().selectedKeyframes.clear();
    draw();
    draw();
    for (size_t i = 0; i < c.selected.size(); ++i) {
      if (i > 0) wide.keyDown(GLFW_KEY_LEFT_CONTROL);
      clickAt(onKey(1, 0, c.selected[i]));
      if (i > 0) wide.keyUp(GLFW_KEY_LEFT_CONTROL);
    }
    ASSERT_EQ(seq().selectedKeyframes.size(), c.selected.size());
    // Shift keeps the selection and starts the drag.
    const ImVec2 from = onKey(1, 0, c.grab), to = onKey(1, 0, c.to);
    wide.keyDown(GLFW_KEY_LEFT_SHIFT);
    wide.mouseMove(from.x, from.y);
    draw();
    wide.mouseButton(0, true);
    draw();
    wide.mouseMove(to.x, to.y);
    draw();
    wide.mouseButton(0, false);
    wide.keyUp(GLFW_KEY_LEFT_SHIFT);
    draw();
    EXPECT_EQ(frames(&nodeA->a), c.expected);
    // Every selection entry still names a key.
    for (const SelectedKeyframe& k : seq().selectedKeyframes) {
      const std::vector<int> now = frames(k.cvar);
      EXPECT_NE(std::find(now.begin(), now.end(), k.frame), now.end()) << k.frame;
    }
  }
}

TEST_F(SequencerWindowTest, DeleteRemovesTheSelectedKeys) {
  key(&nodeA->a, 10);
  key(&nodeA->a, 20);
  key(&nodeA->b, 30);
  draw();
  draw();
  clickAt(onKey(1, 0, 10));
  wide.keyDown(GLFW_KEY_LEFT_CONTROL);
  clickAt(onKey(1, 1, 30));
  wide.keyUp(GLFW_KEY_LEFT_CONTROL);
  ASSERT_EQ(seq().selectedKeyframes.size(), 2u);
  wide.press(GLFW_KEY_DELETE);
  draw();
  EXPECT_EQ(frames(&nodeA->a), (std::vector<int>{20}));
  EXPECT_FALSE(Sequencer::HasKeyframes(&nodeA->b));
  EXPECT_TRUE(seq().selectedKeyframes.empty());
  draw();
  EXPECT_EQ(seq().GetCustomHeight(1), 15u);  // one keyed line left
}

TEST_F(SequencerWindowTest, LegendSwitchesAndValues) {
  key(&nodeA->a, 10, 1.5f);
  nodeA->a.value[0] = 1.5f;
  draw();
  draw();
  EXPECT_NE(wide.find("[1.500]"), nullptr) << wide.dump();
  const HarnessText* name = nullptr;
  for (const HarnessText& t : wide.texts())
    if (t.text == "a") name = &t;
  ASSERT_NE(name, nullptr) << wide.dump();
  const float b = name->x + ImGui::CalcTextSize("a").x + 10, y = name->y;
  KeyframeTrack& track = Sequencer::GetTrack(&nodeA->a);
  // The interpolation switch cycles spline -> linear -> none -> spline (each click also toggles
  // the line's highlight).
  struct Step {
    bool interpolated, linear, highlighted;
  } steps[] = {{false, true, false}, {false, false, true}, {true, false, false}};
  for (const Step& s : steps) {
    clickAt(ImVec2(b + 20, y + 7));
    EXPECT_EQ(track.interpolated, s.interpolated);
    EXPECT_EQ(track.linear, s.linear);
    EXPECT_EQ(track.highlighted, s.highlighted);
  }
  clickAt(ImVec2(b + 5, y + 7));
  EXPECT_FALSE(track.active);
}

TEST_F(SequencerWindowTest, CollapsedRowsTickKeysInsideTheirRanges) {
  key(&nodeA->a, 10);
  key(&nodeA->a, 150);
  seq().FindOrAddProjectItem(a)->ranges = {{0, 100}};
  draw();
  seq().FindOrAddComponentItem(nodeA)->expanded = false;
  draw();
  draw();
  EXPECT_EQ(seq().GetCustomHeight(1), 0u);
  // The ticks are 4-pixel lines of 0xAA000000 in the row: count them in the draw data.
  int ticks = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == 0xAA000000) ++ticks;
  EXPECT_EQ(ticks, 4);  // one quad: the key at 10 only
}

TEST_F(SequencerWindowTest, KeyedRowsKeepTheirTypeAfterASave) {
  // The file writer meets every component of the project, keyed or not, and makes its record;
  // a component keyed after the save is listed with that record.
  projectMakeCurrent(a);
  ASSERT_TRUE(SequencerManager::Save(dataFullPath("projects/A/sequencer.json")));
  EXPECT_EQ(seq().componentItems.at(nodeA).typeIndex, 0);
  key(&nodeA->a, 10);
  draw();
  ASSERT_EQ(seq().rows.size(), 3u);
  EXPECT_EQ(seq().rows[1]->typeIndex, nodeA->typeIndex);
  int type = -1;
  seq().Get(1, 0, nullptr, nullptr, &type, nullptr);
  EXPECT_EQ(type, nodeA->typeIndex);
  // The "Save" button saves every project and keeps the rows' types.
  clickText("Save");
  EXPECT_EQ(seq().rows[1]->typeIndex, nodeA->typeIndex);
}

// In a window too narrow for one line of controls, the controls that come and go keep their room
// and the texts that grow keep one as wide as they can grow: whatever the state, the lines wrap
// the same, so no control and not the timeline's ruler moves under the pointer.
TEST_F(SequencerWindowTest, ControlsThatComeAndGoMoveNothing) {
  windowWidth = 900;
  key(&nodeA->a, 10);
  draw();
  draw();
  const ImRect ruler = ImSequencer::LastHeader().rect;
  const auto placeOf = [&](const char* label) {
    const HarnessText* t = wide.find(label, "Sequencer");
    const float offset = t ? ImGui::CalcTextSize(t->text.substr(0, t->text.find(label)).c_str()).x : 0.0f;
    return t ? ImVec2(t->x + offset, t->y) : ImVec2(-1, -1);
  };
  const char* labels[] = {"Set Range Start", "Loop End", "Audio Track"};
  std::vector<ImVec2> places;
  for (const char* l : labels) places.push_back(placeOf(l));
  struct Case {
    const char* state;
    std::function<void()> apply;
  } cases[] = {
      {"a row and a range selected", [&] { seq().selectedRow = 0, seq().selectedRange = 0; }},
      {"two ranges",
       [&] {
         seq().FindOrAddProjectItem(a)->ranges = {{0, 100}, {150, 190}};
       }},
      {"a key selected",
       [&] {
         seq().selectedKeyframes.push_back({&nodeA->a, 10});
       }},
      {"far into the show", [&] { seq().SetCurrentFrame(1234567); }},
      {"paused", [&] { System::Timer::timerPause(); }},
      {"the music playing", [&] { audioActive = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    c.apply();
    draw();
    draw();
    ASSERT_TRUE(ImSequencer::LastHeader().drawn);
    EXPECT_EQ(ImSequencer::LastHeader().rect.Min.y, ruler.Min.y) << "the ruler moved";
    EXPECT_EQ(ImSequencer::LastHeader().rect.Min.x, ruler.Min.x);
    for (size_t i = 0; i < places.size(); ++i) {
      const ImVec2 now = placeOf(labels[i]);
      // The harness measures a joined text's parts with the font: a pixel or two either way.
      EXPECT_NEAR(now.x, places[i].x, 3.0f) << labels[i];
      EXPECT_EQ(now.y, places[i].y) << labels[i];
    }
  }
  EXPECT_NE(wide.find("Audio Position", "Sequencer"), nullptr) << wide.dump();
  EXPECT_NE(wide.find("Delete Range", "Sequencer"), nullptr) << wide.dump();
  EXPECT_NE(wide.find("SnapToSeleced", "Sequencer"), nullptr) << wide.dump();
  System::Timer::timerResume();
}

TEST_F(SequencerWindowTest, ClosedWindowStillUpdatesTheCursor) {
  sequencerWindowOpen = false;
  seq().SetCurrentFrame(40);
  advance(0.5);
  draw();
  EXPECT_EQ(seq().currentFrame, 90);
  EXPECT_EQ(sequencerFrame, 90);
  EXPECT_EQ(wide.find("Current Frame"), nullptr);
}

}  // namespace
