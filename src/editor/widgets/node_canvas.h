#pragma once
// The editor's immediate-mode node-graph widget, drawn with the user-interface library's draw
// lists inside a child region: a scrolling grid, nodes with a title bar and pins, cubic Bezier
// links from an output pin to an input pin, node and link selection, box selection, panning,
// link creation and detaching by dragging, and a mini-map. It knows nothing about components:
// the caller submits every node, pin and link each frame by id and reads back the hovered
// objects, the selection and the link events after `EndNodeEditor`.
//
// Sections: ids and enums - records and pools - context - style - per-frame calls - queries -
// outside the frame.
//
// Link ids are 64-bit: `MakeLinkId` packs an input and an output pin id without overlap, and the
// destroyed link is reported with its two pin ids so no caller has to decode an id.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace NodeCanvas {

// ---- ids and enums ---------------------------------------------------------------------------

// A link id unique for every pair of non-negative 32-bit pin ids.
inline int64_t MakeLinkId(int inputPinId, int outputPinId) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(outputPinId)) << 32) |
                              static_cast<uint32_t>(inputPinId));
}

enum class PinKind : int { Input = 1, Output = 2 };

enum class PinShape : int {
  Circle = 0,
  CircleFilled = 1,
  Triangle = 2,
  TriangleFilled = 3,
  Quad = 4,
  QuadFilled = 5,
};

// Click-interaction states; `None` is the start state and the state after every drag.
enum class ClickState : int {
  NodeDrag = 0,
  LinkClicked = 1,
  LinkCreation = 2,
  Panning = 3,
  BoxSelection = 4,
  MiniMapPanning = 5,
  MiniMapSnapping = 6,
  MiniMapZooming = 7,
  None = 8,
};

// Indices into the colour table (Style::colors).
enum ColorIndex : int {
  ColorNodeBackground = 0,
  ColorNodeBackgroundHovered,
  ColorNodeBackgroundSelected,
  ColorNodeOutline,
  ColorTitleBar,
  ColorTitleBarHovered,
  ColorTitleBarSelected,
  ColorLink,
  ColorLinkHovered,
  ColorLinkSelected,
  ColorPin,
  ColorPinHovered,
  ColorBoxSelector,
  ColorBoxSelectorOutline,
  ColorGridBackground,
  ColorGridLine,
  ColorMiniMapBackground,
  ColorMiniMapBackgroundHovered,
  ColorMiniMapOutline,
  ColorMiniMapOutlineHovered,
  ColorMiniMapNodeBackground,
  ColorMiniMapNodeBackgroundHovered,
  ColorMiniMapNodeBackgroundSelected,
  ColorMiniMapNodeOutline,
  ColorMiniMapLink,
  ColorMiniMapLinkSelected,
  ColorCount,
};

// Style flags.
enum StyleFlags : int { StyleFlagNone = 0, StyleFlagNodeOutline = 1, StyleFlagGridLines = 4 };

// Keyboard modifiers the canvas can be told to watch.
enum class Modifier : int { None = 0, Ctrl, Shift, Alt };

// ---- records and pools -----------------------------------------------------------------------

struct NodeRecord {
  int id = 0;
  ImVec2 gridPosition{100.0f, 100.0f};
  ImRect titleBarContentRect;
  ImRect rect;
  ImU32 background = 0, backgroundHovered = 0, backgroundSelected = 0, outline = 0;
  ImU32 titleBar = 0, titleBarHovered = 0, titleBarSelected = 0;
  float cornerRounding = 0.0f;
  ImVec2 padding{8.0f, 8.0f};
  std::vector<int> pinIndices;  // filled per frame by EndPinAttribute
  bool draggable = true;
};

struct PinRecord {
  int id = 0;
  int nodeIndex = -1;
  ImRect attributeRect;
  PinKind kind = PinKind::Input;
  PinShape shape = PinShape::CircleFilled;
  ImVec2 position{0.0f, 0.0f};  // screen position, computed when the node is drawn
  int attributeFlags = 0;
  ImU32 color = 0, colorHovered = 0;
  int drawnFrame = -1;  // the canvas frame that last drew it (a link shows only between drawn pins)
};

