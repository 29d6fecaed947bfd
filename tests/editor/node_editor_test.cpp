// The node editor's model (linking, removal, statuses, placement, persistence), its window's
// commands and the node toolbox, with fake components of two types, drawn headless.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/node_editor.h"
#include "editor/widgets/node_canvas.h"
#include "editor/windows/graph_node_toolbox_window.h"
#include "engine/graph/cvar_file.h"
#include "engine/graph/graph_fixtures.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/ids.h"
#include "ne_model_command_row.h"
#include "support/imgui_harness.h"

namespace {
using namespace fake;

// Every link event, as "name:connected:pin" / "name:disconnected:pin".
std::vector<std::string> wiring;

// A node with a single input, a multi input and two outputs, all of objects, and one float.
class Wired : public FakeComponent {
 public:
  // Registers the float "gain" (default 0.5, range 0 to 10) and finishes the variables before the
  // four pins are added; the pin pointers are kept so tests connect by their ids.
  explicit Wired(const std::string& name) : FakeComponent(kRelaySlot, name) {
    CvarTreeRegisterFloat(&gain, "gain", 0.5f, 0.0f, 10.0f);
    finishVariables();
    single = AddInputPin("single", {ResourceType_Object}, false);
    many = AddInputPin("many", {ResourceType_Object}, true);
    a = AddOutputPin("a", ResourceType_Object);
    b = AddOutputPin("b", ResourceType_Object);
  }
  // Factory installed at kRelaySlot in SetUp, so nodes made by type, as the toolbox, clone and
  // paste make them, come out as Wired.
  static EngineComponent* Create(const std::string& name) { return new Wired(name); }
  // Both callbacks append to the global wiring list, which SetUp clears before each test.
  void InputConnected(int pin) override { wiring.push_back(name + ":connected:" + pinName(pin)); }
  void InputDisconnected(int pin) override { wiring.push_back(name + ":disconnected:" + pinName(pin)); }
  // Maps a pin id to its input's name by a linear search; an id that is not one of this node's
  // inputs shows as "?" in the wiring text.
  std::string pinName(int pin) {
    for (InputPin* p : allInputs)
      if (p->id == pin) return p->name;
    return "?";
  }
  InputPin *single = nullptr, *many = nullptr;
  OutputPin *a = nullptr, *b = nullptr;
  Cvar gain;
};

// Installed with FakeValue's factory; the toolbox test expects this type's button on the toolbox's
// last row.
constexpr int kModifierFactorSlot = 88;  // a category-9 type

// A new window's place and size (uiFrame's layout gives them in the program).
void sizeNextWindow() {
  // FirstUseEver applies only while the window has no stored state, so positions set later by
  // drags or by the test are kept.
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(1200, 700), ImGuiCond_FirstUseEver);
}

void drawToolbox() {
  sizeNextWindow();
  // The toolbox test points the global nodeEditor at the fixture's editor before drawing this and
  // clears it afterwards.
  ui_graph_node_toolbox_window();
}

class NodeEditorTest : public GraphTest {
 protected:
  // Each test gets its own canvas context, mapped to the fixture's project, marked as the last one
  // shown and made current.
  void SetUp() override {
    GraphTest::SetUp();
    wiring.clear();
    registry.install(kRelaySlot, &Wired::Create);
    registry.install(kModifierFactorSlot, &FakeValue::Create);
    context = NodeCanvas::EditorContextCreate();
    editor.canvasContexts[project] = context;
    editor.lastContextProject = project;
    NodeCanvas::EditorContextSet(context);
  }
  void TearDown() override {
    // Pending deletions are freed and the status listener removed before the context and the graph
    // go, so neither outlives what it refers to.
    editor.FlushDeletions();
    if (editor.listenerRegistered) componentStatusRemoveListener(&editor);
    NodeCanvas::EditorContextSet(nullptr);
    NodeCanvas::EditorContextFree(context);
    GraphTest::TearDown();
  }
  Wired* wired(const std::string& name) {
    Wired* c = add<Wired>(name);
    // Statuses are keyed by uuid and clones are compared by it, so every test node gets a distinct
    // one.
    c->uuid = uuidNext();
    return c;
  }
  // Frames of the node editor window alone.
  void drawEditor(int frames = 1) {
    for (int i = 0; i < frames; ++i)
      ui.frame([this] {
        sizeNextWindow();
        editor.DrawWindow();
      });
  }
  // Presses the command-row button with that label (two frames: it acts on release).
  bool pressButton(const std::string& label) {
    drawEditor(2);
    // The count decides whether the row shows its selection commands; clickNodeEditorCommand only
    // clicks buttons it expects to be there.
    const int selected = NodeCanvas::NumSelectedNodes();
    // Two frames before the click so the row is laid out and read; two after because the button
    // acts on release.
    if (!clickNodeEditorCommand(ui, label, selected >= 1 && selected <= 4095, !editor.clipboard.empty())) return false;
    drawEditor(2);
    return true;
  }

