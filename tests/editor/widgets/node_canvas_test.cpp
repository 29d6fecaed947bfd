// The node canvas driven headless by scripted mouse and keys: link creation and its refusals,
// detaching a link, node and box selection, dragging, panning, the mini-map, the release of
// records that were not submitted, and 64-bit link ids.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "editor/widgets/node_canvas.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/imgui_harness.h"

namespace {

using NodeCanvas::PinKind;

struct PinSpec {
  int id;
  PinKind kind;
};
struct NodeSpec {
  int id;
  std::vector<PinSpec> pins;
};
struct LinkSpec {
  int64_t id;
  int start, end;
};

// What the canvas reported, summed over the frames of one gesture.
struct Events {
  int started = 0, dropped = 0, created = 0, destroyed = 0, dragEnded = 0;
  int createdStart = 0, createdEnd = 0;
  int64_t destroyedId = 0;
  int destroyedStart = 0, destroyedEnd = 0;
};

class NodeCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = NodeCanvas::EditorContextCreate();
    NodeCanvas::EditorContextSet(context);
    NodeCanvas::GetSettings().linkDetachModifier = NodeCanvas::Modifier::Ctrl;
    // Three nodes: A left, B right, C below B.
    nodes = {{1, {{10, PinKind::Input}, {11, PinKind::Output}}},
             {2, {{20, PinKind::Input}, {21, PinKind::Output}}},
             {3, {{30, PinKind::Input}, {31, PinKind::Output}}}};
    NodeCanvas::SetNodeGridPosition(1, ImVec2(50, 100));
    NodeCanvas::SetNodeGridPosition(2, ImVec2(350, 100));
    NodeCanvas::SetNodeGridPosition(3, ImVec2(350, 350));
    frame();
    frame();
  }
  void TearDown() override {
    NodeCanvas::EditorContextSet(nullptr);
    NodeCanvas::EditorContextFree(context);
  }

  // One frame of the graph in a fixed window; the events of the frame are added to `events`.
  void frame() {
    ui.frame([this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 700));
      ImGui::Begin("Canvas", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      NodeCanvas::BeginNodeEditor();
      for (const NodeSpec& node : nodes) {
        NodeCanvas::BeginNode(node.id);
        NodeCanvas::BeginNodeTitleBar();
        ImGui::Text("Node %d", node.id);
        NodeCanvas::EndNodeTitleBar();
        for (const PinSpec& pin : node.pins) {
          NodeCanvas::BeginPinAttribute(pin.id, pin.kind, NodeCanvas::PinShape::Circle);
          ImGui::Text(pin.kind == PinKind::Input ? "input %d" : "          output %d", pin.id);
          NodeCanvas::EndPinAttribute();
        }
        NodeCanvas::EndNode();
      }
      for (const LinkSpec& link : links) NodeCanvas::Link(link.id, link.start, link.end);
      NodeCanvas::EndNodeEditor();
      ImGui::End();
      int a = 0, b = 0;
      int64_t id = 0;
      if (NodeCanvas::IsLinkStarted()) ++events.started;
      if (NodeCanvas::IsLinkDropped()) ++events.dropped;
      if (NodeCanvas::IsNodeDragEnded()) ++events.dragEnded;
      if (NodeCanvas::IsLinkCreated(&a, &b)) {
        ++events.created;
        events.createdStart = a;
        events.createdEnd = b;
      }
      if (NodeCanvas::IsLinkDestroyed(nullptr, &id, &a, &b)) {
        ++events.destroyed;
        events.destroyedId = id;
        events.destroyedStart = a;
        events.destroyedEnd = b;
      }
    });
  }

  ImVec2 pinAt(int pinId) const {
    const int index = context->pins.find(pinId);
    EXPECT_GE(index, 0) << pinId;
    return context->pins.records[index].position;
  }
  ImRect nodeRect(int nodeId) const { return context->nodes.records[context->nodes.find(nodeId)].rect; }
  ImVec2 gridPosition(int nodeId) const { return context->nodes.records[context->nodes.find(nodeId)].gridPosition; }

  // Left button pressed at `from`, moved to `to` over two frames, released there.
  Events drag(ImVec2 from, ImVec2 to, int button = 0) {
    events = Events();
    ui.mouseMove(from.x, from.y);
    ui.mouseButton(button, true);
    frame();
    ui.mouseMove((from.x + to.x) / 2, (from.y + to.y) / 2);
    frame();
    ui.mouseMove(to.x, to.y);
    frame();
    ui.mouseButton(button, false);
    frame();
    frame();
    return events;
  }
  void clickAt(ImVec2 p) {
    ui.click(p.x, p.y);
    frame();
    frame();
  }
  std::set<int> selectedNodes() const {
    const std::vector<int> ids = NodeCanvas::SelectedNodeIds();
    return std::set<int>(ids.begin(), ids.end());
  }
  // A point in the middle of the body of node `nodeId`, below its title and clear of its pins.
  ImVec2 nodeBody(int nodeId) const {
    const ImRect r = nodeRect(nodeId);
    return ImVec2(r.GetCenter().x, r.Max.y - 4);
  }

  ImGuiHarness ui{1280, 720};
  NodeCanvas::EditorContext* context = nullptr;
  std::vector<NodeSpec> nodes;
  std::vector<LinkSpec> links;
  Events events;
};

