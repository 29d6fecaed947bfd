// The timeline model: layers at a frame, the current project, rows and their labels, moving
// keys with a range, and what a deleted component leaves behind.
#include <gtest/gtest.h>

#include "sequencer_fixture.h"
#include "support/log_capture.h"

namespace {

using TimelineTest = SequencerTest;

TEST_F(TimelineTest, ProjectsAtFrame) {
  Project* a = addProject("A");
  Project* b = addProject("B");
  Sequencer::GetSequenceItemForProject(a)->ranges = {{0, 100}};
  Sequencer::GetSequenceItemForProject(b)->ranges = {{50, 200}};
  struct Case {
    int frame;
    std::vector<Project*> layers;
  } cases[] = {
      {75, {a, b}}, {150, {b}}, {250, {a}},  // 250: nobody, so the first project
      {0, {a}},     {100, {a, b}}, {50, {a, b}}, {200, {b}}, {201, {a}}, {-1, {a}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sequencer::GetProjectsAtFrame(c.frame), c.layers) << c.frame;

  // Overlapping ranges list a project once; ranges in any order; a reversed range is never active.
  Sequencer::GetSequenceItemForProject(a)->ranges = {{5, 20}, {0, 10}};
  Sequencer::GetSequenceItemForProject(b)->ranges = {{30, 10}};
  EXPECT_EQ(Sequencer::GetProjectsAtFrame(7), (std::vector<Project*>{a}));
  EXPECT_EQ(Sequencer::GetProjectsAtFrame(15), (std::vector<Project*>{a}));
  // No range at all: never active by itself.
  Sequencer::GetSequenceItemForProject(a)->ranges.clear();
  Sequencer::GetSequenceItemForProject(b)->ranges = {{0, 10}};
  EXPECT_EQ(Sequencer::GetProjectsAtFrame(20), (std::vector<Project*>{a}));
  EXPECT_EQ(Sequencer::GetProjectsAtFrame(5), (std::vector<Project*>{b}));
}

TEST_F(TimelineTest, FirstSightOfAProjectLogsOnceAndGivesTheDefaultRange) {
  LogCapture log;
  Project* only = addProject("solo");
  EXPECT_EQ(Sequencer::GetProjectsAtFrame(50), (std::vector<Project*>{only}));
  EXPECT_EQ(Sequencer::GetProjectsAtFrame(301), (std::vector<Project*>{only}));
  EXPECT_EQ(log.count("New project added to sequencer <solo>"), 1);
  EXPECT_EQ(Sequencer::GetSequenceItemForProject(only)->ranges, (std::vector<FrameRange>{{0, 300}}));
}

TEST_F(TimelineTest, CurrentProject) {
  Project* a = addProject("A");
  Project* b = addProject("B");
  Sequencer::GetSequenceItemForProject(a)->ranges = {{0, 100}};
  Sequencer::GetSequenceItemForProject(b)->ranges = {{50, 200}};
  Sequence& seq = sequencerGet();
  seq.currentFrame = 75;
  seq.RebuildRows(a);
  seq.selectedRow = 0;
  EXPECT_EQ(Sequencer::GetCurrentProject(), b);  // preview off: the last layer
  previewSelectedProject = true;
  EXPECT_EQ(Sequencer::GetCurrentProject(), a);  // the selected row's project
  seq.selectedRow = -1;
  EXPECT_EQ(Sequencer::GetCurrentProject(), b);
  seq.currentFrame = 20;
  EXPECT_EQ(Sequencer::GetCurrentProject(), a);
}

TEST_F(TimelineTest, RowsListAComponentOnceItHasAKey) {
  Project* a = addProject("A");
  Project* b = addProject("B");
  KeyedNode* camera = addNode(a, "Camera");
  KeyedNode* other = addNode(a, "Other");
  addNode(b, "Elsewhere");
  Sequence& seq = sequencerGet();
  projectMakeCurrent(b);
  seq.RebuildRows(a);
  ASSERT_EQ(seq.GetItemCount(), 2);
  EXPECT_EQ(currentProject, b);  // made current again
  EXPECT_STREQ(seq.GetItemLabel(0), "[00] A");
  EXPECT_STREQ(seq.GetItemLabel(1), "[01] B");

  Sequencer::SetKeyframe(&camera->c, 10);  // a variable in a child branch counts
  seq.RebuildRows(a);
  ASSERT_EQ(seq.GetItemCount(), 3);
  EXPECT_EQ(seq.rows[1]->component, camera);
  EXPECT_EQ(seq.rows[1]->project, a);
  EXPECT_STREQ(seq.GetItemLabel(1), "[01] Camera");
  EXPECT_EQ(seq.GetCustomHeight(1), 15u);
  EXPECT_EQ(seq.GetCustomHeight(0), 0u);
  // Another project's rows get no component rows.
  seq.RebuildRows(b);
  EXPECT_EQ(seq.GetItemCount(), 2);
  (void)other;

  // Component rows show their project's ranges.
  seq.RebuildRows(a);
  Sequencer::GetSequenceItemForProject(a)->ranges = {{7, 9}, {20, 30}};
  int start = -1, end = -1, type = -1;
  uint32_t color = 0;
  seq.Get(1, 1, &start, &end, &type, &color);
  EXPECT_EQ(start, 20);
  EXPECT_EQ(end, 30);
  EXPECT_EQ(type, 66);
  EXPECT_EQ(color >> 24, 0xFFu);
  seq.Get(1, 5, &start, &end, nullptr, nullptr);  // a range the row lacks leaves the outputs alone
  EXPECT_EQ(start, 20);
  EXPECT_EQ(seq.GetItemColor(0), 0xFF7399CCu);  // RGB(0.8, 0.6, 0.45)
  EXPECT_TRUE(!seq.DoubleClick(1));
  EXPECT_FALSE(seq.rows[1]->expanded);
  EXPECT_EQ(seq.GetCustomHeight(1), 0u);
}

TEST_F(TimelineTest, LabelFormat) {
  Project* a = addProject("A");
  std::vector<KeyedNode*> nodes;
  for (int i = 0; i < 101; ++i) {
    nodes.push_back(addNode(a, i == 2 ? "Camera" : "n"));
    Sequencer::SetKeyframe(&nodes.back()->a, 0);
  }
  Sequence& seq = sequencerGet();
  seq.RebuildRows(a);
  EXPECT_STREQ(seq.GetItemLabel(3), "[03] Camera");
  EXPECT_STREQ(seq.GetItemLabel(12), "[12] n");
  EXPECT_STREQ(seq.GetItemLabel(100), "[100] n");
  // A name longer than the label buffer is cut, not overflowed.
  nodes[0]->name = std::string(2000, 'x');
  EXPECT_EQ(std::string(seq.GetItemLabel(1)).size(), 511u);
}

// Shift-dragging a project's range moves every key of its listed components by the same
// amount; a shift to the left stops where the earliest key reaches 0, so no keys merge.
TEST_F(TimelineTest, ShiftDragMovesKeysTogether) {
  Project* a = addProject("A");
  KeyedNode* n = addNode(a, "N");
  key(&n->a, 5, 1);
  key(&n->a, 10, 2);
  key(&n->a, 40, 3);
  key(&n->c, 20, 4);
  Sequence& seq = sequencerGet();
  seq.RebuildRows(a);
  auto frames = [](Cvar* v) {
    std::vector<int> out;
    for (const Keyframe& k : Sequencer::GetTrack(v).keys) out.push_back(k.frame);
    return out;
  };
  seq.OnItemMoved(0, 0, 7);  // Shift not held: nothing
  EXPECT_EQ(frames(&n->a), (std::vector<int>{5, 10, 40}));
  seq.shiftHeld = true;
  seq.OnItemMoved(1, 0, 7);  // a component row: nothing
  EXPECT_EQ(frames(&n->a), (std::vector<int>{5, 10, 40}));
  seq.OnItemMoved(0, 0, 7);
  EXPECT_EQ(frames(&n->a), (std::vector<int>{12, 17, 47}));
  EXPECT_EQ(frames(&n->c), (std::vector<int>{27}));
  seq.OnItemMoved(0, 0, -100);
  EXPECT_EQ(frames(&n->a), (std::vector<int>{0, 5, 35}));
  EXPECT_EQ(frames(&n->c), (std::vector<int>{15}));
  seq.OnItemMoved(0, 0, -3);  // already at 0: nothing moves
  EXPECT_EQ(frames(&n->a), (std::vector<int>{0, 5, 35}));
}

// A deleted component takes its tracks and record with it: a new variable that happens to
// get the same address starts without keys.
TEST_F(TimelineTest, DeletedComponentLeavesNoTrackOrRow) {
  Project* a = addProject("A");
  KeyedNode* n = addNode(a, "N");
  KeyedNode* keep = addNode(a, "Keep");
  Sequencer::SetKeyframe(&n->a, 10);
  Sequencer::SetKeyframe(&keep->b, 10);
  Sequence& seq = sequencerGet();
  seq.RebuildRows(a);
  ASSERT_EQ(seq.GetItemCount(), 3);
  Cvar* address = &n->a;
  std::erase(*a->components, n);
  delete n;
  EXPECT_FALSE(keyframeTracks.count(address));
  EXPECT_EQ(seq.componentItems.count(reinterpret_cast<EngineComponent*>(n)), 0u);
  EXPECT_EQ(seq.GetItemCount(), 2);  // the row went with the record
  EXPECT_TRUE(Sequencer::HasKeyframes(&keep->b));
  seq.RebuildRows(a);
  EXPECT_EQ(seq.GetItemCount(), 2);
}

}  // namespace