  ImGuiHarness ui;
  NodeEditor editor;
  NodeCanvas::EditorContext* context = nullptr;
};

TEST_F(NodeEditorTest, LinkingReplacesASingleInputKeepsAMultiInputsLinksOnceAndLinksAnyTypes) {
  Wired* src1 = wired("src1");
  Wired* src2 = wired("src2");
  Wired* dst = wired("dst");
  FakeValue* value = add<FakeValue>("value");
  // Either order of the two pins; the output comes first on the input's side.
  EXPECT_TRUE(editor.ConnectPins(dst->single->id, src1->a->id));
  EXPECT_TRUE(editor.ConnectPins(src2->a->id, dst->single->id));
  EXPECT_EQ(dst->single->links, std::vector<int>{src2->a->id});
  // Linking the same output twice succeeds and reports twice, but the multi input keeps one entry.
  EXPECT_TRUE(editor.ConnectPins(src1->b->id, dst->many->id));
  EXPECT_TRUE(editor.ConnectPins(src1->b->id, dst->many->id));
  EXPECT_EQ(dst->many->links, std::vector<int>{src1->b->id});
  // A value output into an object input: types only colour the pins.
  EXPECT_TRUE(editor.ConnectPins(value->outputs[0]->id, dst->many->id));
  EXPECT_EQ(dst->many->links.size(), 2u);
  // Five events: two for the single input, two for the repeated multi link and one for the value
  // output.
  EXPECT_EQ(wiring, (std::vector<std::string>{"dst:connected:single", "dst:connected:single", "dst:connected:many",
                                              "dst:connected:many", "dst:connected:many"}));
  // Refused: two pins of one component, two inputs, unknown pins.
  wiring.clear();
  // Two pins of dst itself.
  EXPECT_FALSE(editor.ConnectPins(dst->a->id, dst->many->id));
  // Both pins are inputs.
  EXPECT_FALSE(editor.ConnectPins(src1->single->id, dst->many->id));
  EXPECT_FALSE(editor.ConnectPins(999999, dst->many->id));
  EXPECT_TRUE(wiring.empty());
  // Removing a link erases every occurrence and tells the input's owner.
  dst->many->links.push_back(src1->b->id);
  EXPECT_TRUE(editor.DisconnectPins(dst->many->id, src1->b->id));
  EXPECT_EQ(dst->many->links, std::vector<int>{value->outputs[0]->id});
  // One event for the removal even though two entries went.
  EXPECT_EQ(wiring, std::vector<std::string>{"dst:disconnected:many"});
}

TEST_F(NodeEditorTest, ALinkThatWouldCloseACycleIsRefusedAndLogged) {
  Wired* a = wired("a");
  Wired* b = wired("b");
  Wired* c = wired("c");
  ASSERT_TRUE(editor.ConnectPins(a->a->id, b->many->id));  // a -> b
  ASSERT_TRUE(editor.ConnectPins(b->a->id, c->many->id));  // b -> c
  wiring.clear();
  EXPECT_FALSE(editor.ConnectPins(c->a->id, a->many->id));  // c -> a closes a -> b -> c -> a
  // b into a closes a -> b -> a, so it is refused as well.
  EXPECT_FALSE(editor.ConnectPins(b->b->id, a->single->id));
  EXPECT_TRUE(a->many->links.empty());
  EXPECT_TRUE(a->single->links.empty());
  EXPECT_TRUE(wiring.empty());
  EXPECT_TRUE(log.has("would close a cycle")) << log.text();
  // Not a cycle: a second path between the same two nodes.
  EXPECT_TRUE(editor.ConnectPins(a->b->id, c->single->id));
  std::set<int> upstream;
  editor.CollectUpstreamNodes(c, upstream);
  // The collected set includes the start node itself.
  EXPECT_EQ(upstream, (std::set<int>{a->id, b->id, c->id}));
}

