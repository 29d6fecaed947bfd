#pragma once
// Questions about the current project's graph that nodes and the frame driver ask, and two
// ways of telling others about a change.
//
// Free functions over currentComponents (engine/graph/project.h) and its pins: a link is stored
// on the input side as the ids of the linked output pins; output-pin ids are unique across the
// project. Component lists come back in component-list order. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

class EngineComponent;
struct InputPin;
struct Resource;

// Type index that graphFindConsumers reads as "any type".
inline constexpr int kAnyComponentType = 102;

// The records the input's links name, one a link in link order (null for a link to no pin or to
// a pin without a record); empty for a null pin.
std::vector<Resource*> pinLinkedRecords(const InputPin* pin);
// The components of that type index.
std::vector<EngineComponent*> find_engine_components_of_type(int typeIndex);
// The scene-graph parent: the first component whose "child" input links the component's
// "entity" output; null without an "entity" pin or when nobody links it.
EngineComponent* find_parent_engine_component(EngineComponent* component);
// The components with any input (declared, bound to a variable, "child") linked to the output,
// each once, restricted to the type unless it is kAnyComponentType.
std::vector<EngineComponent*> graphFindConsumers(int typeIndex, int outputPinId);
// Walks downstream from the output. With types, a component of one of them is appended (once
// per link that reaches it) and the walk stops there; any other component passes the walk on
// from each of its outputs. Without types the walk visits and collects nothing. A link back into
// the chain being walked (a cycle) is not followed. True when `result` holds a component.
bool graphCollectDownstreamOfTypes(const std::vector<int>& typeIndices, int outputPinId,
                                   std::vector<EngineComponent*>& result);
// True when a consumer of the output has an input that accepts instance modifiers (type 20).
bool graphOutputFeedsInstanceModifierInput(int outputPinId);
// EngineComponent::InputChanged on every input linked to the output, once per input, in list
// order. Call after replacing or rebuilding the record published on that output.
void graphNotifyInputChanged(int outputPinId);
// The component that publishes `record` on one of its outputs, or null.
EngineComponent* graphFindPublisher(const void* record);

// ---- component status ------------------------------------------------------------------------

// Status codes.
inline constexpr int kComponentStatusError = 2;

// Receives a component's status (the node editor shows it). Registered by the listener's owner,
// which unregisters it before it goes away.
class ComponentStatusListener {
 public:
  virtual void OnComponentStatus(uint64_t componentUuid, int code, const std::string& message) = 0;

 protected:
  ~ComponentStatusListener() = default;
};
void componentStatusAddListener(ComponentStatusListener* listener);
void componentStatusRemoveListener(ComponentStatusListener* listener);
// Every registered listener, in registration order, with the component's uuid, code and text.
// The player registers none.
void componentReportStatus(EngineComponent* component, int code, const std::string& message);