TEST_F(NodeCanvasTest, LinkCreationEndsOnlyOnAnOppositePinOfAnotherNode) {
  struct Case {
    const char* what;
    int from, to;  // pin ids; 0: empty canvas
    bool created;
  };
  const Case cases[] = {
      {"output to input of another node", 11, 20, true},
      {"input to output of another node", 20, 11, true},
      {"output to input of the same node", 11, 10, false},
      {"output to output", 11, 21, false},
      {"input to input", 10, 30, false},
      {"output to empty canvas", 11, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImVec2 to = c.to ? pinAt(c.to) : ImVec2(600, 600);
    const Events e = drag(pinAt(c.from), to);
    EXPECT_EQ(e.started, 1);
    EXPECT_EQ(e.created, c.created ? 1 : 0);
    EXPECT_EQ(e.dropped, c.created ? 0 : 1);
    EXPECT_EQ(e.destroyed, 0);
    if (c.created) {
      EXPECT_EQ(e.createdStart, c.from);
      EXPECT_EQ(e.createdEnd, c.to);
    }
    EXPECT_EQ(NodeCanvas::GetClickState(), NodeCanvas::ClickState::None);
  }
}

TEST_F(NodeCanvasTest, AnExistingLinkIsNotCreatedTwice) {
  links = {{NodeCanvas::MakeLinkId(20, 11), 11, 20}};
  frame();
  const Events e = drag(pinAt(11), pinAt(20));
  EXPECT_EQ(e.created, 0);
  EXPECT_EQ(e.dropped, 1);
}

TEST_F(NodeCanvasTest, CtrlClickDetachesALinkAndReleaseOnEmptyCanvasDropsIt) {
  const int64_t id = NodeCanvas::MakeLinkId(20, 11);
  links = {{id, 11, 20}};
  frame();
  // Near the input end: the creation starts from the far end, the output.
  const ImVec2 nearInput = pinAt(20) - ImVec2(30, 0);
  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  events = Events();
  ui.mouseMove(nearInput.x, nearInput.y);
  frame();
  EXPECT_GE(NodeCanvas::HoveredLink(), 0);
  ui.mouseButton(0, true);
  frame();
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  EXPECT_EQ(events.destroyed, 1);
  EXPECT_EQ(events.destroyedId, id);
  EXPECT_EQ(events.destroyedStart, 11);
  EXPECT_EQ(events.destroyedEnd, 20);
  int start = 0;
  ASSERT_TRUE(NodeCanvas::IsLinkCreationActive(&start));
  EXPECT_EQ(start, 11);
  // The caller removes the link; the drag ends on empty canvas.
  links.clear();
  ui.mouseMove(600, 600);
  frame();
  ui.mouseButton(0, false);
  frame();
  EXPECT_EQ(events.dropped, 1);
  EXPECT_EQ(events.created, 0);
  EXPECT_EQ(events.destroyed, 1);
  EXPECT_EQ(context->links.liveCount(), 0);
}

TEST_F(NodeCanvasTest, PlainClickOnALinkSelectsOnlyIt) {
  const int64_t id = NodeCanvas::MakeLinkId(20, 11);
  links = {{id, 11, 20}};
  NodeCanvas::SelectNode(3);
  frame();
  const ImVec2 mid = (pinAt(11) + pinAt(20)) * 0.5f;
  ui.mouseMove(mid.x, mid.y);
  frame();
  const Events e = drag(mid, mid);
  EXPECT_EQ(e.destroyed, 0);
  EXPECT_EQ(NodeCanvas::NumSelectedNodes(), 0);
  EXPECT_EQ(NodeCanvas::SelectedLinkIds(), std::vector<int64_t>{id});
}

TEST_F(NodeCanvasTest, ClickShiftClickAndBoxSelection) {
  clickAt(nodeBody(1));
  EXPECT_EQ(selectedNodes(), (std::set<int>{1}));
  clickAt(nodeBody(2));
  EXPECT_EQ(selectedNodes(), (std::set<int>{2}));
  ui.keyDown(GLFW_KEY_LEFT_SHIFT);
  frame();
  clickAt(nodeBody(3));
  ui.keyUp(GLFW_KEY_LEFT_SHIFT);
  EXPECT_EQ(selectedNodes(), (std::set<int>{2, 3}));
  // A click on a node already selected keeps the group.
  clickAt(nodeBody(2));
  EXPECT_EQ(selectedNodes(), (std::set<int>{2, 3}));
  // A click on empty canvas clears.
  clickAt(ImVec2(600, 600));
  EXPECT_EQ(NodeCanvas::NumSelectedNodes(), 0);

  // A box over A and B (from above-left of A to the middle of B) selects both and the link
  // between them, not C.
  links = {{NodeCanvas::MakeLinkId(20, 11), 11, 20}, {NodeCanvas::MakeLinkId(30, 11), 11, 30}};
  frame();
  const ImVec2 from = nodeRect(1).Min - ImVec2(10, 10);
  const ImVec2 to = nodeRect(2).Max - ImVec2(10, 10);
  drag(from, to);
  EXPECT_EQ(selectedNodes(), (std::set<int>{1, 2}));
  const std::vector<int64_t> linkIds = NodeCanvas::SelectedLinkIds();
  EXPECT_NE(std::find(linkIds.begin(), linkIds.end(), links[0].id), linkIds.end());
}

TEST_F(NodeCanvasTest, DraggingMovesTheSelectedNodesAndReportsTheEnd) {
  NodeCanvas::SelectNode(3);
  const ImVec2 a0 = gridPosition(1), b0 = gridPosition(2), c0 = gridPosition(3);
  ui.keyDown(GLFW_KEY_LEFT_SHIFT);
  frame();
  const ImVec2 from = nodeBody(1);
  const Events e = drag(from, from + ImVec2(40, 25));
  ui.keyUp(GLFW_KEY_LEFT_SHIFT);
  EXPECT_EQ(e.dragEnded, 1);
  EXPECT_EQ(gridPosition(1).x, a0.x + 40);
  EXPECT_EQ(gridPosition(1).y, a0.y + 25);
  EXPECT_EQ(gridPosition(3).x, c0.x + 40);
  EXPECT_EQ(gridPosition(2).x, b0.x);
}

TEST_F(NodeCanvasTest, MiddleDragPansTheCanvas) {
  const ImVec2 before = nodeRect(1).Min;
  drag(ImVec2(600, 600), ImVec2(550, 630), 2);
  EXPECT_EQ(NodeCanvas::GetPanning().x, -50);
  EXPECT_EQ(NodeCanvas::GetPanning().y, 30);
  EXPECT_EQ(nodeRect(1).Min.x, before.x - 50);
  EXPECT_EQ(NodeCanvas::GetClickState(), NodeCanvas::ClickState::None);
}

TEST_F(NodeCanvasTest, MiniMapZoomStaysInRange) {
  const ImRect map = NodeCanvas::MiniMapRect();
  ASSERT_GT(map.GetWidth(), 0);
  ui.mouseMove(map.GetCenter().x, map.GetCenter().y);
  frame();
  const float start = NodeCanvas::MiniMapScale();
  ui.wheel(1);
  frame();
  EXPECT_FLOAT_EQ(NodeCanvas::MiniMapScale(), start * 1.1f);
  for (float wheel : {5.0f, -20.0f}) {
    for (int i = 0; i < 60; ++i) {
      ui.wheel(wheel);
      frame();
      EXPECT_GE(NodeCanvas::MiniMapScale(), 0.05f);
      EXPECT_LE(NodeCanvas::MiniMapScale(), 1.0f);
    }
  }
  EXPECT_FLOAT_EQ(NodeCanvas::MiniMapScale(), 0.05f);
  // The wheel outside the mini-map leaves it.
  ui.mouseMove(600, 600);
  ui.wheel(3);
  frame();
  EXPECT_FLOAT_EQ(NodeCanvas::MiniMapScale(), 0.05f);
}

TEST_F(NodeCanvasTest, MiniMapClickCentresTheNodeUnderTheMouse) {
  const ImRect map = NodeCanvas::MiniMapRect();
  // Where node B shows on the mini-map.
  const float scale = NodeCanvas::MiniMapScale();
  ImRect canvasRect;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string(w->Name).find("scrolling_region") != std::string::npos) canvasRect = w->Rect();
  ASSERT_GT(canvasRect.GetWidth(), 0);
  const ImVec2 onMap = (nodeRect(2).GetCenter() - canvasRect.GetCenter()) * scale + map.GetCenter();
  ui.mouseMove(onMap.x, onMap.y);
  frame();
  ui.click(onMap.x, onMap.y);
  frame();
  frame();  // the release snaps
  frame();
  EXPECT_NEAR(nodeRect(2).GetCenter().x, canvasRect.GetCenter().x, 1.0f);
  EXPECT_NEAR(nodeRect(2).GetCenter().y, canvasRect.GetCenter().y, 1.0f);
}

