// The node canvas widget (see node_canvas.h).
//
// Sections: canvas state - colours and style - geometry helpers - contexts - frame begin -
// nodes and pins - links - mini-map - canvas interaction - frame end - queries - outside the
// frame.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "editor/widgets/node_canvas.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace NodeCanvas {

namespace {

// ---- canvas state ----------------------------------------------------------------------------

enum class Scope { None, Editor, Node, Attribute };

// The one global state of the canvas: what the current frame is drawing and what it found.
struct CanvasState {
  // Used whenever no context has been set, or once the set one is freed; ctx() chooses between it
  // and `current`.
  EditorContext defaultContext;
  // Set by EditorContextSet. EditorContextFree resets it to null when it frees this same context,
  // so ctx() falls back to the default context instead of a deleted one.
  EditorContext* current = nullptr;

  // The scrolling child's draw list, fetched in BeginNodeEditor. Nodes, links, the mini-map, the
  // link preview and the box selector of the frame all draw into it.
  ImDrawList* drawList = nullptr;
  // Top-left screen corner of the child's content. A node's content starts at origin + panning +
  // gridPosition + padding.
  ImVec2 origin{0, 0};
  ImRect canvasRect;
  // Computed in EndNodeEditor, so every node, pin and link call of a frame tests the mini-map
  // against last frame's rectangle. It has zero width until the first EndNodeEditor, and
  // mouseInMiniMap is false while the width is zero.
  ImRect miniMapRect;
  // Mini-map pixels per canvas pixel. Only the wheel over the mini-map changes it, and it is kept
  // within 0.05 .. 1.
  float miniMapScale = 0.1f;
  // Set while drawing the mini-map, when the mouse is over a node's box there. The offset is the
  // panning change that brings that node's centre to the canvas centre; MiniMapSnapping applies
  // it.
  bool miniMapSnapValid = false;
  ImVec2 miniMapSnapOffset{0, 0};
  // IsWindowHovered of the child, read right after BeginChild. Every hover and click test of the
  // canvas requires it.
  bool canvasHovered = false;

  Scope scope = Scope::None;
  // Index of the node record between BeginNode and EndNode, and -1 otherwise. At -1,
  // EndPinAttribute attaches the pin to no node.
  int currentNode = -1;
  int currentPin = -1;
  int currentAttributeId = 0;

  // Per-frame hover results, reset to -1 in BeginNodeEditor. A later node or pin overwrites an
  // earlier one, so the last drawn wins.
  int hoveredNode = -1, hoveredLink = -1, hoveredPin = -1;
  // destroyedLink is the link detached by a modifier click this frame, and it is left out of
  // drawing. snapLink is a link submitted this frame that runs from the created link's end pin
  // back to its start pin.
  int destroyedLink = -1, snapLink = -1;
  // Ids copied at the detach click, so IsLinkDestroyed reports them without reading the records
  // again.
  int64_t destroyedLinkId = 0;
  int destroyedStartPinId = 0, destroyedEndPinId = 0;

  // One-frame events for the queries, cleared at the start of every BeginNodeEditor.
  bool linkStarted = false, linkDropped = false, linkCreated = false, nodeDragEnded = false;
  int createdStartPin = -1, createdEndPin = -1;  // pin indices
  int startedPin = -1;
  // DrawNode stamps each pin's drawnFrame with it. linkShown compares both end stamps with it, so
  // a link with an end not drawn this frame is not drawn, hovered or box-selected.
  int frame = 0;  // counts BeginNodeEditor calls; a pin drawn this frame carries it

  // Mouse state read once in BeginNodeEditor. With the three-button emulation on and its modifier
  // held, a left press also counts as a middle press.
  bool leftClicked = false, leftReleased = false, middleClicked = false;
  bool leftDown = false, middleDown = false;
  float wheel = 0;
  // mouseDelta is zero when this frame's or last frame's mouse position is invalid.
  ImVec2 mouse{0, 0}, mouseDelta{0, 0};