TEST_F(NodeEditorTest, RemoveComponentErasesEveryLinkFromItAndTellsOncePerOutput) {
  struct Case {
    const char* what;
    bool doubledId;
    std::vector<std::string> told;
  } cases[] = {
      {"two outputs into one multi input", false, {"dst:disconnected:many", "dst:disconnected:many"}},
      {"one output id present twice", true, {"dst:disconnected:many"}},
  };
  // The graph is cleared each round, so each case starts with exactly src, keep and dst.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearComponents();
    wiring.clear();
    Wired* src = wired("src");
    Wired* keep = wired("keep");
    Wired* dst = wired("dst");
    // The doubled case lists src.a twice; the other case links both of src's outputs; keep's link
    // sits between them and must survive.
    dst->many->links = c.doubledId ? std::vector<int>{src->a->id, keep->a->id, src->a->id}
                                   : std::vector<int>{src->a->id, keep->a->id, src->b->id};
    // src is listed twice, so RemoveComponent must drop every occurrence.
    currentComponents->push_back(src);  // listed twice: every occurrence goes
    editor.RemoveComponent(src->id);
    EXPECT_EQ(dst->many->links, std::vector<int>{keep->a->id});
    EXPECT_EQ(wiring, c.told);
    EXPECT_EQ(std::count(currentComponents->begin(), currentComponents->end(), src), 0);
    EXPECT_EQ(currentComponents->size(), 2u);
    // RemoveComponent unlinks and unlists here but leaves the object alive, so the test frees it.
    delete src;
  }
}

TEST_F(NodeEditorTest, StatusesKeepElevenReportsPerComponentPerFrame) {
  Wired* a = wired("a");
  Wired* b = wired("b");
  drawEditor();  // the first draw registers the listener
  ASSERT_TRUE(editor.listenerRegistered);
  for (int frame = 0; frame < 2; ++frame) {
    // Fifteen reports in one frame: "bad 0" to "bad 10" are kept and the later four dropped, so
    // the last kept is "bad 10".
    for (int i = 0; i < 15; ++i) componentReportStatus(a, kComponentStatusError, "bad " + std::to_string(i));
    // A severity-1 report for another node is counted separately.
    componentReportStatus(b, 1, "warn");
    ASSERT_EQ(editor.statuses[a->uuid].size(), 11u);
    EXPECT_EQ(editor.statuses[a->uuid].back().message, "bad 10");
    EXPECT_EQ(editor.statuses[b->uuid].size(), 1u);
    drawEditor();
    EXPECT_TRUE(editor.statuses.empty());  // reports live for one frame
  }
}

TEST_F(NodeEditorTest, PlaceNodePersistAndRestoreMovePositionsBetweenCanvasAndComponents) {
  Wired* a = wired("a");
  struct Case {
    ImVec2 panning, offset, want;
  } cases[] = {
      {{0, 0}, {0, 0}, {400, 200}},
      {{50, -20}, {0, 0}, {350, 220}},
      {{10, 10}, {30, 40}, {420, 230}},
  };
  for (const Case& c : cases) {
    // PlaceNode puts a node at (400, 200) minus the panning plus the offset: with panning (10, 10)
    // and offset (30, 40) that is 400 - 10 + 30 = 420 and 200 - 10 + 40 = 230, on the component
    // and on the canvas alike.
    NodeCanvas::SetPanning(c.panning);
    editor.PlaceNode(a, c.offset.x, c.offset.y);
    EXPECT_EQ(a->editorX, c.want.x);
    EXPECT_EQ(a->editorY, c.want.y);
    const ImVec2 grid = NodeCanvas::GetNodeGridPosition(a->id);
    EXPECT_EQ(grid.x, c.want.x);
    EXPECT_EQ(grid.y, c.want.y);
  }
  // Persisting copies canvas grid positions into editorX and editorY.
  NodeCanvas::SetNodeGridPosition(a->id, ImVec2(7, 9));
  editor.PersistLayoutForGraph(project);
  EXPECT_EQ(a->editorX, 7);
  EXPECT_EQ(a->editorY, 9);
  // Restoring copies the component's position and its selected flag back onto the canvas.
  a->editorX = 70;
  a->selected = true;
  editor.RestoreLayoutForGraph();
  EXPECT_EQ(NodeCanvas::GetNodeGridPosition(a->id).x, 70);
  EXPECT_TRUE(NodeCanvas::IsNodeSelected(a->id));
}