TEST_F(NodeCanvasTest, ANodeLeftOutForAFrameIsReleasedAndItsIndexReusedClean) {
  const int indexOfB = context->nodes.find(2);
  NodeCanvas::SelectNode(2);
  links = {{NodeCanvas::MakeLinkId(20, 11), 11, 20}};
  frame();
  const ImVec2 midAB = (pinAt(11) + pinAt(20)) * 0.5f;
  clickAt(midAB);
  ASSERT_EQ(NodeCanvas::NumSelectedLinks(), 1);
  NodeCanvas::SelectNode(2);
  ASSERT_EQ(NodeCanvas::NumSelectedNodes(), 1);

  // B and the link are not submitted for one frame: both go, and so do their selections.
  const std::vector<NodeSpec> all = nodes;
  nodes.erase(nodes.begin() + 1);
  links.clear();
  frame();
  frame();
  EXPECT_EQ(context->nodes.find(2), -1);
  EXPECT_EQ(context->links.liveCount(), 0);
  EXPECT_EQ(NodeCanvas::NumSelectedNodes(), 0);
  EXPECT_EQ(NodeCanvas::NumSelectedLinks(), 0);

  // A new node takes B's index and comes unselected, at the new-node place.
  nodes.push_back({7, {{70, PinKind::Input}}});
  links = {{NodeCanvas::MakeLinkId(70, 11), 11, 70}};
  frame();
  EXPECT_EQ(context->nodes.find(7), indexOfB);
  EXPECT_FALSE(NodeCanvas::IsNodeSelected(7));
  EXPECT_EQ(NodeCanvas::NumSelectedLinks(), 0);
  EXPECT_EQ(gridPosition(7).x, 100);
  EXPECT_EQ(gridPosition(7).y, 100);
  // A link into a pin no node drew is kept but neither drawn nor hovered.
  links.push_back({NodeCanvas::MakeLinkId(20, 11), 11, 20});
  ui.mouseMove(midAB.x, midAB.y);
  frame();
  EXPECT_EQ(context->links.liveCount(), 2);
  EXPECT_EQ(NodeCanvas::HoveredLink(), -1);
  // B comes back with its own record, where it was.
  nodes = all;
  frame();
  EXPECT_NE(context->nodes.find(2), context->nodes.find(7));
  EXPECT_EQ(gridPosition(2).x, 350);
  EXPECT_EQ(gridPosition(2).y, 100);
  EXPECT_EQ(context->nodes.liveCount(), 4);
}