  Style style;
  // Pairs of a colour index and the colour it held before PushColorStyle. PopColorStyle restores
  // them in reverse order.
  std::vector<std::pair<int, ImU32>> colorStack;
  Settings settings;
};

// A function-local static: built on first use, one for the whole program, shared by every context.
CanvasState& state() {
  static CanvasState s;
  return s;
}

EditorContext& ctx() {
  CanvasState& s = state();
  return s.current ? *s.current : s.defaultContext;
}

// ---- colours and style -----------------------------------------------------------------------

constexpr ImU32 kDefaultColors[ColorCount] = {
    IM_COL32(50, 50, 50, 255),    IM_COL32(75, 75, 75, 255),    IM_COL32(75, 75, 75, 255),
    IM_COL32(100, 100, 100, 255), IM_COL32(41, 74, 122, 255),   IM_COL32(66, 150, 250, 255),
    IM_COL32(66, 150, 250, 255),  IM_COL32(61, 133, 224, 200),  IM_COL32(66, 150, 250, 255),
    IM_COL32(66, 150, 250, 255),  IM_COL32(53, 150, 250, 180),  IM_COL32(53, 150, 250, 255),
    IM_COL32(61, 133, 224, 30),   IM_COL32(61, 133, 224, 150),  IM_COL32(40, 40, 50, 200),
    IM_COL32(200, 200, 200, 40),  IM_COL32(25, 25, 25, 100),    IM_COL32(25, 25, 25, 200),
    IM_COL32(150, 150, 150, 100), IM_COL32(150, 150, 150, 200), IM_COL32(200, 200, 200, 100),
    IM_COL32(200, 200, 200, 255), IM_COL32(200, 200, 200, 255), IM_COL32(200, 200, 200, 100),
    IM_COL32(61, 133, 224, 200),  IM_COL32(66, 150, 250, 255),
};

// Modifier::None, and any value not listed, give false, so a setting of None never counts as held.
bool modifierHeld(Modifier modifier) {
  const ImGuiIO& io = ImGui::GetIO();
  switch (modifier) {
    case Modifier::Ctrl:
      return io.KeyCtrl;
    case Modifier::Shift:
      return io.KeyShift;
    case Modifier::Alt:
      return io.KeyAlt;
    case Modifier::None:
      break;
  }
  return false;
}

// ---- geometry helpers ------------------------------------------------------------------------

struct Bezier {
  // p0 and p3 are the ends, p1 and p2 the control points. segments is the sample count used by
  // drawing and by every hit test, so hover and selection follow the drawn polyline.
  ImVec2 p0, p1, p2, p3;
  int segments = 5;
};

float length(ImVec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Cubic Bernstein weights: t = 0 gives p0 and t = 1 gives p3. At t = 0.5 the four points are
// weighted 1/8, 3/8, 3/8 and 1/8.
ImVec2 bezierPoint(const Bezier& b, float t) {
  const float u = 1.0f - t;
  const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
  return ImVec2(w0 * b.p0.x + w1 * b.p1.x + w2 * b.p2.x + w3 * b.p3.x,
                w0 * b.p0.y + w1 * b.p1.y + w2 * b.p2.y + w3 * b.p3.y);
}

// The curve from output position `out` to input position `in`.
Bezier linkCurve(ImVec2 out, ImVec2 in, float segmentsPerLength) {
  // Each control point lies a quarter of the straight distance horizontally from its end, so the
  // curve leaves the output rightward and enters the input from the left. Example: out (0, 0), in
  // (100, 0) gives p1 (25, 0) and p2 (75, 0); at 0.1 segments per length that makes 10 segments,
  // and never fewer than 5.
  const float d = length(in - out);
  Bezier b;
  b.p0 = out;
  b.p3 = in;
  b.p1 = out + ImVec2(0.25f * d, 0);
  b.p2 = in - ImVec2(0.25f * d, 0);
  b.segments = std::max(5, static_cast<int>(d * segmentsPerLength));
  return b;
}

// The box of the four control points. A cubic Bezier lies inside their convex hull, so this box
// holds the whole curve.
ImRect curveBounds(const Bezier& b) {
  ImRect r(ImMin(ImMin(b.p0, b.p1), ImMin(b.p2, b.p3)), ImMax(ImMax(b.p0, b.p1), ImMax(b.p2, b.p3)));
  return r;
}

// Distance from `p` to the curve as drawn: the polyline through its samples (a long link has
// few samples, and the gaps between them must hover too).
float curveDistance(const Bezier& b, ImVec2 p) {
  float best = FLT_MAX;
  ImVec2 prev = b.p0;
  // Segment i runs from sample i-1 to sample i. The closest point on each segment is measured, not
  // only the samples themselves.
  for (int i = 1; i <= b.segments; ++i) {
    const ImVec2 next = bezierPoint(b, static_cast<float>(i) / b.segments);
    best = std::min(best, length(ImLineClosestPoint(prev, next, p) - p));
    prev = next;
  }
  return best;
}

// Counts only a proper crossing, where each segment's ends lie strictly on opposite sides of the
// other's line. Touching at an end or running along a line gives false; curveTouchesRect covers
// those cases by testing whether each sample lies inside.
bool segmentsCross(ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 d) {
  auto side = [](ImVec2 p, ImVec2 q, ImVec2 r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); };
  const float d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// True when the sampled curve crosses `rect` or lies inside it.
bool curveTouchesRect(const Bezier& b, const ImRect& rect) {
  ImVec2 prev = b.p0;
  // A curve lying wholly inside the rectangle crosses no edge, so the first sample and each later
  // one are also tested for containment.
  if (rect.Contains(prev)) return true;
  const ImVec2 corners[4] = {rect.Min, ImVec2(rect.Max.x, rect.Min.y), rect.Max, ImVec2(rect.Min.x, rect.Max.y)};
  for (int i = 1; i <= b.segments; ++i) {
    const ImVec2 next = bezierPoint(b, static_cast<float>(i) / b.segments);
    if (rect.Contains(next)) return true;
    for (int e = 0; e < 4; ++e) {
      if (segmentsCross(prev, next, corners[e], corners[(e + 1) % 4])) return true;
    }
    prev = next;
  }
  return false;
}

void drawCurve(ImDrawList* list, const Bezier& b, ImU32 color, float thickness) {
  // Passes the sample count, so the drawn polyline is the one the hit tests measure.
  list->AddBezierCubic(b.p0, b.p1, b.p2, b.p3, color, thickness, b.segments);
}

// The curve of link `link` in screen space (output end first).
Bezier linkCurveOf(const EditorContext& c, const LinkRecord& link, float segmentsPerLength) {
  const PinRecord& start = c.pins.records[link.startPinIndex];
  const PinRecord& end = c.pins.records[link.endPinIndex];
  // A link may be submitted from input to output. Swapping the ends keeps p0 on the output side,
  // so the curve bends the same way in both cases.
  if (start.kind == PinKind::Input) return linkCurve(end.position, start.position, segmentsPerLength);
  return linkCurve(start.position, end.position, segmentsPerLength);
}

// True when the mouse is over another widget that holds it (the canvas's own window moving id
// set by a click on empty space does not count).
bool otherWidgetHoldsMouse() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.ActiveId == 0) return false;
  // An active move id counts as free, so the mouse is not treated as held by a widget.
  if (g.ActiveIdWindow && g.ActiveId == g.ActiveIdWindow->MoveId) return false;
  return true;
}

bool mouseInMiniMap() {
  const CanvasState& s = state();
  return s.miniMapRect.GetWidth() > 0 && s.miniMapRect.Contains(s.mouse);
}

bool isSelected(const std::vector<int>& list, int index) {
  return std::find(list.begin(), list.end(), index) != list.end();
}

// Removes from the selection every released index in one pass, using C++20 std::erase_if.
void dropReleased(std::vector<int>& selection, const std::vector<int>& released) {
  std::erase_if(selection, [&](int index) { return isSelected(released, index); });
}

// True when link `index` was submitted this frame between two pins drawn this frame.
bool linkShown(const EditorContext& c, size_t index) {
  // The unused check comes first, so a released slot's pin indices are never read.
  if (!c.links.inUse[index]) return false;
  const LinkRecord& link = c.links.records[index];
  const int frame = state().frame;
  return c.pins.records[link.startPinIndex].drawnFrame == frame && c.pins.records[link.endPinIndex].drawnFrame == frame;
}

// True when a used link joins pins `a` and `b` (in either direction), the snap link aside when
// `skipSnap` is set.
bool linkJoins(int a, int b, bool skipSnap) {
  // A linear scan over all link slots. During link creation it runs every frame for the hovered
  // pin.
  const EditorContext& c = ctx();
  for (size_t i = 0; i < c.links.records.size(); ++i) {
    if (!c.links.inUse[i]) continue;
    if (skipSnap && static_cast<int>(i) == state().snapLink) continue;
    const LinkRecord& l = c.links.records[i];
    if ((l.startPinIndex == a && l.endPinIndex == b) || (l.startPinIndex == b && l.endPinIndex == a)) return true;
  }
  return false;
}

