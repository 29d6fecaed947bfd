// The node canvas widget (see node_canvas.h).
#include "editor/widgets/node_canvas.h"

namespace NodeCanvas {

Style::Style() {
  for (int i = 0; i < ColorCount; ++i) colors[i] = 0;
}

EditorContext* EditorContextCreate() { return new EditorContext(); }
void EditorContextFree(EditorContext* context) { delete context; }
void EditorContextSet(EditorContext*) {}
EditorContext* EditorContextGet() {
  static EditorContext context;
  return &context;
}
Style& GetStyle() {
  static Style style;
  return style;
}
ImU32 DefaultColor(int) { return 0; }
void PushColorStyle(int, ImU32) {}
void PopColorStyle(int) {}
Settings& GetSettings() {
  static Settings settings;
  return settings;
}
void BeginNodeEditor() {}
void BeginNode(int) {}
void BeginNodeTitleBar() {}
void EndNodeTitleBar() {}
void BeginPinAttribute(int, PinKind, PinShape) {}
void EndPinAttribute() {}
void EndNode() {}
void Link(int64_t, int, int) {}
void EndNodeEditor() {}
int HoveredNode(int*) { return -1; }
int HoveredLink(int64_t*) { return -1; }
int HoveredPin(int*) { return -1; }
bool IsEditorHovered() { return false; }
bool IsLinkStarted(int*) { return false; }
bool IsLinkDropped() { return false; }
bool IsLinkCreated(int*, int*) { return false; }
bool IsLinkDestroyed(int*, int64_t*, int*, int*) { return false; }
bool IsLinkCreationActive(int*) { return false; }
bool IsNodeDragEnded() { return false; }
ClickState GetClickState() { return ClickState::None; }
int NumSelectedNodes() { return 0; }
std::vector<int> SelectedNodeIds() { return {}; }
int NumSelectedLinks() { return 0; }
std::vector<int64_t> SelectedLinkIds() { return {}; }
void ClearSelection() {}
ImRect MiniMapRect() { return ImRect(); }
float MiniMapScale() { return 0.1f; }
int FindOrCreateNode(EditorContext*, int) { return 0; }
NodeRecord& NodeAt(EditorContext* context, int) {
  static NodeRecord record;
  (void)context;
  return record;
}
ImVec2 GetNodeGridPosition(int) { return ImVec2(100, 100); }
void SetNodeGridPosition(int, ImVec2) {}
void SelectNode(int) {}
bool IsNodeSelected(int) { return false; }
ImVec2 GetPanning() { return ImVec2(0, 0); }
void SetPanning(ImVec2) {}

}  // namespace NodeCanvas
