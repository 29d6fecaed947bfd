#include "engine/graph/component.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "engine/core/log.h"
#include "engine/graph/cvar.h"
#include "engine/graph/ids.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/graph/tags.h"

namespace {
int idCounter = 1;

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
  delete childPin;
  childPin = pin;
  UpdatePinLists();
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
  if (entityPin) delete entityPin->record;
  delete entityPin;
  entityPin = pin;
  UpdatePinLists();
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
  if (!currentComponents) return nullptr;
  for (EngineComponent* component : *currentComponents) {
    for (InputPin* pin : component->allInputs)
      if (pin->id == pinId) return component;
    for (OutputPin* pin : component->allOutputs)
      if (pin->id == pinId) return component;
  }
  return nullptr;
}

OutputPin* find_output_pin_by_id(int pinId) {
  if (!currentComponents) return nullptr;
  for (EngineComponent* component : *currentComponents)
    for (OutputPin* pin : component->allOutputs)
      if (pin->id == pinId) return pin;
  return nullptr;
}

tsl::robin_map<std::string, int> componentTagIndices;

tsl::robin_map<std::string, int> gather_engine_component_tags() {
  std::set<std::string> distinct;
  if (currentComponents)
    for (EngineComponent* component : *currentComponents) distinct.insert(component->tags.begin(), component->tags.end());
  if (distinct.size() > 32) LOG_WARN("More than 32 tags present. All tagging functionality might be malfunctioning");
  tsl::robin_map<std::string, int> indices;
  int next = 0;
  for (const std::string& tag : distinct) indices[tag] = next++;
  return indices;
}

void update_engine_component_tag_indices() {
  componentTagIndices = gather_engine_component_tags();
  if (componentTagIndices.empty()) componentTagIndices.clear();
}