// True when hovered pin `end` may end a link from pin `start`.
bool mayEndLink(int start, int end) {
  const EditorContext& c = ctx();
  if (start < 0 || end < 0) return false;
  const PinRecord& a = c.pins.records[start];
  const PinRecord& b = c.pins.records[end];
  // A pin cannot join its own node, and a link only joins pins of different kinds. A pair that an
  // existing link already joins is refused too, except through the snap link, so that pair still
  // counts as a target during the drag.
  if (a.nodeIndex == b.nodeIndex || a.kind == b.kind) return false;
  return !linkJoins(start, end, true);
}

// The node record of `nodeId`, made when absent at the place it had when it was released.
int nodeRecord(EditorContext& c, int nodeId) {
  bool created = false;
  // A new record for an id released earlier takes back the grid position kept at release. The kept
  // entry is erased, so it is used once.
  const int index = c.nodes.findOrCreate(nodeId, &created);
  if (created) {
    auto& kept = c.releasedNodePositions;
    auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == nodeId; });
    if (it != kept.end()) {
      c.nodes.records[index].gridPosition = it->second;
      kept.erase(it);
    }
  }
  return index;
}

void beginLinkCreation(int startPin, bool detached) {
  ClickInteraction& click = ctx().click;
  // The end pin is cleared here; UpdateClickInteraction sets it each frame from the hovered pin.
  // `detached` marks a creation pulled off an existing link.
  click.state = ClickState::LinkCreation;
  click.linkStartPinIndex = startPin;
  click.linkEndPinIndex = -1;
  click.detached = detached;
}

}  // namespace

// ---- contexts --------------------------------------------------------------------------------

Style::Style() {
  // Only the colours are set here; the other fields keep their own initialisers.
  for (int i = 0; i < ColorCount; ++i) colors[i] = kDefaultColors[i];
}

// An index out of range gives 0, which is fully transparent.
ImU32 DefaultColor(int index) { return index >= 0 && index < ColorCount ? kDefaultColors[index] : 0; }

EditorContext* EditorContextCreate() { return new EditorContext(); }

void EditorContextFree(EditorContext* context) {
  // Cleared before the delete, so ctx() falls back to the default context.
  if (state().current == context) state().current = nullptr;
  delete context;
}

void EditorContextSet(EditorContext* context) { state().current = context; }

// Never null: with nothing set, it points at the default context.
EditorContext* EditorContextGet() { return &ctx(); }

Style& GetStyle() { return state().style; }

void PushColorStyle(int index, ImU32 color) {
  // An index out of range pushes nothing onto the stack.
  if (index < 0 || index >= ColorCount) return;
  Style& style = state().style;
  state().colorStack.emplace_back(index, style.colors[index]);
  style.colors[index] = color;
}

void PopColorStyle(int count) {
  auto& stack = state().colorStack;
  // Pops at most `count` entries and stops when the stack is empty. Each pop restores the colour
  // that its push replaced.
  for (; count > 0 && !stack.empty(); --count) {
    state().style.colors[stack.back().first] = stack.back().second;
    stack.pop_back();
  }
}

Settings& GetSettings() { return state().settings; }

// ---- frame begin -----------------------------------------------------------------------------

void BeginNodeEditor() {
  CanvasState& s = state();
  EditorContext& c = ctx();
  // Scope and per-frame results.
  s.scope = Scope::Editor;
  // Incremented before any pin is drawn, so last frame's pin stamps no longer match. A link stays
  // hidden until both of its ends are drawn again.
  ++s.frame;
  s.startedPin = -1;
  s.hoveredNode = s.hoveredLink = s.hoveredPin = -1;
  s.destroyedLink = s.snapLink = -1;
  s.linkStarted = s.linkDropped = s.linkCreated = s.nodeDragEnded = false;
  s.createdStartPin = s.createdEndPin = -1;

  // Mouse state of the frame.
  const ImGuiIO& io = ImGui::GetIO();
  s.leftClicked = ImGui::IsMouseClicked(0);
  s.leftReleased = ImGui::IsMouseReleased(0);
  s.middleClicked = ImGui::IsMouseClicked(2);
  s.leftDown = ImGui::IsMouseDown(0);
  s.middleDown = ImGui::IsMouseDown(2);
  if (s.settings.emulateThreeButtonMouse && modifierHeld(s.settings.emulateThreeButtonModifier)) {
    // The left button keeps its own meaning. A left press with the modifier therefore counts as
    // both a left press and a middle press in the same frame.
    s.middleClicked = s.middleClicked || s.leftClicked;
    s.middleDown = s.middleDown || s.leftDown;
  }
  s.wheel = io.MouseWheel;
  s.mouse = io.MousePos;
  // Zeroed when a position is invalid, so the first frame, or a mouse returning into the window,
  // does not make nodes or panning jump.
  s.mouseDelta =
      ImGui::IsMousePosValid(&io.MousePos) && ImGui::IsMousePosValid(&io.MousePosPrev) ? io.MouseDelta : ImVec2(0, 0);

  // Records not submitted last frame go, and with them any selection that named them: a
  // reused index must not come back selected.
  std::vector<int> released;
  // releaseUnused fills `released` with the indices it freed. The list is cleared before each
  // later call reuses it.
  c.nodes.releaseUnused(&released);
  dropReleased(c.selectedNodeIndices, released);
  // Positions are read from the released records. nodeRecord gives a position back when its id is
  // begun again.
  for (int index : released) {
    const NodeRecord& node = c.nodes.records[index];
    c.releasedNodePositions.emplace_back(node.id, node.gridPosition);
  }
  released.clear();
  c.links.releaseUnused(&released);
  dropReleased(c.selectedLinkIndices, released);
  released.clear();
  c.pins.releaseUnused(&released);
  // A creation whose start or end pin was released is cancelled, so UpdateClickInteraction never
  // reads a freed pin.
  if (c.click.state == ClickState::LinkCreation &&
      (isSelected(released, c.click.linkStartPinIndex) || isSelected(released, c.click.linkEndPinIndex))) {
    c.click.state = ClickState::None;
    c.click.linkStartPinIndex = c.click.linkEndPinIndex = -1;
  }

  // The child region the canvas draws in.
  ImGui::BeginGroup();
  // EndNodeEditor pops two style variables and one colour after EndChild, so these pushes must
  // stay in step with those pops.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, s.style.colors[ColorGridBackground]);
  // A bordered child that fills the available space. Its own scrolling and moving are off, because
  // panning is handled by this widget.
  ImGui::BeginChild("scrolling_region", ImVec2(0, 0), true,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse);

  // Canvas origin, rectangle and draw list.
  s.origin = ImGui::GetCursorScreenPos();
  // With window padding 0, the content origin and the window's corner coincide, so this rectangle
  // covers the whole child.
  s.canvasRect = ImRect(s.origin, s.origin + ImGui::GetWindowSize());
  s.drawList = ImGui::GetWindowDrawList();
  s.canvasHovered = ImGui::IsWindowHovered();

  // Grid.
  if (s.style.flags & StyleFlagGridLines) {
    const float spacing = s.style.gridSpacing;
    const ImVec2 size = s.canvasRect.GetSize();
    // fmod keeps the sign of panning. With spacing 50, panning 130 starts the lines at 30, and
    // panning -130 starts them at -30 (just left of the canvas), then 20, 70 and so on, so the
    // grid moves with the canvas.
    for (float x = std::fmod(c.panning.x, spacing); x < size.x; x += spacing) {
      s.drawList->AddLine(s.origin + ImVec2(x, 0), s.origin + ImVec2(x, size.y), s.style.colors[ColorGridLine], 1.0f);
    }
    for (float y = std::fmod(c.panning.y, spacing); y < size.y; y += spacing) {
      s.drawList->AddLine(s.origin + ImVec2(0, y), s.origin + ImVec2(size.x, y), s.style.colors[ColorGridLine], 1.0f);
    }
  }
}

