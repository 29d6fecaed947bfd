#pragma once
// The editor's model of the node graph view: one canvas context per project, node positions
// copied between the canvas and the components, placement of new nodes, removal of components
// with their links, linking rules, and the status messages components report during a frame.
// Its window (NodeEditor::DrawWindow) lives in editor/windows/node_editor_window.cpp.
//
// Main thread only. One instance (nodeEditor), built by uiSetup and never freed.
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/graph/graph_walks.h"

class EngineComponent;
struct ImFont;
struct Project;
namespace NodeCanvas {
struct EditorContext;
}

// A status a component reported this frame: code 1 warning, 2 error.
struct ComponentStatus {
  int code = 0;
  std::string message;
};

// One copied node: enough to build a new component of the same type with the same values.
struct NodeClipboardEntry {
  std::string name;
  int typeIndex = 0;
  std::string treeName;  // label of the component's cvar tree
  std::string treeJson;  // CvarTreeToString of the tree; empty without one
  float x = 0.0f, y = 0.0f;
};

class NodeEditor : public ComponentStatusListener {
 public:
  // Keeps at most 11 reports per component per frame (a report arriving with more than 10 kept
  // is dropped).
  void OnComponentStatus(uint64_t componentUuid, int code, const std::string& message) override;
  // Every component of currentComponents: its node on the current canvas context at the
  // component's editor position, selected when the component's selected flag is set.
  void RestoreLayoutForGraph();
  // The graph loader's placement hook: RestoreLayoutForGraph in the current project's own canvas
  // context (made when missing), so a project loaded while another is shown fills its own.
  void RestoreLayoutForLoadedGraph();
  // The project's node positions into its components' editor positions; a project never shown
  // here logs a warning and keeps its positions.
  void PersistLayoutForGraph(Project* project);
  // The component's node and editor position at (400 - panning x + x, 200 - panning y + y).
  void PlaceNode(EngineComponent* component, float x, float y);
  // Erases every link from the component with that node id out of the other components' inputs
  // (InputDisconnected once per distinct output id erased), then the component from
  // currentComponents. The caller deletes it.
  void RemoveComponent(int nodeId);
  // The component's node id and those of everything feeding it, directly or indirectly.
  void CollectUpstreamNodes(EngineComponent* component, std::set<int>& nodeIds);
  // Whether the pin accepts (input) or carries (output) one of the types; false for a pin no
  // component of currentComponents owns. Only colours pins while a link is dragged.
  bool PinLinksToAny(int pinId, const std::vector<int>& types);
  // Adds the component's node to the canvas selection and to the selected node ids.
  void SelectComponent(EngineComponent* component);
  // The "Simple node editor" window for the current project (editor/windows); the canvas is
  // drawn in `canvasFont` when given (a font of the current context's atlas).
  void DrawWindow(ImFont* canvasFont = nullptr);

  // ---- linking -------------------------------------------------------------------------------
  // Links pins a and b (either order). Refused, with a log line, when either pin has no owner,
  // both belong to one component, neither is an output, or the link would close a cycle (the
  // input's owner already feeds the output's owner). A multi input gains the output once and
  // sorts its links; a single input's link is replaced. True when InputConnected was called.
  bool ConnectPins(int a, int b);
  // Erases every occurrence of the output id from the input's links and tells the input's
  // owner; false when no component owns the input.
  bool DisconnectPins(int inputPinId, int outputPinId);

  // ---- deletion ------------------------------------------------------------------------------
  // Removes the component (RemoveComponent) at once and deletes it at the end of the frame
  // (FlushDeletions), so later steps of the same frame still read a live object.
  void DeleteComponentLater(EngineComponent* component);
  // Deletes what DeleteComponentLater queued; uiFrame calls it last.
  void FlushDeletions();
  const std::vector<EngineComponent*>& pendingDeletions() const { return pendingDelete; }

  // The current project's canvas context, created and filled on first need (start of every
  // window draw).
  NodeCanvas::EditorContext* MakeProjectContextCurrent();
  // The project's context, or null when it was never shown.
  NodeCanvas::EditorContext* ContextOf(Project* project) const;

  // Fields, in the order of the model.
  std::vector<int> draggedPinTypes;  // ResourceType values of the pin a link is dragged from
  bool dragFromOutput = false;
  std::unordered_map<uint64_t, std::vector<ComponentStatus>> statuses;  // this frame only
  bool listenerRegistered = false;
  std::vector<int> selectedNodeIds;  // canvas selection order, rebuilt every window draw
  std::unordered_map<Project*, NodeCanvas::EditorContext*> canvasContexts;
  std::vector<NodeClipboardEntry> clipboard;

  // Editor globals of the view.
  Project* lastContextProject = nullptr;
  EngineComponent* hoveredComponent = nullptr;  // hovered on the canvas in the previous frame
  uint64_t popupComponentUuid = 0;

 private:
  std::vector<EngineComponent*> pendingDelete;
};

// The editor's node editor; null until uiSetup.
extern NodeEditor* nodeEditor;
// The component of currentComponents with that node id, or null.
EngineComponent* nodeEditorFindComponent(int nodeId);
// The component of currentComponents owning that input or output pin id, or null.
EngineComponent* nodeEditorPinOwner(int pinId);