struct LinkRecord {
  int64_t id = 0;
  int startPinIndex = -1, endPinIndex = -1;
  ImU32 color = 0, colorHovered = 0, colorSelected = 0;
};

// Records in a growable array with an id-to-index map (sorted pairs), an in-use flag per record
// and a free list. A record not submitted during a frame is released when the next frame begins;
// a submitted id keeps its index across frames.
template <typename Record, typename Id>
struct ObjectPool {
  std::vector<Record> records;
  std::vector<bool> inUse;                    // submitted this frame
  std::vector<bool> live;                     // holds an id (not on the free list)
  std::vector<int> freeList;                  // released indices, reused first
  std::vector<std::pair<Id, int>> idToIndex;  // sorted by id

  // The index of `id`, or -1.
  int find(Id id) const;
  // The index of `id`, made (from the free list first) when absent (then `*created` is set);
  // marks it in use.
  int findOrCreate(Id id, bool* created = nullptr);
  // Releases every live record not in use, appending the released indices to `released`,
  // then clears every in-use flag.
  void releaseUnused(std::vector<int>* released);
  int liveCount() const { return static_cast<int>(idToIndex.size()); }
};

template <typename Record, typename Id>
int ObjectPool<Record, Id>::find(Id id) const {
  auto it = std::lower_bound(idToIndex.begin(), idToIndex.end(), id,
                             [](const std::pair<Id, int>& entry, Id key) { return entry.first < key; });
  return it != idToIndex.end() && it->first == id ? it->second : -1;
}

template <typename Record, typename Id>
int ObjectPool<Record, Id>::findOrCreate(Id id, bool* created) {
  auto it = std::lower_bound(idToIndex.begin(), idToIndex.end(), id,
                             [](const std::pair<Id, int>& entry, Id key) { return entry.first < key; });
  int index;
  if (it != idToIndex.end() && it->first == id) {
    index = it->second;
  } else {
    if (!freeList.empty()) {
      index = freeList.back();
      freeList.pop_back();
      records[index] = Record();
    } else {
      index = static_cast<int>(records.size());
      records.emplace_back();
      inUse.push_back(false);
      live.push_back(false);
    }
    records[index].id = id;
    live[index] = true;
    if (created) *created = true;
    idToIndex.insert(it, {id, index});
  }
  inUse[index] = true;
  return index;
}

template <typename Record, typename Id>
void ObjectPool<Record, Id>::releaseUnused(std::vector<int>* released) {
  bool any = false;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!live[i] || inUse[i]) continue;
    any = true;
    live[i] = false;
    freeList.push_back(static_cast<int>(i));
    if (released) released->push_back(static_cast<int>(i));
  }
  if (any) {
    std::erase_if(idToIndex, [this](const std::pair<Id, int>& entry) { return !live[entry.second]; });
  }
  std::fill(inUse.begin(), inUse.end(), false);
}

using NodePool = ObjectPool<NodeRecord, int>;
using PinPool = ObjectPool<PinRecord, int>;
using LinkPool = ObjectPool<LinkRecord, int64_t>;

// ---- context ---------------------------------------------------------------------------------

struct ClickInteraction {
  ClickState state = ClickState::None;
  int linkStartPinIndex = -1;
  int linkEndPinIndex = -1;  // -1: none
  bool detached = false;     // the creation started by detaching a link
  ImVec2 boxStart{0, 0}, boxEnd{0, 0};
};

// One per project: the three pools, the panning, the selections and the click interaction.
struct EditorContext {
  NodePool nodes;
  PinPool pins;
  LinkPool links;
  ImVec2 panning{0.0f, 0.0f};  // added to every node's grid position to place it on the canvas
  std::vector<int> selectedNodeIndices;
  std::vector<int> selectedLinkIndices;
  ClickInteraction click;
  // Grid positions of released nodes by id: a node hidden for a while (its parent collapsed)
  // comes back where it was, and a layout saved meanwhile keeps its place.
  std::vector<std::pair<int, ImVec2>> releasedNodePositions;
};

EditorContext* EditorContextCreate();
void EditorContextFree(EditorContext* context);
// Makes `context` the one the per-frame calls use (null: the canvas's default context).
void EditorContextSet(EditorContext* context);
EditorContext* EditorContextGet();