TEST(NodeCanvasLinkIds, StayDistinctPastSixteenBits) {
  // Pairs whose ids collided or overflowed when packed into 32 bits.
  const std::pair<int, int> pairs[] = {{5, 1},     {5 + 65536, 1},           {5, 1 + 65536}, {32768, 32768},
                                       {1, 32768}, {2147483647, 2147483647}, {0, 2147483647}};
  std::set<int64_t> ids;
  for (auto [input, output] : pairs) ids.insert(NodeCanvas::MakeLinkId(input, output));
  EXPECT_EQ(ids.size(), std::size(pairs));
  for (int64_t id : ids) EXPECT_GE(id, 0);
}

TEST_F(NodeCanvasTest, LinksBetweenPinsPastSixteenBitsStayDistinct) {
  // Pin ids 65536 apart: in a 32-bit packing both links below had one id.
  nodes[1].pins[0].id = 20 + 65536;
  nodes[2].pins[0].id = 20;
  const int64_t toB = NodeCanvas::MakeLinkId(20 + 65536, 11), toC = NodeCanvas::MakeLinkId(20, 11);
  links = {{toB, 11, 20 + 65536}, {toC, 11, 20}};
  frame();
  frame();
  EXPECT_EQ(context->links.liveCount(), 2);
  // Detach the link into C at its middle.
  const ImVec2 nearC = (pinAt(11) + pinAt(20)) * 0.5f;
  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  ui.mouseMove(nearC.x, nearC.y);
  frame();
  events = Events();
  ui.mouseButton(0, true);
  frame();
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  ui.mouseButton(0, false);
  frame();
  EXPECT_EQ(events.destroyed, 1);
  EXPECT_EQ(events.destroyedId, toC);
  EXPECT_EQ(events.destroyedEnd, 20);
}