TEST_F(NodeEditorTest, ALoadedGraphFillsItsOwnProjectsCanvas) {
  Wired* a = wired("a");
  a->editorX = 250;
  a->editorY = 90;
  a->selected = true;
  // Another context is current and the project has none, so the restore must build one for the
  // project without drawing into the current one.
  NodeCanvas::EditorContext* shown = NodeCanvas::EditorContextCreate();
  NodeCanvas::EditorContextSet(shown);  // another project's canvas is the current one
  editor.canvasContexts.clear();
  editor.RestoreLayoutForLoadedGraph();
  EXPECT_EQ(NodeCanvas::EditorContextGet(), shown);
  EXPECT_EQ(shown->nodes.liveCount(), 0);
  EXPECT_TRUE(shown->selectedNodeIndices.empty());
  ASSERT_NE(editor.ContextOf(project), nullptr);
  NodeCanvas::EditorContextSet(editor.ContextOf(project));
  EXPECT_EQ(NodeCanvas::GetNodeGridPosition(a->id).x, 250);
  EXPECT_TRUE(NodeCanvas::IsNodeSelected(a->id));
  // The fixture's context is made current again and the two made here are freed; the mapping is
  // restored so TearDown frees the fixture's own.
  NodeCanvas::EditorContextSet(context);
  NodeCanvas::EditorContextFree(editor.ContextOf(project));
  NodeCanvas::EditorContextFree(shown);
  editor.canvasContexts[project] = context;
}

TEST_F(NodeEditorTest, PersistingAProjectNeverShownWarnsAndKeepsPositions) {
  Wired* a = wired("a");
  a->editorX = 12;
  a->editorY = 34;
  // With no canvas for the project there is nothing to copy from, so the positions stay untouched.
  editor.canvasContexts.clear();
  editor.PersistLayoutForGraph(project);
  EXPECT_EQ(a->editorX, 12);
  EXPECT_EQ(a->editorY, 34);
  EXPECT_TRUE(logHas(log.text(), LOG_COLOR_WARNING, "NodeEditor::PersistLayoutForGraph",
                     "No NodeEditor for project <test>. Do not update graph layout"))
      << log.text();
  // Restores the mapping TearDown relies on.
  editor.canvasContexts[project] = context;
}

TEST_F(NodeEditorTest, DeleteRemovesAtOnceAndFreesAtTheEndOfTheFrame) {
  Wired* src = wired("src");
  Wired* dst = wired("dst");
  ASSERT_TRUE(editor.ConnectPins(src->a->id, dst->many->id));
  // destroyed counts freed components, as the fixture tracks it.
  const int before = destroyed;
  // Deleting unlists and unlinks at once; the object is queued and freed only by FlushDeletions.
  editor.DeleteComponentLater(src);
  editor.DeleteComponentLater(src);  // once only
  EXPECT_EQ(currentComponents->size(), 1u);
  EXPECT_TRUE(dst->many->links.empty());
  EXPECT_EQ(destroyed, before);  // still readable for the rest of the frame
  EXPECT_EQ(src->name, "src");
  editor.FlushDeletions();
  // Queued twice, freed once.
  EXPECT_EQ(destroyed, before + 1);
  EXPECT_TRUE(editor.pendingDeletions().empty());
}

// ---- the window's commands ----------------------------------------------------------------------

class NodeEditorWindowTest : public NodeEditorTest {
 protected:
  // Selects the nodes on the canvas as a click would, then lets the window take them over.
  void select(const std::vector<EngineComponent*>& nodes) {
    // The first frame lets the canvas know the nodes; the second lets the window copy the canvas
    // selection into selectedNodeIds.
    drawEditor();
    for (EngineComponent* c : nodes) NodeCanvas::SelectNode(c->id);
    drawEditor();
  }
};