// ---- style -----------------------------------------------------------------------------------

struct Style {
  float gridSpacing = 32.0f;
  float nodeCornerRounding = 4.0f;
  ImVec2 nodePadding{8.0f, 8.0f};
  float linkThickness = 3.0f;
  float linkLineSegmentsPerLength = 0.02f;
  float linkHoverDistance = 10.0f;
  float pinCircleRadius = 4.0f;
  float pinQuadSideLength = 7.0f;
  float pinTriangleSideLength = 9.5f;
  float pinLineThickness = 1.0f;
  float pinHoverRadius = 10.0f;
  float pinOffset = 0.0f;
  int flags = StyleFlagNodeOutline | StyleFlagGridLines;
  ImU32 colors[ColorCount];
  Style();
};

// The one style of the canvas (start values as constructed).
Style& GetStyle();
// The start value of colour `index`.
ImU32 DefaultColor(int index);
// A temporary colour change, restored by PopColorStyle in reverse order.
void PushColorStyle(int index, ImU32 color);
void PopColorStyle(int count = 1);

// Canvas settings the node editor sets once.
struct Settings {
  Modifier linkDetachModifier = Modifier::None;  // held on a link click: detach it
  bool emulateThreeButtonMouse = false;
  Modifier emulateThreeButtonModifier = Modifier::Alt;
};
Settings& GetSettings();

// ---- per-frame calls (between the caller's window begin and end, in this order) -------------

void BeginNodeEditor();
void BeginNode(int nodeId);
void BeginNodeTitleBar();
void EndNodeTitleBar();
// Pin items of the current node.
void BeginPinAttribute(int pinId, PinKind kind, PinShape shape = PinShape::CircleFilled);
void EndPinAttribute();
void EndNode();
// A link from pin `startPinId` to pin `endPinId` (either order of kinds).
void Link(int64_t linkId, int startPinId, int endPinId);
void EndNodeEditor();

// ---- queries (after EndNodeEditor) -----------------------------------------------------------

// Hovered objects this frame: the index (or -1), and through the pointer the id.
int HoveredNode(int* nodeId = nullptr);
int HoveredLink(int64_t* linkId = nullptr);
// True when the canvas window is the hovered window.
bool IsEditorHovered();
// A link creation began this frame from pin `startPinId`.
bool IsLinkStarted(int* startPinId = nullptr);
// A link creation ended this frame without making a link.
bool IsLinkDropped();
// A link creation ended this frame on a valid pin: start and end pin ids, as dragged.
bool IsLinkCreated(int* startPinId = nullptr, int* endPinId = nullptr);
// A link was detached this frame: its index, id and the ids of its start and end pins.
bool IsLinkDestroyed(int* linkIndex = nullptr, int64_t* linkId = nullptr, int* startPinId = nullptr,
                     int* endPinId = nullptr);
// A link creation is in progress (any frame of it): the start pin's id.
bool IsLinkCreationActive(int* startPinId = nullptr);
// A node drag ended with this frame's left release.
bool IsNodeDragEnded();
ClickState GetClickState();

int NumSelectedNodes();
// The selected node ids, in selection order.
std::vector<int> SelectedNodeIds();
int NumSelectedLinks();
std::vector<int64_t> SelectedLinkIds();
void ClearSelection();

// The mini-map's rectangle and scale (for tests and the help text).
ImRect MiniMapRect();
float MiniMapScale();

// ---- outside the frame -----------------------------------------------------------------------

// The node index of `nodeId` in `context` (made when absent), for reading and writing positions.
int FindOrCreateNode(EditorContext* context, int nodeId);
NodeRecord& NodeAt(EditorContext* context, int nodeIndex);
ImVec2 GetNodeGridPosition(int nodeId);
void SetNodeGridPosition(int nodeId, ImVec2 position);
// Adds node `nodeId` of the current context to its selection when absent.
void SelectNode(int nodeId);
bool IsNodeSelected(int nodeId);
ImVec2 GetPanning();
void SetPanning(ImVec2 panning);

}  // namespace NodeCanvas