TEST_F(NodeCanvasTest, ColourStackRestoresInReverseOrder) {
  const ImU32 original = NodeCanvas::GetStyle().colors[NodeCanvas::ColorTitleBar];
  EXPECT_EQ(original, IM_COL32(41, 74, 122, 255));
  NodeCanvas::PushColorStyle(NodeCanvas::ColorTitleBar, IM_COL32(1, 2, 3, 4));
  NodeCanvas::PushColorStyle(NodeCanvas::ColorTitleBar, IM_COL32(5, 6, 7, 8));
  NodeCanvas::PushColorStyle(NodeCanvas::ColorPin, IM_COL32(9, 9, 9, 9));
  frame();
  EXPECT_EQ(context->nodes.records[context->nodes.find(1)].titleBar, IM_COL32(5, 6, 7, 8));
  NodeCanvas::PopColorStyle(2);
  EXPECT_EQ(NodeCanvas::GetStyle().colors[NodeCanvas::ColorTitleBar], IM_COL32(1, 2, 3, 4));
  EXPECT_EQ(NodeCanvas::GetStyle().colors[NodeCanvas::ColorPin], NodeCanvas::DefaultColor(NodeCanvas::ColorPin));
  NodeCanvas::PopColorStyle(5);  // more than pushed: stops at the bottom
  EXPECT_EQ(NodeCanvas::GetStyle().colors[NodeCanvas::ColorTitleBar], original);
}

}  // namespace
