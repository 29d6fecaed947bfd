#pragma once
// Engine components: the base class of every graph node, its pins, its tags.
//
// Sections:
//   identifier counters   - ids (components and pins, one run) and uuids (persisted)
//   pins                  - InputPin, OutputPin, ECResource (the record of an entity pin)
//   EngineComponent       - fields, the twenty-one virtual operations, pin and tag helpers
//   graph-wide helpers    - lookups by pin id through the pin index, list edits that keep it
//
// Everything here runs on the main thread on the current project's component list
// (`currentComponents`, engine/graph/project.h).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/graph/resource.h"

struct Cvar;
struct CvarTreeNode;
struct RenderRegistry;
struct PassInstance;
struct FrameContext;
class EngineComponent;

// ---- identifier counters ---------------------------------------------------------------------

// Next id of a component or pin: a plain counter starting at 1, never reused within a run.
// Components and pins draw from the same sequence. 0 means none.
int engine_component_next_id();
// The id the next call of engine_component_next_id would give, without taking it.
int engine_component_peek_id();

// ---- pins ------------------------------------------------------------------------------------

// An input: the ids of the output pins linked to it, and the record types it accepts. A bound
// input drives one of its component's variables from the record on its first link.
struct InputPin {
  Cvar* boundVariable = nullptr;
  int id = 0;
  bool multi = false;  // the editor appends to a multi input and replaces the link of others
  std::string name;
  std::vector<int> acceptedTypes;  // exactly one value for a bound input
  std::vector<int> links;          // output pin ids, kept in SortInputConnections order
};

// An output: the record its component publishes (owned by the component), typed.
struct OutputPin {
  int id = 0;
  std::string name;
  int type = 0;
  Resource* record = nullptr;
  // bit 0: the editor shows the record's texture as a preview; bit 1: that preview is square
  int flags = 0;
};

// The record of every entity pin: consumers reach the component through it.
struct ECResource : Resource {
  explicit ECResource(EngineComponent* c)
      : Resource(ResourceType_EngineComponent, "<ECResource>"), component(c) {}
  EngineComponent* component;
};

// ---- EngineComponent -------------------------------------------------------------------------

// Load state of a component (resolution, engine/graph/graph.h).
enum ComponentLoadState : int {
  ComponentLoadState_New = 0,
  ComponentLoadState_Resolving = 2,
  ComponentLoadState_Resolved = 4,
};

// Copying a component would share its pins and records; forbid it.
struct NonAssignable {
  NonAssignable() = default;
  NonAssignable(const NonAssignable&) = delete;
  NonAssignable& operator=(const NonAssignable&) = delete;
};

// Base class of every graph node. Classes create their pins in a fixed order in their
// constructor; the graph file matches stored outputs to pins by position.
//
// Ownership: the base owns every pin (declared, exposed, child, entity) and the entity pin's
// ECResource; a derived class releases its own records, variables and GPU objects in its own
// destructor. Components are deleted through EngineComponent pointers.
class EngineComponent : NonAssignable {
 public:
  EngineComponent(int typeIndex, const std::string& name);
  virtual ~EngineComponent();

  // 0: the branch holding the component's variables; its owner is this component.
  virtual CvarTreeNode* GetCvarTree() = 0;
  // 1: the variables of position, rotation and scale; true when the component has a transform.
  virtual bool GetTransformVariables(Cvar*& position, Cvar*& rotation, Cvar*& scale);
  // 2, 3: a link was added to or removed from that input in the node editor.
  virtual void InputConnected(int inputPinId) = 0;
  virtual void InputDisconnected(int inputPinId) = 0;
  // 4: the registry type name at the component's type index.
  virtual std::string GetTypeName();
  // 5: the first pin of all inputs with exactly that name, or null.
  virtual InputPin* FindInputPin(const std::string& name);
  // 6: links the named input to an output id (once); false and a warning for an unknown name.
  virtual bool ConnectInput(const std::string& pinName, int outputPinId);
  // 7: rebuild what depends on the wiring or on link order.
  virtual void RebuildDependencies() {}
  // 8: the variables are final after loading.
  virtual void VariablesLoaded() {}
  // 9: the per-frame work, with the frame's context (null outside a frame); what it registers
  // is called back with a context of its own (engine/graph/frame_context.h).
  virtual void Process(RenderRegistry* registry, const FrameContext* frame) {}
  // 10: add the component's pass instances for the frame.
  virtual void CollectRenderPasses(RenderRegistry* registry, std::vector<PassInstance>& passes) {}
  // 11: one of the component's variables changed.
  virtual void VariableChanged(Cvar* variable) {}
  // 12: the resource a resource variable names was replaced. No caller uses the answer.
  virtual bool VariableResourceReplaced(Cvar* variable, Resource* oldResource, Resource* newResource) { return false; }
  // 13: the variable's exposed flag was switched: add or remove its bound input.
  virtual void ExposeVariable(Cvar* variable);
  // 14: the record behind a linked output changed.
  virtual void InputChanged(int inputPinId) {}
  // 15: the node was selected or deselected in the editor.
  virtual void SetSelected(bool selected) {}
  // 16: the name was changed; classes rename their named records and GPU objects.
  virtual void NameChanged() {}
  // 17: false makes the component a root of per-frame processing.
  virtual bool IsProcessedOnDemand() { return true; }
  // 18: whether nothing needs the component (a root of processing answers false).
  virtual bool QueryUnused() { return true; }
  // 19: the object ids a geometry source produces.
  virtual std::vector<int> GetObjectIds() { return {}; }
  // 20: whether what the component publishes on its outputs in this frame follows from nothing but
  // its variables, the matrices of its registrations and what is linked into its inputs, so that
  // it is the same again while none of these changes: no time, audio, particles, random values
  // drawn anew, read-backs of GPU work or other source unseen here, and no work of an earlier
  // change still pending. Work downstream kept while nothing upstream changed asks it; a class
  // answers yes only where it knows this to hold.
  virtual bool PublishesFromVariables() { return false; }
  // 21: whether what the component publishes changes from frame to frame with nothing but what
  // PublishesFromVariables names and the show's time moving on: in a frame whose time is that of
  // the frame before (a still frame, a paused show) it publishes the same again, though its
  // state may have been made by many steps of time (particles). A class that publishes from its
  // variables answers yes; others only where they know this to hold.
  virtual bool HoldsWhileTimeStands() { return PublishesFromVariables(); }