// In a window too narrow for the row on one line, a selection (and a filled clipboard) brings its
// commands into the room kept for them: the row wraps as before and the canvas stays put.
TEST_F(NodeEditorWindowTest, SelectingANodeMovesNeitherTheRowNorTheCanvas) {
  Wired* a = wired("a");
  // A fixed 520-by-500 window, narrow enough for the command row to wrap.
  const auto narrow = [this] {
    ui.frame([this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(520, 500));
      editor.DrawWindow();
    });
  };
  // The canvas is the child window whose name starts with "Simple node editor/NodeGraph"; (-1, -1)
  // when it is not drawn.
  const auto canvasPos = [] {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string(w->Name).rfind("Simple node editor/NodeGraph", 0) == 0) return w->Pos;
    return ImVec2(-1, -1);
  };
  // Where the text starts, also when the harness reads it joined to its neighbours.
  const auto placeOf = [this](const char* label) {
    const HarnessText* t = ui.find(label);
    if (!t) return ImVec2(-1, -1);
    // Offsets the joined text's start by the width of what precedes the label.
    return ImVec2(t->x + ImGui::CalcTextSize(t->text.substr(0, t->text.find(label)).c_str()).x, t->y);
  };
  // Two frames each time, so positions are read from a settled layout.
  narrow();
  narrow();
  const ImVec2 canvas = canvasPos();
  const ImVec2 projectAt = placeOf("Project:test");
  ASSERT_GE(projectAt.x, 0.0f) << ui.dump();
  struct Case {
    const char* state;
    std::function<void()> apply;
  } cases[] = {
      {"a node selected", [&] { NodeCanvas::SelectNode(a->id); }},
      {"and nodes copied", [&] { editor.clipboard.push_back(NodeClipboardEntry{}); }},
  };
  // The cases build on each other: the second keeps the first's selection and adds a clipboard
  // entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    c.apply();
    narrow();
    narrow();
    // "Delete With Inputs" appears only with a selection, which proves the selection took effect.
    ASSERT_NE(ui.find("Delete With Inputs"), nullptr) << ui.dump();
    EXPECT_EQ(canvasPos().y, canvas.y) << "the canvas moved";
    const ImVec2 project = placeOf("Project:test");
    // The harness measures a joined text's parts with the font: a pixel or two either way.
    EXPECT_NEAR(project.x, projectAt.x, 3.0f);
    EXPECT_EQ(project.y, projectAt.y);
  }
  // The default clipboard entry is dropped before teardown.
  editor.clipboard.clear();
}

TEST_F(NodeEditorWindowTest, CloneGivesNewUuidsAndTheSourcesValues) {
  Wired* source = wired("source");
  source->gain.value[0] = 3.25f;
  // The source variable gets a uuid, so the clone's uuid can be checked as new, not merely
  // nonzero.
  source->gain.uuid = uuidNext();
  select({source});
  ASSERT_EQ(editor.selectedNodeIds, std::vector<int>{source->id}) << ui.dump();
  ASSERT_TRUE(pressButton("Clone")) << ui.dump();
  ASSERT_EQ(currentComponents->size(), 2u);
  // The clone is made through the registered factory, so it casts back to Wired.
  auto* clone = dynamic_cast<Wired*>(currentComponents->back());
  ASSERT_NE(clone, nullptr);
  // " Clone" is appended to both the component's name and its tree's name.
  EXPECT_EQ(clone->name, "source Clone");
  EXPECT_EQ(clone->GetCvarTree()->name, "source Clone");
  EXPECT_EQ(clone->gain.value[0], 3.25f);
  EXPECT_NE(clone->gain.uuid, 0u);
  EXPECT_NE(clone->gain.uuid, source->gain.uuid);
  EXPECT_EQ(source->gain.value[0], 3.25f);
  // Values are copied, links are not.
  EXPECT_TRUE(clone->many->links.empty());
}

TEST_F(NodeEditorWindowTest, PasteKeepsTheCopiedNodesOffsets) {
  const float at[3][2] = {{100, 100}, {160, 130}, {40, 300}};
  std::vector<EngineComponent*> copied;
  for (int i = 0; i < 3; ++i) {
    Wired* c = wired("n" + std::to_string(i));
    c->editorX = at[i][0];
    c->editorY = at[i][1];
    copied.push_back(c);
  }
  // Moves the positions set above onto the canvas before the nodes are selected and copied.
  editor.RestoreLayoutForGraph();
  select(copied);
  ASSERT_EQ(editor.selectedNodeIds.size(), 3u);
  ASSERT_TRUE(pressButton("Copy")) << ui.dump();
  ASSERT_EQ(editor.clipboard.size(), 3u);
  // The paste lands relative to this panning: the first node at 400 - 20 = 380 and 200 - 10 = 190.
  NodeCanvas::SetPanning(ImVec2(20, 10));
  ASSERT_TRUE(pressButton("Paste")) << ui.dump();
  ASSERT_EQ(currentComponents->size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EngineComponent* c = (*currentComponents)[3 + i];
    EXPECT_EQ(c->name, "n" + std::to_string(i) + " Clone");
    // The others keep their offsets from the first: n1 at 380 + 60 = 440 and 190 + 30 = 220, n2 at
    // 380 - 60 = 320 and 190 + 200 = 390.
    EXPECT_EQ(c->editorX, 400 - 20 + at[i][0] - at[0][0]);
    EXPECT_EQ(c->editorY, 200 - 10 + at[i][1] - at[0][1]);
  }
}