// ---- nodes and pins --------------------------------------------------------------------------

void BeginNode(int nodeId) {
  CanvasState& s = state();
  EditorContext& c = ctx();
  s.scope = Scope::Node;
  const int index = nodeRecord(c, nodeId);
  s.currentNode = index;
  NodeRecord& node = c.nodes.records[index];
  // Style colours are copied into the record now. A PushColorStyle around one BeginNode/EndNode
  // pair therefore colours only that node when DrawNode reads them.
  node.background = s.style.colors[ColorNodeBackground];
  node.backgroundHovered = s.style.colors[ColorNodeBackgroundHovered];
  node.backgroundSelected = s.style.colors[ColorNodeBackgroundSelected];
  node.outline = s.style.colors[ColorNodeOutline];
  node.titleBar = s.style.colors[ColorTitleBar];
  node.titleBarHovered = s.style.colors[ColorTitleBarHovered];
  node.titleBarSelected = s.style.colors[ColorTitleBarSelected];
  node.cornerRounding = s.style.nodeCornerRounding;
  node.padding = s.style.nodePadding;
  // Cleared each frame; EndPinAttribute fills it with this frame's pins only.
  node.pinIndices.clear();
  node.titleBarContentRect = ImRect();

  // Content above the background: the background goes into channel 0 when the node ends.
  s.drawList->ChannelsSplit(2);
  s.drawList->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(s.origin + c.panning + node.gridPosition + node.padding);
  // The node id keeps the item ids of different nodes apart. The group gives EndNode the content
  // rectangle.
  ImGui::PushID(nodeId);
  ImGui::BeginGroup();
}

void BeginNodeTitleBar() { ImGui::BeginGroup(); }

void EndNodeTitleBar() {
  CanvasState& s = state();
  ImGui::EndGroup();
  NodeRecord& node = ctx().nodes.records[s.currentNode];
  node.titleBarContentRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::ItemAdd(node.titleBarContentRect, ImGui::GetID("title_bar"));
  // The body starts two paddings below the title content. DrawNode fills the title bar down to one
  // padding below that content.
  ImGui::SetCursorScreenPos(
      ImVec2(node.titleBarContentRect.Min.x, node.titleBarContentRect.Max.y + 2 * node.padding.y));
}

void BeginPinAttribute(int pinId, PinKind kind, PinShape shape) {
  CanvasState& s = state();
  EditorContext& c = ctx();
  s.scope = Scope::Attribute;
  // Found or made by pin id, so a pin named earlier by a Link call reuses that record.
  const int index = c.pins.findOrCreate(pinId);
  s.currentPin = index;
  s.currentAttributeId = pinId;
  PinRecord& pin = c.pins.records[index];
  pin.nodeIndex = s.currentNode;
  pin.kind = kind;
  pin.shape = shape;
  pin.attributeFlags = 0;
  pin.color = s.style.colors[ColorPin];
  pin.colorHovered = s.style.colors[ColorPinHovered];
  ImGui::PushID(pinId);
  ImGui::BeginGroup();
}

void EndPinAttribute() {
  CanvasState& s = state();
  EditorContext& c = ctx();
  ImGui::EndGroup();
  ImGui::PopID();
  PinRecord& pin = c.pins.records[s.currentPin];
  pin.attributeRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // Only pins inside BeginNode..EndNode are listed, and so only those get a position and a
  // drawnFrame stamp.
  if (s.currentNode >= 0) c.nodes.records[s.currentNode].pinIndices.push_back(s.currentPin);
  s.scope = Scope::Node;
}

