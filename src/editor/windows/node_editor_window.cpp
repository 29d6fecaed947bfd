// The "Simple node editor" window: the command row, the current project's graph on the node
// canvas, the wiring of links into the components' inputs, the node pop-up, the status tooltip
// and the editor's selection.
//
// Sections: helpers - command row - nodes and links - canvas events - DrawWindow.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "editor/layout.h"
#include "editor/node_editor.h"
#include "editor/ui_textures.h"
#include "editor/widgets/node_canvas.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/core/data.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_file.h"
#include "engine/graph/graph.h"
#include "engine/graph/ids.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/scene/resource_records.h"
#include "sequencer/sequencer.h"

namespace {

// ---- helpers ---------------------------------------------------------------------------------

constexpr int kMaxSelection = 4095;

// Unknown types take category 0; for example, category 5 gives a hue of about 0.51 at saturation
// 0.4.
ImVec4 categoryColor(const EngineComponent* c, float value) {
  const ComponentTypeInfo* info = component_registry_at(c->typeIndex);
  const float category = info ? float(int(info->category)) : 0.0f;
  float r, g, b;
  ImGui::ColorConvertHSVtoRGB(category / 9.75f, 0.4f, value, r, g, b);
  return ImVec4(r, g, b, b);  // the alpha follows the blue component
}

// Scales each RGB channel and clamps it at 1, keeping alpha; for example, 0.8 times 1.35 gives
// 1.08, which is stored as 1.
ImU32 scaled(const ImVec4& c, float factor) {
  return ImGui::ColorConvertFloat4ToU32(
      ImVec4(std::min(c.x * factor, 1.0f), std::min(c.y * factor, 1.0f), std::min(c.z * factor, 1.0f), c.w));
}

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// True only for an id among the component's outputs; input ids and unknown ids are false.
bool isOutputOf(EngineComponent* c, int pinId) {
  for (OutputPin* p : c->allOutputs)
    if (p->id == pinId) return true;
  return false;
}

// A new component of the registry entry with its "child" and "entity" pins, the cvar tree
// loaded from `treeJson` (named `treeName` while it loads) and every variable given a new uuid;
// null when the type cannot be created.
EngineComponent* buildCopy(int typeIndex, const std::string& name, const std::string& treeName,
                           const std::string& treeJson) {
  const ComponentTypeInfo* info = component_registry_at(typeIndex);
  EngineComponent* c = info ? component_registry_create(*info, name) : nullptr;
  if (!c) return nullptr;
  c->AddChildInputPin();
  c->AddEntityOutputPin();
  if (CvarTreeNode* tree = c->GetCvarTree()) {
    // An empty JSON keeps the type's default tree.
    if (!treeJson.empty()) {
      tree->name = treeName;
      CvarTreeLoadFromString(treeJson, 2, tree);
      // Only variables that already have a nonzero uuid get a fresh one, so the copy's variables
      // do not share uuids with the source's.
      CvarTreeAnyOf(tree, [](Cvar* v) {
        if (v->uuid != 0) v->uuid = uuidNext();
        return false;
      });
    }
    // After loading, the tree's name is set back to the component's name.
    tree->name = c->name;
  }
  return c;
}

// A snapshot holding what buildCopy needs plus the canvas position, so Paste can still rebuild the
// entry after its source component is deleted.
NodeClipboardEntry clipboardEntryOf(EngineComponent* c) {
  NodeClipboardEntry e;
  e.name = c->name;
  e.typeIndex = c->typeIndex;
  if (CvarTreeNode* tree = c->GetCvarTree()) {
    e.treeName = tree->name;
    e.treeJson = CvarTreeToString(tree);
  }
  e.x = c->editorX;
  e.y = c->editorY;
  return e;
}

// ---- command row -----------------------------------------------------------------------------

// The widest "Project:" line any project of the run gives: the text changes as the show plays.
float projectLineRoom() {
  // For example, with projects "Intro" and "Main Scene", the room reserved is the width of
  // "Project:Main Scene", so the row does not reflow when the current project changes.
  float widest = 0.0f;
  for (const Project* p : projectList)
    if (p) widest = std::max(widest, UiFlow::textWidth(("Project:" + p->name).c_str()));
  return widest;
}

void commandRow(NodeEditor& editor) {
  // Counts above kMaxSelection are treated like no selection, the same bound DrawWindow uses when
  // it reads the selection back.
  const int selectedOnCanvas = NodeCanvas::NumSelectedNodes();
  const bool someSelected = selectedOnCanvas >= 1 && selectedOnCanvas <= kMaxSelection;
  // The row wraps where the window ends, so every command stays within reach. The commands of a
  // selection keep their room while nothing is selected: a click that selects a node never
  // brings a command (or the canvas, were the row to wrap anew) under the pointer.
  UiFlow flow;
  if (flow.button("SaveGraphLayout")) {
    // The layout goes into the project first; then graph.json and sequencer.json are written under
    // the project's path.
    editor.PersistLayoutForGraph(currentProject);
    Graph::Save(dataFullPath(fmt::format("{0}/graph.json", currentProject->path)));
    SequencerManager::Save(dataFullPath(fmt::format("{0}/sequencer.json", currentProject->path)));
  }
  if (flow.button("First") && !currentComponents->empty()) {
    // Pans by the negated grid position, bringing the first component to the canvas origin.
    const ImVec2 p = NodeCanvas::GetNodeGridPosition(currentComponents->front()->id);
    NodeCanvas::SetPanning(ImVec2(-p.x, -p.y));
  }
  // Drawn to keep the row's layout; no action is attached to these two buttons.
  flow.button("Next");
  flow.button("Prev");
  // Adds every component that feeds a selected node's inputs to the canvas selection; only one
  // level upstream.
  if (flow.button("Add Inputs To Selection") && someSelected) {
    for (int nodeId : NodeCanvas::SelectedNodeIds())
      if (EngineComponent* c = nodeEditorFindComponent(nodeId))
        for (InputPin* pin : c->allInputs)
          for (int link : pin->links)
            if (EngineComponent* owner = nodeEditorPinOwner(link)) NodeCanvas::SelectNode(owner->id);
  }
  if (flow.buttonIf(someSelected, "Organize Child")) {
    for (int nodeId : NodeCanvas::SelectedNodeIds()) {
      EngineComponent* c = nodeEditorFindComponent(nodeId);
      if (!c || c->allInputs.empty()) continue;
      // Each feeder goes 150 units left of the node, stacked 75 apart from the node's top. For
      // example, a node at (400, 100) with three feeders puts them at (250, 100), (250, 175) and
      // (250, 250). A feeder linked to several inputs is moved once per link and ends at its last
      // slot.
      const ImVec2 at = NodeCanvas::GetNodeGridPosition(nodeId);
      float y = at.y;
      for (InputPin* pin : c->allInputs)
        for (int link : pin->links)
          if (EngineComponent* feeder = nodeEditorPinOwner(link)) {
            feeder->editorX = at.x - 150.0f;
            feeder->editorY = y;
            NodeCanvas::SetNodeGridPosition(feeder->id, ImVec2(feeder->editorX, feeder->editorY));
            y += 75.0f;
          }
    }
  }
  // Clone acts only when exactly one node is selected; the copy is named with a " Clone" suffix.
  if (flow.buttonIf(someSelected, "Clone") && editor.selectedNodeIds.size() == 1) {
    if (EngineComponent* source = nodeEditorFindComponent(editor.selectedNodeIds.front())) {
      const NodeClipboardEntry e = clipboardEntryOf(source);
      if (EngineComponent* c = buildCopy(e.typeIndex, fmt::format("{0} Clone", e.name), e.treeName, e.treeJson)) {
        component_list_append(c);
        editor.PlaceNode(c, 0.0f, 0.0f);
      }
    }
  }
  if (flow.buttonIf(someSelected, "Copy")) {
    // Copy replaces the clipboard rather than adding to it.
    editor.clipboard.clear();
    for (int nodeId : editor.selectedNodeIds)
      if (EngineComponent* c = nodeEditorFindComponent(nodeId)) editor.clipboard.push_back(clipboardEntryOf(c));
  }
  if (flow.buttonIf(someSelected && !editor.clipboard.empty(), "Paste")) {
    // Offsets are taken from the first entry; for example, entries at (100, 50) and (300, 80) are
    // placed with offsets (0, 0) and (200, 30).
    const NodeClipboardEntry first = editor.clipboard.front();
    for (const NodeClipboardEntry& e : editor.clipboard)
      if (EngineComponent* c = buildCopy(e.typeIndex, fmt::format("{0} Clone", e.name), e.treeName, e.treeJson)) {
        component_list_append(c);
        editor.PlaceNode(c, e.x - first.x, e.y - first.y);
      }
  }
  if (flow.buttonIf(someSelected, "Delete")) {
    // Removal is deferred through DeleteComponentLater, and both the editor's and the canvas's
    // selections are cleared so neither holds ids of doomed nodes.
    for (int nodeId : editor.selectedNodeIds) editor.DeleteComponentLater(nodeEditorFindComponent(nodeId));
    editor.selectedNodeIds.clear();
    NodeCanvas::ClearSelection();
  }
  if (flow.buttonIf(someSelected, "Delete With Inputs") && !editor.selectedNodeIds.empty()) {
    std::set<int> doomed;
    // Collected into a set, so a component upstream of several selected nodes is scheduled for
    // deletion once.
    for (int nodeId : editor.selectedNodeIds) editor.CollectUpstreamNodes(nodeEditorFindComponent(nodeId), doomed);
    for (int nodeId : doomed) editor.DeleteComponentLater(nodeEditorFindComponent(nodeId));
    editor.selectedNodeIds.clear();
    NodeCanvas::ClearSelection();
  }
  const std::string project = "Project:" + currentProject->name;
  flow.text(project.c_str(), projectLineRoom());
}

// ---- nodes and links -------------------------------------------------------------------------

bool parentCollapsed(const EngineComponent* c) {
  // A parentId of 0 means no parent, and a parent that cannot be found counts as not collapsed.
  if (c->parentId == 0) return false;
  const EngineComponent* parent = nodeEditorFindComponent(c->parentId);
  return parent && parent->collapsed;
}

void drawTexturePreview(const EngineComponent* c) {
  const OutputPin* shown = nullptr;
  // The last output with flag bit 1 wins; a preview is drawn only when that output carries a
  // texture.
  for (const OutputPin* p : c->allOutputs)
    if (p->flags & 1) shown = p;
  if (!shown || shown->type != ResourceType_Texture) return;
  const auto* record = dynamic_cast<const TextureResource*>(shown->record);
  const TextureDesc* texture = record ? record->texture : nullptr;
  // Zero height is skipped, which also keeps the aspect division below from dividing by zero.
  if (!texture || texture->height == 0) return;
  const float height = 64.0f;
  // Flag bit 2 forces a square; otherwise the aspect is kept, so a 1920 by 1080 texture is drawn
  // about 113.8 wide.
  const float width = (shown->flags & 2) ? 64.0f : 64.0f * float(texture->width) / float(texture->height);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 p1(p0.x + width, p0.y + height);
  ImGui::Dummy(ImVec2(width, height));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // v = 0 at the top, unless the texture is stored the other way up.
  if (texture->previewOrientation) ui_draw_texture(draw, texture, p0, p1, ImVec2(0, 0), ImVec2(1, 1));
  else ui_draw_texture(draw, texture, p0, p1, ImVec2(0, 1), ImVec2(1, 0));
  const std::string size = fmt::format("{0} x {1}", texture->width, texture->height);
  draw->AddText(ImVec2(p1.x + 5.0f, p0.y + 10.0f), IM_COL32_WHITE, size.c_str());
  const char* typeName = GFXAPI::imgGetInternalImageTypeName(texture->type);
  draw->AddText(ImVec2(p1.x + 5.0f, p0.y + 25.0f), IM_COL32_WHITE, typeName ? typeName : "");
}

void drawNode(NodeEditor& editor, EngineComponent* c) {
  // Counts the colour pushes so a single PopColorStyle(pushed) balances them.
  const bool selected = contains(editor.selectedNodeIds, c->id);
  int pushed = 0;
  if (c->GetCvarTree()) {
    auto status = editor.statuses.find(c->uuid);
    // A non-empty status list for this component turns its title red.
    const bool failing = status != editor.statuses.end() && !status->second.empty();
    const ImVec4 title = failing ? ImVec4(0.95f, 0.2f, 0.1f, 1.0f) : categoryColor(c, 0.65f);
    NodeCanvas::PushColorStyle(NodeCanvas::ColorTitleBar, ImGui::ColorConvertFloat4ToU32(title));
    ++pushed;
    if (selected) {
      NodeCanvas::PushColorStyle(NodeCanvas::ColorTitleBarSelected, scaled(title, 1.35f));
      // The outline's alpha follows the title's alpha, which categoryColor took from the blue
      // value.
      NodeCanvas::PushColorStyle(NodeCanvas::ColorNodeOutline, IM_COL32(20, 255, 20, int(title.w * 255.0f + 0.5f)));
      pushed += 2;
    }
    NodeCanvas::PushColorStyle(NodeCanvas::ColorTitleBarHovered, scaled(title, 1.15f));
    ++pushed;
  }
  NodeCanvas::BeginNode(c->id);
  NodeCanvas::BeginNodeTitleBar();
  ImGui::TextUnformatted(c->name.c_str());
  ImGui::Text("%s[%s]", c->collapsed ? "[C]" : "", c->GetTypeName().c_str());
  NodeCanvas::EndNodeTitleBar();

  const bool dragging = !editor.draggedPinTypes.empty();
  const ImU32 warn = IM_COL32(230, 0, 0, 255);
  for (InputPin* pin : c->allInputs) {
    ImU32 color = pin->links.empty() ? IM_COL32(230, 230, 230, 255) : IM_COL32(51, 204, 51, 255);
    // During a drag an input turns red when the drag began at another input, or when it cannot
    // link to any of the dragged types.
    if (dragging && (!editor.dragFromOutput || !editor.PinLinksToAny(pin->id, editor.draggedPinTypes))) color = warn;
    NodeCanvas::PushColorStyle(NodeCanvas::ColorPin, color);
    NodeCanvas::BeginPinAttribute(pin->id, NodeCanvas::PinKind::Input,
                                  c->collapsed ? NodeCanvas::PinShape::Triangle : NodeCanvas::PinShape::Circle);
    if (pin->boundVariable) {
      const Cvar* v = pin->boundVariable;
      // A bound variable's label is shown in pale yellow, falling back to the pin's name when the
      // label is empty.
      ImGui::TextColored(ImVec4(1.0f, 1.0f, 0.7f, 1.0f), "%s", (v->label.empty() ? pin->name : v->label).c_str());
    } else {
      ImGui::TextUnformatted(pin->name.c_str());
    }
    NodeCanvas::EndPinAttribute();
    NodeCanvas::PopColorStyle();
  }
  NodeCanvas::EditorContext* context = NodeCanvas::EditorContextGet();
  // The node's width from the canvas's stored rect, which is the size recorded before this frame's
  // layout; it is used to right-align the outputs.
  const float lastWidth = NodeCanvas::NodeAt(context, NodeCanvas::FindOrCreateNode(context, c->id)).rect.GetWidth();
  for (OutputPin* pin : c->allOutputs) {
    ImU32 color = IM_COL32(230, 230, 230, 255);
    // An output turns red when the drag began at an output, or when its type is not among the
    // dragged types.
    if (dragging && (editor.dragFromOutput || !contains(editor.draggedPinTypes, pin->type))) color = warn;
    NodeCanvas::PushColorStyle(NodeCanvas::ColorPin, color);
    NodeCanvas::BeginPinAttribute(pin->id, NodeCanvas::PinKind::Output, NodeCanvas::PinShape::Circle);
    // Right-aligned near the node's edge; a zero indent would mean the style's own spacing.
    float indent = std::max(lastWidth, 120.0f) - ImGui::CalcTextSize(pin->name.c_str()).x - 20.0f;
    if (indent == 0.0f) indent = ImGui::GetStyle().IndentSpacing;
    ImGui::Indent(indent);
    ImGui::TextUnformatted(pin->name.c_str());
    ImGui::Unindent(indent);
    NodeCanvas::EndPinAttribute();
    NodeCanvas::PopColorStyle();
  }
  drawTexturePreview(c);
  NodeCanvas::EndNode();
  if (pushed) NodeCanvas::PopColorStyle(pushed);
}

void drawLinks(NodeEditor& editor) {
  for (EngineComponent* c : *currentComponents) {
    // Links into a collapsed node, or into a node inside a collapsed group, are not drawn.
    if (c->collapsed || parentCollapsed(c)) continue;
    for (InputPin* pin : c->allInputs)
      for (int link : pin->links) {
        EngineComponent* owner = nodeEditorPinOwner(link);
        // Zero ids are skipped.
        if (!owner || pin->id == 0 || link == 0) continue;
        // Links leaving the hovered node are drawn in orange.
        const bool highlight = owner == editor.hoveredComponent;
        if (highlight) NodeCanvas::PushColorStyle(NodeCanvas::ColorLink, IM_COL32(200, 150, 100, 255));
        // The id is made from the input and output pin ids; the link runs from the output (link)
        // to the input.
        NodeCanvas::Link(NodeCanvas::MakeLinkId(pin->id, link), link, pin->id);
        if (highlight) NodeCanvas::PopColorStyle();
      }
  }
}

// ---- canvas events ---------------------------------------------------------------------------

void nodePopup(NodeEditor& editor) {
  if (!ImGui::BeginPopup("NodePopup", ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                          ImGuiWindowFlags_NoSavedSettings))
    return;
  // The component is found again by the uuid stored at the right click; the last match in the list
  // wins.
  EngineComponent* c = nullptr;
  for (EngineComponent* candidate : *currentComponents)
    if (candidate->uuid == editor.popupComponentUuid) c = candidate;
  if (c) {
    CvarTreeNode* tree = c->GetCvarTree();
    if (ImGui::MenuItem("Prune dangling cvars")) {
      for (InputPin* pin : c->allInputs) {
        Cvar* v = pin->boundVariable;
        if (!v) continue;
        // Unbinds a variable whose uuid is no longer in the tree, or whose visibility evaluates to
        // Hidden, printing its name.
        if (!CvarTreeFindByUuid(v->uuid, tree) || v->visibility.Evaluate() == CvarVisibilityCondition::Hidden) {
          std::printf("%s is invalid\n", v->name.c_str());
          pin->boundVariable = nullptr;
        }
      }
    }
    // Exposed inputs that lost their variable go while the menu is open.
    std::vector<InputPin*> unbound;
    // The unbound pins are gathered before erase_if, so they can be deleted once UpdatePinLists
    // has rebuilt the lists without them. This runs every frame while the popup is open.
    for (InputPin* pin : c->exposedInputs)
      if (!pin->boundVariable) unbound.push_back(pin);
    std::erase_if(c->exposedInputs, [](InputPin* pin) { return !pin->boundVariable; });
    c->UpdatePinLists();
    for (InputPin* pin : unbound) delete pin;
    if (tree) CvarTreePrune(tree);
  }
  ImGui::EndPopup();
}

// Pins of a link event, output first; false when either has no owner.
bool orderedLinkPins(int a, int b, int& input, int& output) {
  EngineComponent* ownerA = nodeEditorPinOwner(a);
  EngineComponent* ownerB = nodeEditorPinOwner(b);
  // A pin with no owner gives false, and the caller then disconnects nothing.
  if (!ownerA || !ownerB) return false;
  // The event does not say which end is the output, so ownership decides it.
  if (isOutputOf(ownerA, a)) {
    output = a;
    input = b;
  } else {
    output = b;
    input = a;
  }
  return true;
}

void canvasEvents(NodeEditor& editor, bool collapseKey) {
  int startPin = 0;
  // Records what the drag can connect: a starting input's accepted types, or a starting output's
  // single type. drawNode reads these to colour the pins.
  if (NodeCanvas::IsLinkStarted(&startPin)) {
    editor.draggedPinTypes.clear();
    if (EngineComponent* owner = nodeEditorPinOwner(startPin)) {
      editor.dragFromOutput = isOutputOf(owner, startPin);
      for (InputPin* pin : owner->allInputs)
        if (pin->id == startPin) editor.draggedPinTypes = pin->acceptedTypes;
      for (OutputPin* pin : owner->allOutputs)
        if (pin->id == startPin) editor.draggedPinTypes = {pin->type};
    }
  }
  int a = 0, b = 0;
  const bool created = NodeCanvas::IsLinkCreated(&a, &b);
  // A link made ends the drag as a drop does, so the pins lose their warning colours.
  if (NodeCanvas::IsLinkDropped() || created) editor.draggedPinTypes.clear();

  int hoveredNodeId = 0;
  // A negative HoveredNode result means no node is under the pointer.
  editor.hoveredComponent =
      NodeCanvas::HoveredNode(&hoveredNodeId) >= 0 ? nodeEditorFindComponent(hoveredNodeId) : nullptr;
  EngineComponent* hovered = editor.hoveredComponent;
  // A right click on a node stores its uuid and opens the popup, which finds the component again
  // each frame.
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    editor.popupComponentUuid = hovered->uuid;
    ImGui::OpenPopup("NodePopup");
  }
  nodePopup(editor);