TEST_F(NodeEditorWindowTest, DeleteWithInputsRemovesTheUpstreamSet) {
  Wired* a = wired("a");
  Wired* b = wired("b");
  Wired* c = wired("c");
  Wired* other = wired("other");
  ASSERT_TRUE(editor.ConnectPins(a->a->id, b->many->id));
  ASSERT_TRUE(editor.ConnectPins(b->a->id, c->single->id));
  // other is fed by b but is not upstream of c, so it stays while its link from b goes with b.
  ASSERT_TRUE(editor.ConnectPins(b->b->id, other->many->id));
  select({c});
  ASSERT_TRUE(pressButton("Delete With Inputs")) << ui.dump();
  // c, b and a go; only other is left.
  ASSERT_EQ(currentComponents->size(), 1u);
  EXPECT_EQ(currentComponents->front(), other);
  EXPECT_TRUE(other->many->links.empty());
  // The deleted nodes leave no stale selection.
  EXPECT_TRUE(editor.selectedNodeIds.empty());
}

TEST_F(NodeEditorWindowTest, DragEndReordersAMultiInputAndRebuildsTheConsumer) {
  Wired* upper = wired("upper");
  Wired* lower = wired("lower");
  Wired* dst = wired("dst");
  upper->editorY = 100;
  lower->editorY = 300;
  dst->editorX = 400;
  // upper sits at y 100 and lower at y 300, in the order of their links on dst.
  editor.RestoreLayoutForGraph();
  ASSERT_TRUE(editor.ConnectPins(upper->a->id, dst->many->id));
  ASSERT_TRUE(editor.ConnectPins(lower->a->id, dst->many->id));
  ASSERT_EQ(dst->many->links, (std::vector<int>{upper->a->id, lower->a->id}));
  trace.clear();
  drawEditor(2);
  // Drag "lower" by its title above "upper".
  ASSERT_NE(ui.find("lower"), nullptr) << ui.dump();
  const HarnessText title = *ui.find("lower");  // the frames below replace the texts
  ui.mouseMove(title.x + 2, title.y + 2);
  drawEditor();
  ui.mouseButton(0, true);
  drawEditor();
  // Five 60-pixel steps carry the title 300 pixels up, past upper.
  for (int i = 1; i <= 5; ++i) {
    ui.mouseMove(title.x + 2, title.y + 2 - 60.0f * float(i));
    drawEditor();
  }
  ui.mouseButton(0, false);
  drawEditor();
  EXPECT_LT(lower->editorY, upper->editorY);
  // On drag end the multi input's links are reordered top to bottom, and dst is rebuilt, as the
  // trace shows.
  EXPECT_EQ(dst->many->links, (std::vector<int>{lower->a->id, upper->a->id}));
  EXPECT_NE(std::find(trace.events.begin(), trace.events.end(), "dst:rebuild"), trace.events.end());
}

// The screen position of a pin as the canvas last drew it.
ImVec2 pinAt(NodeCanvas::EditorContext* context, int pinId) {
  // An unknown pin gives (-1, -1), which the caller's ASSERT_GE catches.
  const int index = context->pins.find(pinId);
  return index < 0 ? ImVec2(-1, -1) : context->pins.records[size_t(index)].position;
}