namespace {

void drawPinShape(ImDrawList* list, const PinRecord& pin, ImVec2 p, ImU32 color) {
  const Style& st = state().style;
  switch (pin.shape) {
    case PinShape::Circle:
      // A circle with 7 segments, outlined at the pin line thickness.
      list->AddCircle(p, st.pinCircleRadius, color, 7, st.pinLineThickness);
      break;
    case PinShape::CircleFilled:
      list->AddCircleFilled(p, st.pinCircleRadius, color, 7);
      break;
    case PinShape::Triangle:
    case PinShape::TriangleFilled: {
      const float side = st.pinTriangleSideLength;
      // The triangle points right with its centroid on p. The x offsets -1/6, +1/3 and -1/6 of the
      // side average to 0, and the y offsets +1/2, 0 and -1/2 do too.
      const ImVec2 a(p.x - side / 6.0f, p.y + side * 0.5f), b(p.x + side / 3.0f, p.y),
          d(p.x - side / 6.0f, p.y - side * 0.5f);
      if (pin.shape == PinShape::Triangle) {
        list->AddTriangle(a, b, d, color, 2 * st.pinLineThickness);
      } else {
        list->AddTriangleFilled(a, b, d, color);
      }
      break;
    }
    case PinShape::Quad:
    case PinShape::QuadFilled: {
      // A square of side pinQuadSideLength centred on p.
      const ImVec2 half(st.pinQuadSideLength * 0.5f, st.pinQuadSideLength * 0.5f);
      if (pin.shape == PinShape::Quad) {
        list->AddRect(p - half, p + half, color, 0, 0, st.pinLineThickness);
      } else {
        list->AddRectFilled(p - half, p + half, color);
      }
      break;
    }
  }
}

// Draws the node that just ended, its pins, and takes its hover and clicks.
void DrawNode(int nodeIndex) {
  CanvasState& s = state();
  EditorContext& c = ctx();
  NodeRecord& node = c.nodes.records[nodeIndex];

  // The node as an item, for hover and clipping.
  ImGui::SetCursorScreenPos(node.rect.Min);
  ImGui::PushID(node.id);
  // The node is submitted as an item of its full size, so the child's layout and clipping account
  // for it. The ID is pushed only around it, so each node's "node" id differs.
  ImGui::ItemSize(node.rect.GetSize());
  ImGui::ItemAdd(node.rect, ImGui::GetID("node"));
  ImGui::PopID();

  // Hover.
  const bool hovered = node.rect.Contains(s.mouse) && s.canvasHovered && !otherWidgetHoldsMouse() && !mouseInMiniMap();
  const bool selected = isSelected(c.selectedNodeIndices, nodeIndex);

  // Background, below the content.
  s.drawList->ChannelsSetCurrent(0);
  // For both body and title bar: selected beats hovered, which beats plain.
  const ImU32 background = selected ? node.backgroundSelected : hovered ? node.backgroundHovered : node.background;
  const ImU32 title = selected ? node.titleBarSelected : hovered ? node.titleBarHovered : node.titleBar;
  s.drawList->AddRectFilled(node.rect.Min, node.rect.Max, background, node.cornerRounding);
  // A title bar is filled only when one was submitted this frame. Its fill runs down to padding.y
  // below the title content, with only the top corners rounded.
  if (node.titleBarContentRect.GetHeight() > 0) {
    const ImVec2 titleMax(node.rect.Max.x, node.titleBarContentRect.Max.y + node.padding.y);
    s.drawList->AddRectFilled(node.rect.Min, titleMax, title, node.cornerRounding, ImDrawFlags_RoundCornersTop);
  }
  if (s.style.flags & StyleFlagNodeOutline) {
    s.drawList->AddRect(node.rect.Min, node.rect.Max, node.outline, node.cornerRounding, 0, selected ? 2.5f : 1.0f);
  }

  // Pins.
  const bool canClick = s.leftClicked && s.canvasHovered && c.click.state == ClickState::None &&
                        !otherWidgetHoldsMouse() && !mouseInMiniMap();
  for (int pinIndex : node.pinIndices) {
    PinRecord& pin = c.pins.records[pinIndex];
    // Inputs sit pinOffset left of the node's left edge and outputs pinOffset right of its right
    // edge, at the vertical middle of their attribute. Example: left edge 200, pinOffset 5,
    // attribute from y 40 to 60 gives an input pin at (195, 50).
    const float x =
        pin.kind == PinKind::Input ? node.rect.Min.x - s.style.pinOffset : node.rect.Max.x + s.style.pinOffset;
    pin.position = ImVec2(x, 0.5f * (pin.attributeRect.Min.y + pin.attributeRect.Max.y));
    pin.drawnFrame = s.frame;
    const bool pinHovered =
        s.canvasHovered && !otherWidgetHoldsMouse() && length(s.mouse - pin.position) < s.style.pinHoverRadius;
    if (pinHovered) {
      s.hoveredPin = pinIndex;
      if (canClick) {
        // The press becomes a link creation here. beginNodeDrag runs later in EndNodeEditor, finds
        // the state taken, and so the node does not move.
        beginLinkCreation(pinIndex, false);
        s.linkStarted = true;
        s.startedPin = pinIndex;
      }
    }
    drawPinShape(s.drawList, pin, pin.position, pinHovered ? pin.colorHovered : pin.color);
  }
  s.drawList->ChannelsMerge();

  // Node hover; a later node lies on top, so it takes the hover (the click is taken once all
  // nodes are drawn, by the node on top).
  if (hovered) s.hoveredNode = nodeIndex;
}

// A left click on the hovered node starts a node drag: an unselected node becomes the only
// selected one (or joins the selection with Shift); a selected one keeps the group.
void beginNodeDrag() {
  CanvasState& s = state();
  EditorContext& c = ctx();
  // Needs a hovered node, a left click this frame and no running interaction.
  if (s.hoveredNode < 0 || !s.leftClicked || c.click.state != ClickState::None) return;
  c.click.state = ClickState::NodeDrag;
  // Pressing an already selected node keeps the whole selection, and UpdateClickInteraction then
  // moves all of it together.
  if (isSelected(c.selectedNodeIndices, s.hoveredNode)) return;
  // Without Shift, the press also drops any selected links.
  if (!ImGui::GetIO().KeyShift) {
    c.selectedNodeIndices.clear();
    c.selectedLinkIndices.clear();
  }
  c.selectedNodeIndices.push_back(s.hoveredNode);
}

}  // namespace

void EndNode() {
  CanvasState& s = state();
  ImGui::EndGroup();
  ImGui::PopID();
  NodeRecord& node = ctx().nodes.records[s.currentNode];
  // The group's rectangle grown by padding on every side. BeginNode placed the cursor one padding
  // inside, so the top-left lands at origin + panning + gridPosition.
  node.rect = ImRect(ImGui::GetItemRectMin() - node.padding, ImGui::GetItemRectMax() + node.padding);
  // Runs only now, because DrawNode needs the finished rectangle.
  DrawNode(s.currentNode);
  s.scope = Scope::Editor;
  s.currentNode = -1;
}

// ---- links -----------------------------------------------------------------------------------

void Link(int64_t linkId, int startPinId, int endPinId) {
  CanvasState& s = state();
  EditorContext& c = ctx();
  const int index = c.links.findOrCreate(linkId);
  LinkRecord& link = c.links.records[index];
  // Pins are found or made by id, so a link can be submitted before or after its pins. It is shown
  // only in frames where both pins are drawn.
  link.startPinIndex = c.pins.findOrCreate(startPinId);
  link.endPinIndex = c.pins.findOrCreate(endPinId);
  link.color = s.style.colors[ColorLink];
  link.colorHovered = s.style.colors[ColorLinkHovered];
  link.colorSelected = s.style.colors[ColorLinkSelected];
  const ClickInteraction& click = c.click;
  // linkEndPinIndex still holds last frame's value, because UpdateClickInteraction runs after
  // every Link call.
  if (click.state == ClickState::LinkCreation && link.endPinIndex == click.linkStartPinIndex &&
      link.startPinIndex == click.linkEndPinIndex) {
    s.snapLink = index;
  }
}

