// Graph queries over the current project, and component status reports.
#include "engine/graph/graph_walks.h"

#include <algorithm>

#include <tsl/robin_set.h>

#include "engine/graph/component.h"
#include "engine/graph/project.h"

namespace {
const std::vector<EngineComponent*> kNoComponents;
// Stands in for the component list while no project is current, so every query below walks an
// empty list and returns nothing instead of reading through a null pointer.
const std::vector<EngineComponent*>& components() { return currentComponents ? *currentComponents : kNoComponents; }

// Links are stored on the input side as output-pin ids, so a link exists when the id appears
// anywhere in the input's list.
bool linksTo(const InputPin* pin, int outputPinId) {
  return std::find(pin->links.begin(), pin->links.end(), outputPinId) != pin->links.end();
}

// Downstream walk; `walking` holds the components whose outputs are being walked now, so a
// link that leads back into them closes a cycle and is not followed.
void walkDownstream(const std::vector<int>& types, int outputPinId, std::vector<EngineComponent*>& result,
                    tsl::robin_set<EngineComponent*>& walking) {
  const std::vector<EngineComponent*>& list = components();
  for (size_t i = 0; i < list.size(); ++i) {
    EngineComponent* component = list[i];
    for (const InputPin* pin : component->allInputs) {
      for (int link : pin->links) {
        if (link != outputPinId) continue;
        const bool wanted = std::find(types.begin(), types.end(), component->typeIndex) != types.end();
        // With an empty type list `wanted` is always false, so the walk recurses through every
        // reachable component but appends none; a matching component is appended once per matching
        // link, so it can appear more than once.
        if (!types.empty() && wanted) {
          result.push_back(component);
          continue;
        }
        // insert() reports false when the component is already on the current chain, which is how
        // a cycle is cut.
        if (!walking.insert(component).second) continue;
        for (const OutputPin* out : component->allOutputs) walkDownstream(types, out->id, result, walking);
        // Erased on the way back, so only the current chain is blocked and a component can still
        // be reached again along another branch.
        walking.erase(component);
      }
    }
  }
}

// A function-local static is built on first use, so registering a listener from another file's
// static initialiser finds the vector ready.
std::vector<ComponentStatusListener*>& statusListeners() {
  static std::vector<ComponentStatusListener*> listeners;
  return listeners;
}
}  // namespace

std::vector<EngineComponent*> find_engine_components_of_type(int typeIndex) {
  std::vector<EngineComponent*> found;
  for (EngineComponent* component : components())
    if (component->typeIndex == typeIndex) found.push_back(component);
  return found;
}

EngineComponent* find_parent_engine_component(EngineComponent* component) {
  if (!component || !component->entityPin) return nullptr;
  const int entity = component->entityPin->id;
  for (EngineComponent* candidate : components())
    if (candidate->childPin && linksTo(candidate->childPin, entity)) return candidate;
  return nullptr;
}

std::vector<EngineComponent*> graphFindConsumers(int typeIndex, int outputPinId) {
  std::vector<EngineComponent*> found;
  for (EngineComponent* component : components()) {
    if (typeIndex != kAnyComponentType && component->typeIndex != typeIndex) continue;
    for (const InputPin* pin : component->allInputs) {
      if (linksTo(pin, outputPinId)) {
        found.push_back(component);
        // Leaving the pin loop at the first linked input keeps each component in the result once.
        break;
      }
    }
  }
  return found;
}

bool graphCollectDownstreamOfTypes(const std::vector<int>& typeIndices, int outputPinId,
                                   std::vector<EngineComponent*>& result) {
  tsl::robin_set<EngineComponent*> walking;
  walkDownstream(typeIndices, outputPinId, result, walking);
  // `result` is appended to, not cleared, so this is also true when the caller passed it in
  // non-empty.
  return !result.empty();
}

bool graphOutputFeedsInstanceModifierInput(int outputPinId) {
  // Every input of a consumer is checked, not only the one linked to this output.
  for (EngineComponent* consumer : graphFindConsumers(kAnyComponentType, outputPinId))
    for (const InputPin* pin : consumer->allInputs)
      if (std::find(pin->acceptedTypes.begin(), pin->acceptedTypes.end(), int(ResourceType_InstanceModifier)) !=
          pin->acceptedTypes.end())
        return true;
  return false;
}

void graphNotifyInputChanged(int outputPinId) {
  const std::vector<EngineComponent*>& list = components();
  for (size_t i = 0; i < list.size(); ++i) {
    EngineComponent* component = list[i];
    // A copy: the notified component may rebuild its pins.
    const std::vector<InputPin*> inputs = component->allInputs;
    for (const InputPin* pin : inputs)
      if (linksTo(pin, outputPinId)) component->InputChanged(pin->id);
  }
}

EngineComponent* graphFindPublisher(const void* record) {
  if (!record) return nullptr;
  // Records are matched by address; the null check above keeps pins without a record from
  // matching.
  for (EngineComponent* component : components())
    for (const OutputPin* pin : component->allOutputs)
      if (pin->record == record) return component;
  return nullptr;
}

void componentStatusAddListener(ComponentStatusListener* listener) {
  // Duplicates are not filtered, so a listener added twice is told twice until removed.
  if (listener) statusListeners().push_back(listener);
}

void componentStatusRemoveListener(ComponentStatusListener* listener) {
  auto& listeners = statusListeners();
  // Erase-remove drops every copy of the listener; an unregistered one is a no-op.
  listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void componentReportStatus(EngineComponent* component, int code, const std::string& message) {
  if (!component) return;
  // A copy, so a listener may unregister itself while it is told.
  const std::vector<ComponentStatusListener*> listeners = statusListeners();
  for (ComponentStatusListener* listener : listeners) listener->OnComponentStatus(component->uuid, code, message);
}

std::vector<Resource*> pinLinkedRecords(const InputPin* pin) {
  std::vector<Resource*> records;
  if (!pin) return records;
  for (int link : pin->links) {
    const OutputPin* output = find_output_pin_by_id(link);
    // Pushing null for an unknown pin keeps the result aligned index by index with the links.
    records.push_back(output ? output->record : nullptr);
  }
  return records;
}
