// Components: the pin index, EngineComponent (pins, inputs, tags) and the graph-wide helpers.
//
// Sections: the pin index; EngineComponent; graph-wide helpers (pin lookups, the component
// list, tags).

#include "engine/graph/component.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include "engine/core/log.h"
#include "engine/graph/cvar.h"
#include "engine/graph/ids.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/graph/tags.h"

namespace {
int idCounter = 1;

// ---- the pin index ---------------------------------------------------------------------------

// A pin's component and, copied from the component's index state so that a lookup need not
// read the component, the list it stands in and its place there.
struct PinEntry {
  EngineComponent* component;
  OutputPin* output;  // null for an input
  const std::vector<EngineComponent*>* list;
  size_t position;
};
// Every pin of every live component, by id.
tsl::robin_map<int, PinEntry> pinIndex;

// Records where the component stands, in the component and in the entries of its pins.
void place(EngineComponent* component, const std::vector<EngineComponent*>* list, size_t position) {
  component->indexState.list = list;
  component->indexState.position = position;
  for (int pinId : component->indexState.pins) {
    auto it = pinIndex.find(pinId);
    if (it != pinIndex.end() && it->second.component == component) {
      it.value().list = list;
      it.value().position = position;
    }
  }
}

// Components destroyed while some list's index held them: an index built before may name a
// component that is gone, or its list may have been replaced by a new one at the same address.
uint64_t indexedDestroyed = 0;

// Where the components of one list stand. Current while the list has the storage and size it
// had when indexed and no indexed component was destroyed since.
struct ListIndex {
  const std::vector<EngineComponent*>* list = nullptr;
  bool built = false;
  EngineComponent* const* data = nullptr;
  size_t size = 0;
  uint64_t destroyed = 0;
  std::vector<EngineComponent*> copy;  // the list as indexed, for component_index_refresh

  bool current() const {
    return built && list->data() == data && list->size() == size && destroyed == indexedDestroyed;
  }
  void seal() {
    built = true;
    data = list->data();
    size = list->size();
    destroyed = indexedDestroyed;
  }
  // Renumbers from `first` on; a component held twice keeps its last place.
  void number(size_t first) {
    for (size_t i = first; i < copy.size(); ++i) {
      if (copy[i]) place(copy[i], list, i);
    }
  }
  void rebuild() {
    copy = *list;
    number(0);
    seal();
  }
};
// Node-based, so the entry the last lookup used stays where it is.
std::unordered_map<const std::vector<EngineComponent*>*, ListIndex> listIndices;
ListIndex* lastListIndex = nullptr;

ListIndex& listIndexOf(const std::vector<EngineComponent*>* list) {
  if (lastListIndex && lastListIndex->list == list) return *lastListIndex;
  ListIndex& index = listIndices[list];
  index.list = list;
  lastListIndex = &index;
  return index;
}

bool standsIn(const PinEntry& entry, const std::vector<EngineComponent*>& list) {
  return entry.list == &list && entry.position < list.size() && list[entry.position] == entry.component;
}

// The entry of a pin whose component is in the current list, or null. A component found at the
// place the index gave it is in the list whatever happened since; only a miss needs the index
// to be current before it is believed.
const PinEntry* findPin(int pinId) {
  if (!currentComponents) return nullptr;
  auto it = pinIndex.find(pinId);
  if (it == pinIndex.end()) return nullptr;
  const std::vector<EngineComponent*>& list = *currentComponents;
  if (standsIn(it->second, list)) return &it->second;
  ListIndex& index = listIndexOf(currentComponents);
  if (index.current()) return nullptr;
  index.rebuild();
  return standsIn(it->second, list) ? &it->second : nullptr;
}

void unindexPins(EngineComponent* component) {
  for (int pinId : component->indexState.pins) {
    auto it = pinIndex.find(pinId);
    if (it != pinIndex.end() && it->second.component == component) pinIndex.erase(it);
  }
  component->indexState.pins.clear();
}

void indexPins(EngineComponent* component) {
  unindexPins(component);
  EngineComponent::IndexState& state = component->indexState;
  for (InputPin* pin : component->allInputs) {
    pinIndex[pin->id] = {component, nullptr, state.list, state.position};
    state.pins.push_back(pin->id);
  }
  for (OutputPin* pin : component->allOutputs) {
    pinIndex[pin->id] = {component, pin, state.list, state.position};
    state.pins.push_back(pin->id);
  }
}

// A bound input accepts the record type the variable refers to, or values.
int boundInputType(const Cvar* variable) {
  if (variable && variable->type == CvarTypeResource) return variable->resource_type;
  return ResourceType_Value;
}
}  // namespace

int engine_component_next_id() { return idCounter++; }
int engine_component_peek_id() { return idCounter; }

// ---- EngineComponent -------------------------------------------------------------------------