namespace {

// Finds the hovered link (the nearest within the hover distance), takes a click on it and
// draws every used link.
void DrawLinks() {
  CanvasState& s = state();
  EditorContext& c = ctx();
  const Style& st = s.style;
  // Links hover only when no node and no pin is hovered. DrawLinks runs after every node, so both
  // of those are already known.
  const bool mayHover =
      s.canvasHovered && s.hoveredNode < 0 && s.hoveredPin < 0 && !otherWidgetHoldsMouse() && !mouseInMiniMap();
  // Starting at the hover distance means only links nearer than it qualify, and the nearest of
  // those wins.
  float best = st.linkHoverDistance;
  for (size_t i = 0; i < c.links.records.size() && mayHover; ++i) {
    if (!linkShown(c, i)) continue;
    const Bezier b = linkCurveOf(c, c.links.records[i], st.linkLineSegmentsPerLength);
    ImRect bounds = curveBounds(b);
    // The control box, grown by the hover distance, rejects far links before the per-segment
    // distance is computed.
    bounds.Expand(st.linkHoverDistance);
    if (!bounds.Contains(s.mouse)) continue;
    const float d = curveDistance(b, s.mouse);
    if (d < best) {
      best = d;
      s.hoveredLink = static_cast<int>(i);
    }
  }

  if (s.hoveredLink >= 0 && s.leftClicked && c.click.state == ClickState::None) {
    const LinkRecord& link = c.links.records[s.hoveredLink];
    // With the detach modifier, the link's ids are kept for IsLinkDestroyed and a detached
    // creation starts from the pin farther from the mouse, so the mouse carries the nearer end.
    // Example: 200 px from the start pin and 10 px from the end pin starts the creation at the
    // start pin.
    if (modifierHeld(s.settings.linkDetachModifier)) {
      s.destroyedLink = s.hoveredLink;
      s.destroyedLinkId = link.id;
      s.destroyedStartPinId = c.pins.records[link.startPinIndex].id;
      s.destroyedEndPinId = c.pins.records[link.endPinIndex].id;
      const float toStart = length(c.pins.records[link.startPinIndex].position - s.mouse);
      const float toEnd = length(c.pins.records[link.endPinIndex].position - s.mouse);
      beginLinkCreation(toStart > toEnd ? link.startPinIndex : link.endPinIndex, true);
    } else {
      // Selects this link alone and clears the node selection. LinkClicked lasts until the
      // release, so no other interaction can start meanwhile.
      c.click.state = ClickState::LinkClicked;
      c.selectedNodeIndices.clear();
      c.selectedLinkIndices.assign(1, s.hoveredLink);
    }
  }

  for (size_t i = 0; i < c.links.records.size(); ++i) {
    const int index = static_cast<int>(i);
    // The detached link is left undrawn this frame.
    if (!linkShown(c, i) || index == s.destroyedLink) continue;
    const LinkRecord& link = c.links.records[i];
    const ImU32 color = isSelected(c.selectedLinkIndices, index) ? link.colorSelected
                        : index == s.hoveredLink                 ? link.colorHovered
                                                                 : link.color;
    drawCurve(s.drawList, linkCurveOf(c, link, st.linkLineSegmentsPerLength), color, st.linkThickness);
  }
}

// ---- mini-map --------------------------------------------------------------------------------

void DrawMiniMap() {
  CanvasState& s = state();
  EditorContext& c = ctx();
  const Style& st = s.style;
  const ImRect& map = s.miniMapRect;
  const bool hovered = mouseInMiniMap() && s.canvasHovered;
  const ImVec2 canvasCentre = s.canvasRect.GetCenter();
  const ImVec2 mapCentre = map.GetCenter();
  const float scale = s.miniMapScale;
  // Maps about the two centres: at scale 0.1, a point 300 px right of the canvas centre lands 30
  // px right of the mini-map centre. Whatever falls outside is clipped by the clip rectangle
  // pushed next.
  auto toMap = [&](ImVec2 p) { return (p - canvasCentre) * scale + mapCentre; };

  s.drawList->PushClipRect(map.Min, map.Max, true);
  s.drawList->AddRectFilled(
      map.Min, map.Max,
      st.colors[hovered && c.click.state != ClickState::MiniMapPanning ? ColorMiniMapBackgroundHovered
                                                                       : ColorMiniMapBackground]);

  for (size_t i = 0; i < c.links.records.size(); ++i) {
    const int index = static_cast<int>(i);
    if (!linkShown(c, i) || index == s.destroyedLink) continue;
    const LinkRecord& link = c.links.records[i];
    // Lengths are measured before mapping, so dividing by the scale raises the sample count. At
    // scale 0.1, a link gets ten times its canvas count.
    Bezier b = linkCurveOf(c, link, st.linkLineSegmentsPerLength / scale);
    b.p0 = toMap(b.p0);
    b.p1 = toMap(b.p1);
    b.p2 = toMap(b.p2);
    b.p3 = toMap(b.p3);
    drawCurve(s.drawList, b,
              st.colors[isSelected(c.selectedLinkIndices, index) ? ColorMiniMapLinkSelected : ColorMiniMapLink],
              st.linkThickness * scale);
  }

  // The snap target is found afresh while nothing else runs, so a release over empty mini-map
  // space never snaps to a node the mouse left.
  const bool findSnap = c.click.state == ClickState::None;
  if (findSnap) s.miniMapSnapValid = false;
  for (size_t i = 0; i < c.nodes.records.size(); ++i) {
    if (!c.nodes.inUse[i]) continue;
    const NodeRecord& node = c.nodes.records[i];
    const ImRect r(toMap(node.rect.Min), toMap(node.rect.Max));
    const float rounding = node.cornerRounding * scale;
    ImU32 color;
    // When several boxes hold the mouse, the last node in record order sets the target.
    if (findSnap && hovered && r.Contains(s.mouse)) {
      color = st.colors[ColorMiniMapNodeBackgroundHovered];
      s.miniMapSnapValid = true;
      // Example: canvas centre (400, 300) and node centre (700, 300) give an offset of (-300, 0),
      // which pans the node onto the centre.
      s.miniMapSnapOffset = canvasCentre - node.rect.GetCenter();
    } else if (isSelected(c.selectedNodeIndices, static_cast<int>(i))) {
      color = st.colors[ColorMiniMapNodeBackgroundSelected];
    } else {
      color = st.colors[ColorMiniMapNodeBackground];
    }
    s.drawList->AddRectFilled(r.Min, r.Max, color, rounding);
    const ImU32 outline = st.colors[ColorMiniMapNodeOutline];
    // The outline is drawn only when its alpha byte is non-zero.
    if ((outline >> IM_COL32_A_SHIFT) & 0xFF) s.drawList->AddRect(r.Min, r.Max, outline, rounding);
  }
  s.drawList->AddRect(map.Min, map.Max, st.colors[ColorMiniMapOutline], 0, 0, 1.0f);
  s.drawList->PopClipRect();
}

// ---- canvas interaction ----------------------------------------------------------------------

void BeginCanvasInteraction() {
  CanvasState& s = state();
  EditorContext& c = ctx();
  if (c.click.state != ClickState::None) return;
  // Anything hovered, whether canvas content or another widget, or a widget holding the mouse,
  // takes the press instead.
  if (s.hoveredNode >= 0 || s.hoveredLink >= 0 || s.hoveredPin >= 0 || ImGui::IsAnyItemHovered() ||
      otherWidgetHoldsMouse())
    return;
  if (!s.canvasHovered || !s.canvasRect.Contains(s.mouse)) return;
  // Over the mini-map, in this order: a middle press pans through the mini-map, a left release
  // snaps, the wheel zooms, and a left press enters Panning. The update ends Panning in that same
  // frame unless the middle button is down.
  if (mouseInMiniMap()) {
    if (s.middleClicked) {
      c.click.state = ClickState::MiniMapPanning;
    } else if (s.leftReleased) {
      c.click.state = ClickState::MiniMapSnapping;
    } else if (s.wheel != 0) {
      c.click.state = ClickState::MiniMapZooming;
    } else if (s.leftClicked) {
      c.click.state = ClickState::Panning;
    }
    return;
  }
  if (s.middleClicked) {
    c.click.state = ClickState::Panning;
  } else if (s.leftClicked) {
    c.click.state = ClickState::BoxSelection;
    // Starts as an empty box at the press point.
    c.click.boxStart = c.click.boxEnd = s.mouse;
  }
}

void UpdateClickInteraction() {
  CanvasState& s = state();
  EditorContext& c = ctx();
  ClickInteraction& click = c.click;
  const Style& st = s.style;
  switch (click.state) {
    case ClickState::NodeDrag:
      // The click frame's delta is the motion before the press: only later frames drag.
      if (s.leftDown && !s.leftClicked) {
        for (int index : c.selectedNodeIndices) {
          NodeRecord& node = c.nodes.records[index];
          // Every selected node moves by the same delta, except nodes that are not draggable.
          if (node.draggable) node.gridPosition += s.mouseDelta;
        }
      }
      if (s.leftReleased) {
        click.state = ClickState::None;
        // Reported for one frame by IsNodeDragEnded.
        s.nodeDragEnded = true;
      }
      break;
    case ClickState::LinkClicked:
      if (s.leftReleased) click.state = ClickState::None;
      break;
    case ClickState::LinkCreation: {
      const int start = click.linkStartPinIndex;
      if (start < 0) {
        click.state = ClickState::None;
        break;
      }
      const PinRecord& startPin = c.pins.records[start];
      // Recomputed every frame. When the hovered pin may not end the link, the preview follows the
      // mouse instead.
      const bool toHovered = mayEndLink(start, s.hoveredPin);
      click.linkEndPinIndex = toHovered ? s.hoveredPin : -1;
      const ImVec2 endPoint = toHovered ? c.pins.records[s.hoveredPin].position : s.mouse;
      // Drawn output-first like linkCurveOf, so the preview bends like the finished link.
      const Bezier b = startPin.kind == PinKind::Input
                           ? linkCurve(endPoint, startPin.position, st.linkLineSegmentsPerLength)
                           : linkCurve(startPin.position, endPoint, st.linkLineSegmentsPerLength);
      drawCurve(s.drawList, b, st.colors[ColorLink], st.linkThickness);
      if (s.leftReleased) {
        // Checked again without skipping the snap link, so releasing on two pins that a link
        // already joins reports a drop, not a creation.
        if (toHovered && !linkJoins(start, s.hoveredPin, false)) {
          s.linkCreated = true;
          s.createdStartPin = start;
          s.createdEndPin = s.hoveredPin;
        } else {
          s.linkDropped = true;
        }
        click.state = ClickState::None;
        // With both indices reset, IsLinkCreationActive is false from this point.
        click.linkStartPinIndex = click.linkEndPinIndex = -1;
      }
      break;
    }
    case ClickState::Panning:
      if (s.middleDown) {
        // The press frame's delta is skipped, just as in the node drag.
        if (!s.middleClicked) c.panning += s.mouseDelta;
      } else {
        click.state = ClickState::None;
      }
      break;
    case ClickState::BoxSelection: {
      click.boxEnd = s.mouse;
      ImRect box(ImMin(click.boxStart, click.boxEnd), ImMax(click.boxStart, click.boxEnd));
      // The selection is rebuilt from scratch every frame of the drag, and Shift does not add to
      // it. Nodes are tested with this frame's screen rectangles.
      c.selectedNodeIndices.clear();
      for (size_t i = 0; i < c.nodes.records.size(); ++i) {
        if (c.nodes.inUse[i] && c.nodes.records[i].rect.Overlaps(box))
          c.selectedNodeIndices.push_back(static_cast<int>(i));
      }
      c.selectedLinkIndices.clear();
      for (size_t i = 0; i < c.links.records.size(); ++i) {
        if (!linkShown(c, i)) continue;
        if (curveTouchesRect(linkCurveOf(c, c.links.records[i], st.linkLineSegmentsPerLength), box)) {
          c.selectedLinkIndices.push_back(static_cast<int>(i));
        }
      }
      s.drawList->AddRectFilled(box.Min, box.Max, st.colors[ColorBoxSelector]);
      s.drawList->AddRect(box.Min, box.Max, st.colors[ColorBoxSelectorOutline], 0, 0, 1.0f);
      // After the release, the last rebuilt selection stays.
      if (s.leftReleased) click.state = ClickState::None;
      break;
    }
    case ClickState::MiniMapPanning:
      if (s.middleDown) {
        // Divided by the scale: at 0.1, a 5 px drag on the mini-map pans the canvas 50 px.
        if (!s.middleClicked) c.panning += s.mouseDelta / s.miniMapScale;
      } else {
        click.state = ClickState::None;
      }
      break;
    case ClickState::MiniMapSnapping:
      // Lasts one frame: applies the target if there is one, then returns to None.
      if (s.miniMapSnapValid) c.panning += s.miniMapSnapOffset;
      s.miniMapSnapValid = false;
      click.state = ClickState::None;
      break;
    case ClickState::MiniMapZooming:
      // Each wheel step changes the scale by a tenth of itself: 0.1 becomes 0.11 with +1 and 0.09
      // with -1, then the value is clamped to 0.05 .. 1.
      s.miniMapScale = std::clamp(s.miniMapScale + s.miniMapScale * 0.1f * s.wheel, 0.05f, 1.0f);
      click.state = ClickState::None;
      break;
    case ClickState::None:
      break;
  }
}

}  // namespace

