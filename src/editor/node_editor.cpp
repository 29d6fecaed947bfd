/*
 * Answers the graph view's queries and edits against the globals currentComponents and
 * currentProject: finding components and pin owners, keeping one canvas context per project,
 * copying node positions between the canvas and the components, linking and unlinking pins with a
 * cycle check, and removing components. Canvas calls act on whichever context is current, so
 * MakeProjectContextCurrent comes before drawing or reading positions. Deletion runs in two steps:
 * DeleteComponentLater unlinks and removes the component from the list at once, and FlushDeletions
 * frees it at the end of the frame, after later steps of that frame have stopped reading it.
 */
#include "editor/node_editor.h"

#include <algorithm>
#include <cstdio>

#include "editor/widgets/node_canvas.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"

NodeEditor* nodeEditor = nullptr;

// Linear scan that returns the first component with that id; null when there is no component list
// or no match.
EngineComponent* nodeEditorFindComponent(int nodeId) {
  if (!currentComponents) return nullptr;
  for (EngineComponent* c : *currentComponents)
    if (c->id == nodeId) return c;
  return nullptr;
}

// Pin id 0 counts as no pin and returns null without a lookup.
EngineComponent* nodeEditorPinOwner(int pinId) { return pinId ? find_component_by_pin_id(pinId) : nullptr; }

namespace {

// Searches only the input pins, so an output pin id gives null here, and outputPinOf below does
// the reverse; callers try one and then the other to learn a pin's direction.
InputPin* inputPinOf(EngineComponent* c, int pinId) {
  for (InputPin* p : c->allInputs)
    if (p->id == pinId) return p;
  return nullptr;
}

OutputPin* outputPinOf(EngineComponent* c, int pinId) {
  for (OutputPin* p : c->allOutputs)
    if (p->id == pinId) return p;
  return nullptr;
}

}  // namespace

// operator[] creates an empty list on a component's first report; the size test comes before the
// push, so the list can reach 11 entries (a push at size 10) before further reports are dropped.
void NodeEditor::OnComponentStatus(uint64_t componentUuid, int code, const std::string& message) {
  std::vector<ComponentStatus>& list = statuses[componentUuid];
  if (list.size() > 10) return;
  list.push_back({code, message});
}

// Uses find rather than operator[], so a query never adds a map entry for a project.
NodeCanvas::EditorContext* NodeEditor::ContextOf(Project* project) const {
  auto it = canvasContexts.find(project);
  return it == canvasContexts.end() ? nullptr : it->second;
}

// operator[] inserts a null entry for a new project, and the reference lets the created context be
// stored in place. Positions are re-seeded from the components only when the project differs from
// the last one made current. Switching A, B, then A back therefore reloads A's canvas from its
// components each time.
NodeCanvas::EditorContext* NodeEditor::MakeProjectContextCurrent() {
  if (!currentProject) return nullptr;
  NodeCanvas::EditorContext*& context = canvasContexts[currentProject];
  if (!context) context = NodeCanvas::EditorContextCreate();
  NodeCanvas::EditorContextSet(context);
  if (currentProject != lastContextProject) {
    RestoreLayoutForGraph();
    lastContextProject = currentProject;
  }
  return context;
}

// Writes into whatever context is current, so the caller must have set the right one first.
void NodeEditor::RestoreLayoutForGraph() {
  if (!currentComponents) return;
  for (EngineComponent* c : *currentComponents) {
    NodeCanvas::SetNodeGridPosition(c->id, ImVec2(c->editorX, c->editorY));
    if (c->selected) NodeCanvas::SelectNode(c->id);
  }
}

// The shown context is saved and put back, so a load that happens mid-frame does not switch the
// canvas being drawn.
void NodeEditor::RestoreLayoutForLoadedGraph() {
  if (!currentProject) return;
  NodeCanvas::EditorContext*& context = canvasContexts[currentProject];
  if (!context) context = NodeCanvas::EditorContextCreate();
  NodeCanvas::EditorContext* shown = NodeCanvas::EditorContextGet();
  NodeCanvas::EditorContextSet(context);
  RestoreLayoutForGraph();
  NodeCanvas::EditorContextSet(shown);
}

// The project's context is left current on return, including when there is no component list.
void NodeEditor::PersistLayoutForGraph(Project* project) {
  NodeCanvas::EditorContext* context = ContextOf(project);
  if (!context) {
    LOG_WARN_AS("NodeEditor::PersistLayoutForGraph", "No NodeEditor for project <%s>. Do not update graph layout",
                project ? project->name.c_str() : "");
    return;
  }
  NodeCanvas::EditorContextSet(context);
  if (!currentComponents) return;
  for (EngineComponent* c : *currentComponents) {
    const ImVec2 p = NodeCanvas::GetNodeGridPosition(c->id);  // a new node stands at (100, 100)
    c->editorX = p.x;
    c->editorY = p.y;
  }
}

// Worked example: panning (50, -20) with x 10 and y 0 puts the node at editor position (400 - 50 +
// 10, 200 + 20 + 0) = (360, 220).
void NodeEditor::PlaceNode(EngineComponent* component, float x, float y) {
  if (!component) return;
  const ImVec2 panning = NodeCanvas::GetPanning();
  component->editorX = 400.0f - panning.x + x;
  component->editorY = 200.0f - panning.y + y;
  NodeCanvas::SetNodeGridPosition(component->id, ImVec2(component->editorX, component->editorY));
}