TEST_F(NodeEditorWindowTest, DraggedLinksConnectAndCtrlClickDetachesTheRightLinkPastPinId65536) {
  // Pin ids only grow: start this graph's ids past what 16 bits hold.
  while (engine_component_peek_id() < 70000) engine_component_next_id();
  Wired* upper = wired("upper");
  Wired* lower = wired("lower");
  Wired* dst = wired("dst");
  // The ids used below need more than 16 bits.
  ASSERT_GT(upper->a->id, 65536);
  upper->editorX = lower->editorX = 20;
  upper->editorY = 20;
  lower->editorY = 300;
  dst->editorX = 700;
  dst->editorY = 150;
  editor.RestoreLayoutForGraph();
  drawEditor(2);
  // Drag from each source's output onto dst's multi input.
  for (Wired* source : {upper, lower}) {
    // Press on the output, pass the midpoint, then reach the input, one frame per step, so the
    // canvas sees a moving drag before the release.
    const ImVec2 from = pinAt(context, source->a->id), to = pinAt(context, dst->many->id);
    ASSERT_GE(from.x, 0);
    ui.mouseMove(from.x, from.y);
    drawEditor();
    ui.mouseButton(0, true);
    drawEditor();
    ui.mouseMove((from.x + to.x) / 2, (from.y + to.y) / 2);
    drawEditor();
    ui.mouseMove(to.x, to.y);
    drawEditor();
    ui.mouseButton(0, false);
    drawEditor(2);
  }
  EXPECT_EQ(wiring, (std::vector<std::string>{"dst:connected:many", "dst:connected:many"}));
  ASSERT_EQ(dst->many->links, (std::vector<int>{upper->a->id, lower->a->id}));
  // No dragged-pin state is left after the drops.
  EXPECT_TRUE(editor.draggedPinTypes.empty());

  // Ctrl-click the lower link at its middle and let go over empty canvas.
  wiring.clear();
  const ImVec2 p0 = pinAt(context, lower->a->id), p3 = pinAt(context, dst->many->id);
  // Ctrl is held only for the press, which grabs the link under the cursor rather than starting a
  // canvas drag.
  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  ui.mouseMove((p0.x + p3.x) / 2, (p0.y + p3.y) / 2);
  drawEditor();
  ui.mouseButton(0, true);
  drawEditor();
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  // Released 250 pixels below the input, over empty canvas, so the link is dropped instead of
  // reconnected.
  ui.mouseMove((p0.x + p3.x) / 2, p3.y + 250);
  drawEditor();
  ui.mouseButton(0, false);
  drawEditor(2);
  EXPECT_EQ(wiring, std::vector<std::string>{"dst:disconnected:many"});
  // Only lower's link went, found by its id past 65536.
  EXPECT_EQ(dst->many->links, std::vector<int>{upper->a->id});
}

TEST_F(NodeEditorWindowTest, AHoveredFailingNodeShowsItsMessagesAndCtrlFCollapsesIt) {
  Wired* a = wired("failing");
  a->editorX = 40;
  a->editorY = 40;
  editor.RestoreLayoutForGraph();
  auto frame = [&] {
    ui.frame([&] {
      // Reports last one frame, so the frame reports them each time.
      componentReportStatus(a, kComponentStatusError, "no mesh");
      componentReportStatus(a, 1, "slow");
      sizeNextWindow();
      editor.DrawWindow();
    });
  };
  frame();
  frame();
  const HarnessText* title = ui.find("failing");
  ASSERT_NE(title, nullptr) << ui.dump();
  // Hovering the node's title brings up the tooltip with both reports.
  ui.mouseMove(title->x + 2, title->y + 2);
  frame();
  frame();
  EXPECT_TRUE(ui.shows("Component Error")) << ui.dump();
  EXPECT_TRUE(ui.shows("no mesh")) << ui.dump();
  EXPECT_TRUE(ui.shows("slow")) << ui.dump();
  EXPECT_FALSE(a->collapsed);
  // Ctrl+F acts on the hovered node; the collapsed node's drawn text then carries that marker.
  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  ui.press(GLFW_KEY_F);
  frame();
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  frame();
  EXPECT_TRUE(a->collapsed);
  EXPECT_TRUE(ui.shows("[C][PostCustom]")) << ui.dump();
  // Without reports the tooltip goes.
  drawEditor(2);
  EXPECT_FALSE(ui.shows("Component Error")) << ui.dump();
}