// ---- frame end -------------------------------------------------------------------------------

void EndNodeEditor() {
  CanvasState& s = state();
  // Mini-map rectangle in the top-right corner.
  const float side = 0.15f * std::max(s.canvasRect.GetWidth(), s.canvasRect.GetHeight());
  const float margin = 0.1f * side;
  s.miniMapRect = ImRect(ImVec2(s.canvasRect.Max.x - margin - side, s.canvasRect.Min.y + margin),
                         ImVec2(s.canvasRect.Max.x - margin, s.canvasRect.Min.y + margin + side));
  // A click on a node; links.
  beginNodeDrag();
  DrawLinks();
  // A new interaction on empty canvas; over the mini-map a release or the wheel also counts,
  // so snapping and zooming are reachable with an ordinary click or scroll.
  const bool miniMapGesture = mouseInMiniMap() && (s.leftReleased || s.wheel != 0);
  if (s.leftClicked || s.middleClicked || miniMapGesture) BeginCanvasInteraction();
  // Mini-map.
  if (s.miniMapRect.GetWidth() > 0 && s.miniMapRect.GetHeight() > 0) DrawMiniMap();
  // The interaction in progress.
  UpdateClickInteraction();
  // Close the child and the group.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  ImGui::EndGroup();
  s.scope = Scope::None;
}