EngineComponent::EngineComponent(int type, const std::string& componentName)
    : typeIndex(type), id(engine_component_next_id()), uuid(uuidNext()), name(componentName) {}

namespace {
std::vector<ComponentDeletedListener>& deletedListeners() {
  static std::vector<ComponentDeletedListener> listeners;
  return listeners;
}
}  // namespace

void componentAddDeletedListener(ComponentDeletedListener listener) {
  for (ComponentDeletedListener known : deletedListeners())
    if (known == listener) return;
  deletedListeners().push_back(listener);
}

EngineComponent::~EngineComponent() {
  for (ComponentDeletedListener listener : deletedListeners()) listener(this);
  unindexPins(this);
  if (indexState.list) ++indexedDestroyed;
  for (InputPin* pin : inputs) delete pin;
  for (InputPin* pin : exposedInputs) delete pin;
  for (OutputPin* pin : outputs) delete pin;
  for (OutputPin* pin : extraOutputs) delete pin;
  delete childPin;
  if (entityPin) delete entityPin->record;
  delete entityPin;
}

bool EngineComponent::GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) { return false; }

std::string EngineComponent::GetTypeName() {
  const ComponentTypeInfo* info = component_registry_at(typeIndex);
  return info ? info->typeName : std::string();
}

InputPin* EngineComponent::FindInputPin(const std::string& pinName) {
  for (InputPin* pin : allInputs)
    if (pin->name == pinName) return pin;
  return nullptr;
}

bool EngineComponent::ConnectInput(const std::string& pinName, int outputPinId) {
  InputPin* pin = FindInputPin(pinName);
  if (!pin) {
    LOG_WARN("No pin %s found in component %s", pinName.c_str(), name.c_str());
    return false;
  }
  if (std::find(pin->links.begin(), pin->links.end(), outputPinId) != pin->links.end()) return true;
  pin->links.push_back(outputPinId);
  SortInputConnections();
  return true;
}

void EngineComponent::ExposeVariable(Cvar* variable) {
  if (variable->graph_exposed) {
    if (variable->uuid == 0) variable->uuid = uuidNext();
    AddCvarInputPin(variable);
    return;
  }
  auto bound = std::find_if(allInputs.begin(), allInputs.end(),
                            [variable](InputPin* pin) { return pin->boundVariable == variable; });
  if (bound == allInputs.end()) return;
  InputPin* pin = *bound;
  auto exposed = std::find(exposedInputs.begin(), exposedInputs.end(), pin);
  if (exposed == exposedInputs.end()) return;  // only exposed inputs can be removed
  exposedInputs.erase(exposed);
  UpdatePinLists();
  delete pin;
}

InputPin* EngineComponent::AddInputPin(const std::string& pinName, const std::vector<int>& acceptedTypes, bool multi) {
  auto* pin = new InputPin;
  pin->id = engine_component_next_id();
  pin->multi = multi;
  pin->name = pinName;
  pin->acceptedTypes = acceptedTypes;
  inputs.push_back(pin);
  UpdatePinLists();
  return pin;
}

OutputPin* EngineComponent::AddOutputPin(const std::string& pinName, int type) {
  auto* pin = new OutputPin;
  pin->id = engine_component_next_id();
  pin->name = pinName;
  pin->type = type;
  outputs.push_back(pin);
  UpdatePinLists();
  return pin;
}

InputPin* EngineComponent::AddCvarInputPin(Cvar* variable) {
  auto* pin = new InputPin;
  pin->name = variable ? variable->name : std::string("<dummy>");
  pin->acceptedTypes = {boundInputType(variable)};
  pin->id = engine_component_next_id();
  pin->boundVariable = variable;
  exposedInputs.push_back(pin);
  UpdatePinLists();
  return pin;
}

InputPin* EngineComponent::AddChildInputPin() {
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  if (!GetTransformVariables(position, rotation, scale)) return nullptr;
  auto* pin = new InputPin;
  pin->id = engine_component_next_id();
  pin->multi = true;
  pin->name = "child";
  pin->acceptedTypes = {ResourceType_EngineComponent};
  InputPin* replaced = childPin;
  childPin = pin;
  UpdatePinLists();
  delete replaced;
  return pin;
}

OutputPin* EngineComponent::AddEntityOutputPin() {
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  if (!GetTransformVariables(position, rotation, scale)) return nullptr;
  auto* pin = new OutputPin;
  pin->id = engine_component_next_id();
  pin->name = "entity";
  pin->type = ResourceType_EngineComponent;
  pin->record = new ECResource(this);
  OutputPin* replaced = entityPin;
  entityPin = pin;
  UpdatePinLists();
  if (replaced) delete replaced->record;
  delete replaced;
  return pin;
}