  // New input with a fresh id, appended to the declared inputs.
  InputPin* AddInputPin(const std::string& name, const std::vector<int>& acceptedTypes, bool multi);
  // New output with a fresh id and no record, appended to the declared outputs.
  OutputPin* AddOutputPin(const std::string& name, int type);
  // New exposed input bound to the variable (or "<dummy>" accepting values when null).
  InputPin* AddCvarInputPin(Cvar* variable);
  // The "child" input (type 21, multi) when the component has a transform, else null.
  InputPin* AddChildInputPin();
  // The "entity" output carrying an ECResource when the component has a transform, else null.
  OutputPin* AddEntityOutputPin();
  // Rebuilds allInputs and allOutputs from the declared, exposed and child/entity pins.
  void UpdatePinLists();
  // Orders every input's links by the canvas y of the linked components; true when any
  // order changed. Unresolved links come after resolved ones; ties keep their order by id.
  bool SortInputConnections();

  bool HasTag(const std::string& tag) const;
  std::vector<std::string> GetTags() const { return tags; }
  // Replaces the tag list with `newTags`, string by string.
  void SetTags(const std::vector<std::string>& newTags);
  // OR of bit (index % 32) of every tag, the index taken from componentTagIndices.
  uint32_t GetTagMask() const;

  int frameStamp = 0;  // number of the processing pass that last processed the component
  int typeIndex = 0;   // position of the type in the component registry
  int loadState = ComponentLoadState_New;
  int id = 0;
  int parentId = 0;  // the grouping component in the node editor, 0 for none
  bool selected = false;
  bool pinned = false;  // shown pinned in the node configuration window; cleared with `selected`
  uint64_t uuid = 0;  // survives across runs through the graph file
  std::string name;
  std::vector<InputPin*> inputs;
  std::vector<OutputPin*> outputs;
  std::vector<InputPin*> exposedInputs;
  std::vector<OutputPin*> extraOutputs;  // always empty
  std::vector<InputPin*> allInputs;      // inputs, exposed inputs, child pin
  std::vector<OutputPin*> allOutputs;    // outputs, extra outputs, entity pin
  std::vector<std::string> tags;
  InputPin* childPin = nullptr;
  OutputPin* entityPin = nullptr;
  float editorX = 0.0f;
  float editorY = 0.0f;
  bool collapsed = false;
  // True while processing walks upstream from this component in the current pass; a link
  // that reaches a component in this state closes a cycle and is skipped.
  bool processing = false;

  // Kept by the pin index (graph-wide helpers below); no other code reads or writes it.
  struct IndexState {
    const std::vector<EngineComponent*>* list = nullptr;  // the list it was last seen in
    size_t position = 0;                                  // and where it stood there
    std::vector<int> pins;                                // ids it holds in the pin index
  } indexState;
};

// ---- graph-wide helpers ----------------------------------------------------------------------
// Lookups by pin id go through an index, so a link walk costs the same whatever the size of the
// graph. It has two parts:
//   - every pin of every live component by id, kept by the component itself as pins come and
//     go (UpdatePinLists, the removal of an exposed input, replacing the child or entity pin,
//     the destructor). Pins are added and removed only through those; allInputs and allOutputs
//     are rebuilt by UpdatePinLists alone.
//   - for each component list, where each of its components stands. component_list_append and
//     component_list_remove keep it; any other edit of a list is noticed at the next lookup
//     when it changed the list's size or storage or a component was destroyed since, and
//     otherwise at the next component_index_refresh, which the processing pass runs first.
// The answers are those of a walk through currentComponents in order: a pin counts only while
// its component is in the current list. A component is in at most one list at a time.

// The first component of currentComponents with an input or output pin of that id, or null.
EngineComponent* find_component_by_pin_id(int id);
// The output pin of that id among the components of currentComponents, or null.
OutputPin* find_output_pin_by_id(int id);
// Appends the component to currentComponents and to the index.
void component_list_append(EngineComponent* component);
// Removes the component's first place in currentComponents and takes it out of the index; the
// caller deletes it. False when the list does not hold it.
bool component_list_remove(EngineComponent* component);
// Brings the index of currentComponents up to date after edits the index cannot see (an element
// replaced in place, or one removed and another appended between two lookups). Costs one
// comparison of the list with the index's copy when nothing changed.
void component_index_refresh();
// Tag numbering (componentTagIndices and its rebuild): engine/graph/tags.h.

// Called from ~EngineComponent, after the derived class's parts are gone: layers above drop
// what they keep by the component's address (only the address may be used).
using ComponentDeletedListener = void (*)(EngineComponent* component);
void componentAddDeletedListener(ComponentDeletedListener listener);