// ---- queries ---------------------------------------------------------------------------------

int HoveredNode(int* nodeId) {
  // Returns the record index, or -1. The id is written only when a node is hovered and a pointer
  // is given.
  const int index = state().hoveredNode;
  if (index >= 0 && nodeId) *nodeId = ctx().nodes.records[index].id;
  return index;
}

int HoveredLink(int64_t* linkId) {
  const int index = state().hoveredLink;
  if (index >= 0 && linkId) *linkId = ctx().links.records[index].id;
  return index;
}

bool IsEditorHovered() { return state().canvasHovered; }

bool IsLinkStarted(int* startPinId) {
  const CanvasState& s = state();
  if (!s.linkStarted) return false;
  // startedPin is set together with linkStarted in DrawNode.
  if (startPinId) *startPinId = ctx().pins.records[s.startedPin].id;
  return true;
}

bool IsLinkDropped() { return state().linkDropped; }

bool IsLinkCreated(int* startPinId, int* endPinId) {
  const CanvasState& s = state();
  if (!s.linkCreated) return false;
  if (startPinId) *startPinId = ctx().pins.records[s.createdStartPin].id;
  if (endPinId) *endPinId = ctx().pins.records[s.createdEndPin].id;
  return true;
}

// The index is the link record's index as it was at the detach click.
bool IsLinkDestroyed(int* linkIndex, int64_t* linkId, int* startPinId, int* endPinId) {
  const CanvasState& s = state();
  if (s.destroyedLink < 0) return false;
  if (linkIndex) *linkIndex = s.destroyedLink;
  if (linkId) *linkId = s.destroyedLinkId;
  if (startPinId) *startPinId = s.destroyedStartPinId;
  if (endPinId) *endPinId = s.destroyedEndPinId;
  return true;
}

bool IsLinkCreationActive(int* startPinId) {
  const ClickInteraction& click = ctx().click;
  // Also true during a creation started by a detach.
  if (click.state != ClickState::LinkCreation || click.linkStartPinIndex < 0) return false;
  if (startPinId) *startPinId = ctx().pins.records[click.linkStartPinIndex].id;
  return true;
}

bool IsNodeDragEnded() { return state().nodeDragEnded; }

ClickState GetClickState() { return ctx().click.state; }

int NumSelectedNodes() { return static_cast<int>(ctx().selectedNodeIndices.size()); }

std::vector<int> SelectedNodeIds() {
  const EditorContext& c = ctx();
  std::vector<int> ids;
  // Ids come in selection order: press order for clicks, record order for a box selection.
  for (int index : c.selectedNodeIndices) ids.push_back(c.nodes.records[index].id);
  return ids;
}

int NumSelectedLinks() { return static_cast<int>(ctx().selectedLinkIndices.size()); }

std::vector<int64_t> SelectedLinkIds() {
  const EditorContext& c = ctx();
  std::vector<int64_t> ids;
  for (int index : c.selectedLinkIndices) ids.push_back(c.links.records[index].id);
  return ids;
}

void ClearSelection() {
  ctx().selectedNodeIndices.clear();
  ctx().selectedLinkIndices.clear();
}

ImRect MiniMapRect() { return state().miniMapRect; }
float MiniMapScale() { return state().miniMapScale; }

// ---- outside the frame -----------------------------------------------------------------------

int FindOrCreateNode(EditorContext* context, int nodeId) {
  // A null context means ctx().
  EditorContext& c = context ? *context : ctx();
  return nodeRecord(c, nodeId);
}

NodeRecord& NodeAt(EditorContext* context, int nodeIndex) {
  EditorContext& c = context ? *context : ctx();
  return c.nodes.records[nodeIndex];
}

// An id never begun gets a record, at its kept released position if there is one.
ImVec2 GetNodeGridPosition(int nodeId) { return NodeAt(nullptr, FindOrCreateNode(nullptr, nodeId)).gridPosition; }

void SetNodeGridPosition(int nodeId, ImVec2 position) {
  NodeAt(nullptr, FindOrCreateNode(nullptr, nodeId)).gridPosition = position;
}

void SelectNode(int nodeId) {
  EditorContext& c = ctx();
  const int index = nodeRecord(c, nodeId);
  // Adds to the selection without clearing it; an index already selected is not added twice.
  if (!isSelected(c.selectedNodeIndices, index)) c.selectedNodeIndices.push_back(index);
}

bool IsNodeSelected(int nodeId) {
  const EditorContext& c = ctx();
  // find, not findOrCreate: an unknown id makes no record, and a negative result gives false.
  const int index = c.nodes.find(nodeId);
  return index >= 0 && isSelected(c.selectedNodeIndices, index);
}

// Panning is stored per context, so each context keeps its own view.
ImVec2 GetPanning() { return ctx().panning; }
void SetPanning(ImVec2 panning) { ctx().panning = panning; }

}  // namespace NodeCanvas