// Once the component is found, currentComponents is known to be non-null, so the loop below can
// dereference it.
void NodeEditor::RemoveComponent(int nodeId) {
  EngineComponent* removed = nodeEditorFindComponent(nodeId);
  if (!removed) return;
  for (EngineComponent* other : *currentComponents) {
    if (other == removed) continue;
    for (InputPin* pin : other->allInputs) {
      // Distinct output ids of the removed component among this pin's links, first-seen order.
      std::vector<int> gone;
      for (int link : pin->links)
        if (nodeEditorPinOwner(link) == removed && std::find(gone.begin(), gone.end(), link) == gone.end())
          gone.push_back(link);
      // Links holding {5, 7, 5}, where the removed component owns 5: gone is {5}, the links become
      // {7}, and InputDisconnected is called once.
      for (int link : gone) {
        pin->links.erase(std::remove(pin->links.begin(), pin->links.end(), link), pin->links.end());
        other->InputDisconnected(pin->id);
      }
    }
  }
  // Repeated until component_list_remove returns false.
  while (component_list_remove(removed)) {}
}

// The id goes into the set before the inputs are walked, and only owners not yet in the set are
// visited. A diamond is therefore walked once, and a cycle still ends.
void NodeEditor::CollectUpstreamNodes(EngineComponent* component, std::set<int>& nodeIds) {
  if (!component) return;
  nodeIds.insert(component->id);
  for (InputPin* pin : component->allInputs)
    for (int link : pin->links) {
      EngineComponent* owner = nodeEditorPinOwner(link);
      if (owner && !nodeIds.count(owner->id)) CollectUpstreamNodes(owner, nodeIds);
    }
}

bool NodeEditor::PinLinksToAny(int pinId, const std::vector<int>& types) {
  EngineComponent* owner = nodeEditorPinOwner(pinId);
  if (!owner) return false;
  // A pin id found among the owner's inputs is answered from its accepted types alone and never
  // falls through to the output test.
  if (InputPin* in = inputPinOf(owner, pinId)) {
    for (int t : in->acceptedTypes)
      if (std::find(types.begin(), types.end(), t) != types.end()) return true;
    return false;
  }
  if (OutputPin* out = outputPinOf(owner, pinId))
    return std::find(types.begin(), types.end(), out->type) != types.end();
  return false;
}

void NodeEditor::SelectComponent(EngineComponent* component) {
  if (!component) return;
  // The canvas selection is set even when the id is already listed; only the append to
  // selectedNodeIds is skipped.
  NodeCanvas::SelectNode(component->id);
  if (std::find(selectedNodeIds.begin(), selectedNodeIds.end(), component->id) != selectedNodeIds.end()) {
    std::printf("Failed to find component: %s in project:%s\n", component->name.c_str(),
                currentProject ? currentProject->name.c_str() : "");
    return;
  }
  selectedNodeIds.push_back(component->id);
}

bool NodeEditor::ConnectPins(int a, int b) {
  EngineComponent* ownerA = nodeEditorPinOwner(a);
  EngineComponent* ownerB = nodeEditorPinOwner(b);
  if (!ownerA || !ownerB || ownerA == ownerB) return false;
  // After the swap, a is the output id and ownerA its owner. When neither pin is an output, the
  // lookups below fail and the link is refused.
  if (!outputPinOf(ownerA, a)) {
    std::swap(a, b);
    std::swap(ownerA, ownerB);
  }
  OutputPin* output = outputPinOf(ownerA, a);
  InputPin* input = inputPinOf(ownerB, b);
  if (!output || !input) return false;
  // A link from something the input's owner already feeds would close a cycle, and every
  // upstream walk over it would never end.
  std::set<int> upstreamOfOutput;
  // Example: A already feeds B. Linking B's output into A's input gives ownerA = B, whose upstream
  // set {B, A} contains ownerB = A, so the link is refused.
  CollectUpstreamNodes(ownerA, upstreamOfOutput);
  if (upstreamOfOutput.count(ownerB->id)) {
    LOG_WARN_AS("NodeEditor", "Link refused: %s already feeds %s, the link would close a cycle", ownerB->name.c_str(),
                ownerA->name.c_str());
    return false;
  }
  if (input->multi) {
    if (std::find(input->links.begin(), input->links.end(), a) == input->links.end()) input->links.push_back(a);
    // Sorted even when the output was already linked and nothing was added.
    ownerB->SortInputConnections();
  } else {
    // A single input keeps exactly this one link, and any earlier link is replaced.
    input->links.assign(1, a);
  }
  ownerB->InputConnected(input->id);
  return true;
}

// The output id is not checked against any component, and InputDisconnected is called even when
// nothing was erased.
bool NodeEditor::DisconnectPins(int inputPinId, int outputPinId) {
  EngineComponent* owner = nodeEditorPinOwner(inputPinId);
  InputPin* input = owner ? inputPinOf(owner, inputPinId) : nullptr;
  if (!input) return false;
  input->links.erase(std::remove(input->links.begin(), input->links.end(), outputPinId), input->links.end());
  owner->InputDisconnected(inputPinId);
  return true;
}

void NodeEditor::DeleteComponentLater(EngineComponent* component) {
  // Queuing is idempotent: a component already queued is neither removed again nor added twice.
  if (!component || std::find(pendingDelete.begin(), pendingDelete.end(), component) != pendingDelete.end()) return;
  RemoveComponent(component->id);
  // Cleared so the hover pointer does not name a freed object once FlushDeletions has run.
  if (hoveredComponent == component) hoveredComponent = nullptr;
  pendingDelete.push_back(component);
}

void NodeEditor::FlushDeletions() {
  std::vector<EngineComponent*> doomed;
  // The swap empties the queue before any delete runs, so the queue is empty when this returns.
  doomed.swap(pendingDelete);
  for (EngineComponent* c : doomed) {
    // The pass list of the last frame keeps its text but no longer names the component.
    for (RenderPassLabel& label : renderPassLabels)
      if (label.owner == c) label.owner = nullptr;
    delete c;
  }
}