  if (hovered && NodeCanvas::IsEditorHovered()) {
    auto status = editor.statuses.find(hovered->uuid);
    if (status != editor.statuses.end() && !status->second.empty()) {
      std::string text = "Component Error";
      // The tooltip lists every status message of the hovered component, one per line.
      for (const ComponentStatus& s : status->second) text += "\n" + s.message;
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(text.c_str());
      ImGui::EndTooltip();
    }
  }
  // A double-click or Ctrl+F toggles collapse on the hovered node only.
  if (hovered && (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) || collapseKey))
    hovered->collapsed = !hovered->collapsed;

  // Connected after the drag state was cleared above.
  if (created) editor.ConnectPins(a, b);
  int start = 0, end = 0;
  if (NodeCanvas::IsLinkDestroyed(nullptr, nullptr, &start, &end)) {
    int input = 0, output = 0;
    // The destroyed link's ends are sorted into input and output before disconnecting.
    if (orderedLinkPins(start, end, input, output)) editor.DisconnectPins(input, output);
  }
}

// Clears the selected and pinned flags of every component; the selection read-back and
// shownComponents set them again.
void clearSelectionFlags() {
  for (EngineComponent* c : *currentComponents) {
    c->selected = false;
    c->pinned = false;
    c->SetSelected(false);
  }
}

}  // namespace