void EngineComponent::UpdatePinLists() {
  allInputs.clear();
  allInputs.insert(allInputs.end(), inputs.begin(), inputs.end());
  allInputs.insert(allInputs.end(), exposedInputs.begin(), exposedInputs.end());
  if (childPin) allInputs.push_back(childPin);
  allOutputs.clear();
  allOutputs.insert(allOutputs.end(), outputs.begin(), outputs.end());
  allOutputs.insert(allOutputs.end(), extraOutputs.begin(), extraOutputs.end());
  if (entityPin) allOutputs.push_back(entityPin);
  indexPins(this);
}

bool EngineComponent::SortInputConnections() {
  // A total order, so that a dangling link (no owner) cannot upset the sort: resolved links
  // by the canvas y of their owner, top first, then unresolved ones; equal keys by id.
  struct Key {
    bool unresolved;
    bool nanY;
    float y;
    int id;
    bool operator<(const Key& o) const {
      return std::tie(unresolved, nanY, y, id) < std::tie(o.unresolved, o.nanY, o.y, o.id);
    }
  };
  bool changed = false;
  std::vector<std::pair<Key, int>> keyed;
  for (InputPin* pin : allInputs) {
    if (pin->links.empty()) continue;
    keyed.clear();
    for (int link : pin->links) {
      EngineComponent* owner = find_component_by_pin_id(link);
      Key key{owner == nullptr, false, 0.0f, link};
      if (owner) {
        key.nanY = std::isnan(owner->editorY);
        key.y = key.nanY ? 0.0f : owner->editorY;
      }
      keyed.emplace_back(key, link);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) {
      if (pin->links[i] != keyed[i].second) {
        changed = true;
        pin->links[i] = keyed[i].second;
      }
    }
  }
  return changed;
}

bool EngineComponent::HasTag(const std::string& tag) const {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

void EngineComponent::SetTags(const std::vector<std::string>& newTags) {
  tags.resize(newTags.size());
  for (size_t i = 0; i < newTags.size(); ++i) tags[i] = newTags[i];
}

uint32_t EngineComponent::GetTagMask() const {
  uint32_t mask = 0;
  for (const std::string& tag : tags) {
    auto it = componentTagIndices.find(tag);
    const int index = it == componentTagIndices.end() ? 0 : it->second;
    mask |= 1u << (static_cast<unsigned>(index) % 32u);
  }
  return mask;
}

// ---- graph-wide helpers ----------------------------------------------------------------------

EngineComponent* find_component_by_pin_id(int pinId) {
  const PinEntry* entry = findPin(pinId);
  return entry ? entry->component : nullptr;
}

OutputPin* find_output_pin_by_id(int pinId) {
  const PinEntry* entry = findPin(pinId);
  return entry ? entry->output : nullptr;
}

void component_list_append(EngineComponent* component) {
  if (!currentComponents || !component) return;
  ListIndex& index = listIndexOf(currentComponents);
  if (!index.current()) index.rebuild();
  currentComponents->push_back(component);
  place(component, currentComponents, index.copy.size());
  index.copy.push_back(component);
  index.seal();
}

bool component_list_remove(EngineComponent* component) {
  if (!currentComponents || !component) return false;
  std::vector<EngineComponent*>& list = *currentComponents;
  auto found = std::find(list.begin(), list.end(), component);
  if (found == list.end()) return false;
  ListIndex& index = listIndexOf(currentComponents);
  if (!index.current()) index.rebuild();
  const size_t position = size_t(found - list.begin());
  list.erase(found);
  index.copy.erase(index.copy.begin() + std::ptrdiff_t(position));
  place(component, nullptr, 0);
  if (std::find(list.begin(), list.end(), component) != list.end()) index.number(0);  // held twice
  else index.number(position);
  index.seal();
  return true;
}

void component_index_refresh() {
  if (!currentComponents) return;
  ListIndex& index = listIndexOf(currentComponents);
  if (!index.current() || index.copy != *currentComponents) index.rebuild();
}

tsl::robin_map<std::string, int> componentTagIndices;

tsl::robin_map<std::string, int> gather_engine_component_tags() {
  // Distinct tags found through a hash set (most components repeat a few tags), then numbered
  // in sorted order, the order of a std::set of the same strings.
  static tsl::robin_set<std::string_view> seen;
  seen.clear();
  std::vector<std::string_view> distinct;
  if (currentComponents)
    for (EngineComponent* component : *currentComponents)
      for (const std::string& tag : component->tags)
        if (seen.insert(tag).second) distinct.push_back(tag);
  if (distinct.size() > 32) LOG_WARN("More than 32 tags present. All tagging functionality might be malfunctioning");
  std::sort(distinct.begin(), distinct.end());
  tsl::robin_map<std::string, int> indices;
  int next = 0;
  for (std::string_view tag : distinct) indices.emplace(std::string(tag), next++);
  return indices;
}

void update_engine_component_tag_indices() {
  componentTagIndices = gather_engine_component_tags();
  if (componentTagIndices.empty()) componentTagIndices.clear();
}