TEST_F(NodeEditorWindowTest, CtrlRFirstAndOrganizeChildPlaceTheNodes) {
  Wired* a = wired("a");
  Wired* b = wired("b");
  Wired* c = wired("c");
  ASSERT_TRUE(editor.ConnectPins(a->a->id, c->single->id));
  ASSERT_TRUE(editor.ConnectPins(b->a->id, c->many->id));
  NodeCanvas::SetPanning(ImVec2(33, 44));
  drawEditor();
  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  ui.press(GLFW_KEY_R);
  // Ctrl+R clears the panning and lays the nodes out in list order at (10, 10), (20, 20) and (30,
  // 30).
  drawEditor();
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  EXPECT_EQ(NodeCanvas::GetPanning().x, 0);
  EXPECT_EQ(NodeCanvas::GetPanning().y, 0);
  for (int i = 0; i < 3; ++i) {
    const ImVec2 p = NodeCanvas::GetNodeGridPosition((*currentComponents)[size_t(i)]->id);
    EXPECT_EQ(p.x, 10.0f * float(i + 1));
    EXPECT_EQ(p.y, 10.0f * float(i + 1));
  }
  NodeCanvas::SetNodeGridPosition(a->id, ImVec2(70, 80));
  // "First" pans to the first node: with a at (70, 80) the panning becomes (-70, -80).
  ASSERT_TRUE(pressButton("First")) << ui.dump();
  EXPECT_EQ(NodeCanvas::GetPanning().x, -70);
  EXPECT_EQ(NodeCanvas::GetPanning().y, -80);
  NodeCanvas::SetNodeGridPosition(c->id, ImVec2(500, 300));
  select({c});
  // With c at (500, 300) its feeders go to x 500 - 150 = 350, a from the single input at y 300 and
  // b from the multi input at 375.
  ASSERT_TRUE(pressButton("Organize Child")) << ui.dump();
  // Feeders in pin order, 75 apart, 150 to the left.
  for (auto [feeder, y] : {std::pair<Wired*, float>{a, 300}, {b, 375}}) {
    EXPECT_EQ(feeder->editorX, 350);
    EXPECT_EQ(feeder->editorY, y);
    EXPECT_EQ(NodeCanvas::GetNodeGridPosition(feeder->id).y, y);
  }
}

// ---- the toolbox ---------------------------------------------------------------------------------

TEST_F(NodeEditorTest, ToolboxOffersOneButtonPerTypeWithAFactoryModifierFactorsLast) {
  // The toolbox acts on the global nodeEditor, pointed at the fixture's editor until the end of
  // the test.
  nodeEditor = &editor;
  ui.frame(drawToolbox);
  ui.frame(drawToolbox);
  // Each registry entry's menuLabel is both the button text and the name of the node it creates.
  const ComponentTypeInfo& relay = ComponentRegistry[kRelaySlot];
  const ComponentTypeInfo& factor = ComponentRegistry[kModifierFactorSlot];
  ASSERT_NE(ui.find(relay.menuLabel), nullptr) << ui.dump();
  ASSERT_NE(ui.find(factor.menuLabel), nullptr) << ui.dump();
  // Copies: the frames below replace the texts.
  const HarnessText relayText = *ui.find(relay.menuLabel), factorText = *ui.find(factor.menuLabel);
  const HarnessText *relayButton = &relayText, *factorButton = &factorText;
  EXPECT_GT(factorButton->y, relayButton->y);
  float lastY = -1;
  for (const HarnessText& t : ui.texts())
    if (t.window.find("Graph Node Toolbox") != std::string::npos) lastY = std::max(lastY, t.y);
  // The factor's button sits on the toolbox's lowest text row.
  EXPECT_EQ(factorButton->y, lastY);
  // "Sceneplayer" has no factory here.
  EXPECT_EQ(ui.find(ComponentRegistry[0].menuLabel), nullptr);
  EXPECT_EQ(ui.find("Invalid"), nullptr);

  // New nodes land at (400, 200) minus this panning, so at 370 and 160.
  NodeCanvas::SetPanning(ImVec2(30, 40));
  for (int press = 0; press < 2; ++press) {
    ui.click(relayButton->x + 3, relayButton->y + 3);
    ui.frame(drawToolbox);
    ui.frame(drawToolbox);
  }
  // Cleared before the checks, so a failed assertion leaves no global pointing at the fixture's
  // editor.
  nodeEditor = nullptr;
  ASSERT_EQ(currentComponents->size(), 2u);
  EngineComponent* first = (*currentComponents)[0];
  EngineComponent* second = (*currentComponents)[1];
  EXPECT_EQ(first->name, relay.menuLabel);
  EXPECT_EQ(second->name, relay.menuLabel);
  // Two presses give two nodes with distinct ids at the same spot.
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->editorX, 370);
  EXPECT_EQ(first->editorY, 160);
  EXPECT_EQ(second->editorX, first->editorX);
  EXPECT_EQ(second->editorY, first->editorY);
}

}  // namespace