// ---- DrawWindow ------------------------------------------------------------------------------

void NodeEditor::DrawWindow(ImFont* canvasFont) {
  // Status reports from now on; Ctrl detaches links.
  if (!listenerRegistered) {
    componentStatusAddListener(this);
    listenerRegistered = true;
    // Set once, on the first call; Ctrl then detaches links.
    NodeCanvas::GetSettings().linkDetachModifier = NodeCanvas::Modifier::Ctrl;
    NodeCanvas::GetSettings().emulateThreeButtonMouse = false;
  }
  // The project's canvas.
  MakeProjectContextCurrent();
  // The window; without a project it stays empty.
  const bool visible = ImGui::Begin("Simple node editor");
  // Without a project the window still gets its End call, and any statuses reported are dropped.
  if (!currentProject || !currentComponents) {
    ImGui::End();
    statuses.clear();
    return;
  }
  if (visible) {
    // Ids are the project's own.
    ImGui::PushID(currentProject->path.c_str());
    // Keys.
    const ImGuiIO& io = ImGui::GetIO();
    bool collapseKey = false;
    // Ctrl+R resets panning and lays out the nodes diagonally, 10 units apart: (10, 10), (20, 20)
    // and so on.
    if (io.KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_R, false)) {
      NodeCanvas::SetPanning(ImVec2(0, 0));
      float step = 10.0f;
      for (EngineComponent* c : *currentComponents) {
        NodeCanvas::SetNodeGridPosition(c->id, ImVec2(step, step));
        step += 10.0f;
      }
    }
    // Ctrl+F only sets a flag; canvasEvents applies it to the hovered node.
    if (io.KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_F, false)) collapseKey = true;
    // The command row.
    commandRow(*this);
    // The canvas.
    ImGui::BeginChild("NodeGraph");
    ImFont* font = canvasFont;
    if (font) ImGui::PushFont(font);
    // The canvas style is set every frame before BeginNodeEditor.
    NodeCanvas::GetStyle().nodeCornerRounding = 0.0f;
    NodeCanvas::GetStyle().linkThickness = 2.0f;
    NodeCanvas::BeginNodeEditor();
    // Nodes, but those inside a collapsed group.
    for (EngineComponent* c : *currentComponents)
      if (!parentCollapsed(c)) drawNode(*this, c);
    // Links.
    drawLinks(*this);
    // The canvas closes.
    NodeCanvas::EndNodeEditor();
    // Clicks, drags, new links, deletions and the context menu.
    canvasEvents(*this, collapseKey);
    // The canvas's font and region close; the selection is read back.
    if (font) ImGui::PopFont();
    ImGui::EndChild();
    // The selection is read back from the canvas after the canvas events, so commands on the next
    // frame see this frame's clicks.
    clearSelectionFlags();
    selectedNodeIds.clear();
    const int count = NodeCanvas::NumSelectedNodes();
    if (count >= 1 && count <= kMaxSelection) selectedNodeIds = NodeCanvas::SelectedNodeIds();
    // When a node drag ends, each component fed by any selected (moved) node is collected, the
    // layout is stored, and the input connections are sorted. Dependencies are rebuilt only when
    // SortInputConnections returns true.
    if (NodeCanvas::IsNodeDragEnded()) {
      // Inputs fed by a moved node may now be in another order.
      std::vector<EngineComponent*> consumers;
      for (EngineComponent* c : *currentComponents) {
        bool fed = false;
        for (InputPin* pin : c->allInputs)
          for (int link : pin->links) {
            EngineComponent* owner = nodeEditorPinOwner(link);
            fed = fed || (owner && contains(selectedNodeIds, owner->id));
          }
        if (fed) consumers.push_back(c);
      }
      if (!consumers.empty()) {
        PersistLayoutForGraph(currentProject);
        for (EngineComponent* c : consumers)
          if (c->SortInputConnections()) c->RebuildDependencies();
      }
    }
    ImGui::PopID();
  } else {
    // While the window is collapsed the canvas is not read, so the last selection is kept and
    // re-flagged on its components.
    clearSelectionFlags();
    for (EngineComponent* c : *currentComponents)
      if (contains(selectedNodeIds, c->id)) {
        c->selected = true;
        c->SetSelected(true);
      }
  }
  // The window closes; statuses are reported once.
  ImGui::End();
  // Statuses reported since the last frame are cleared once the window has shown them.
  statuses.clear();
}
