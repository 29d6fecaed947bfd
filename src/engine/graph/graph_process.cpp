// Graph resolution (once per load), per-frame processing and GraphManager.
//
// Sections: bound inputs and notifications; resolution; processing; GraphManager.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_file.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/tags.h"
#include "engine/graph/value_resource.h"

GraphManager graphManager;

namespace {

// Warnings that would repeat every pass are given once per key for the whole run.
bool firstTime(std::set<std::pair<int, int>>& seen, int a, int b) { return seen.insert({a, b}).second; }
std::set<std::pair<int, int>> warnedResolveCycles;
std::set<std::pair<int, int>> warnedProcessCycles;
std::set<std::pair<int, int>> warnedWrongTypes;

// The component whose VariableChanged hears about a change to a variable of its branch.
EngineComponent* notifyTarget(EngineComponent* component) {
  CvarTreeNode* branch = component->GetCvarTree();
  if (!branch) return nullptr;
  return branch->owner ? branch->owner : CvarTreeFindOwner(branch->parent);
}

void notifyChanged(EngineComponent* component, Cvar* variable) {
  if (EngineComponent* target = notifyTarget(component)) target->VariableChanged(variable);
}

bool accepts(const InputPin* pin, int type) {
  return std::find(pin->acceptedTypes.begin(), pin->acceptedTypes.end(), type) != pin->acceptedTypes.end();
}

// The record a value input may read: type 8 and really a value record.
const ValueResource* asValueRecord(const Resource* record) {
  if (record->type != ResourceType_Value) return nullptr;
  return dynamic_cast<const ValueResource*>(record);
}

void warnWrongType(EngineComponent* component, InputPin* pin, const Resource* record) {
  if (!firstTime(warnedWrongTypes, pin->id, pin->links.front())) return;
  LOG_WARN("Input <%s> of component %d : <%s> is linked to record <%s> of type %d, which it does not accept; not copied",
           pin->name.c_str(), component->id, component->name.c_str(), record->name.c_str(), record->type);
}

// Copies the record on the first link of every bound input into its variable.
void copyBoundInputs(EngineComponent* component) {
  for (InputPin* pin : component->allInputs) {
    if (!pin->boundVariable || pin->links.empty()) continue;
    OutputPin* output = find_output_pin_by_id(pin->links.front());
    if (!output || !output->record) continue;
    Resource* record = output->record;
    Cvar* variable = pin->boundVariable;

    if (accepts(pin, ResourceType_Value)) {
      const ValueResource* value = asValueRecord(record);
      if (!value) {
        warnWrongType(component, pin, record);
        continue;
      }
      const size_t count = value->value.size();
      if (count >= 1 && count <= 3) {
        for (size_t i = 0; i < count; ++i)
          if (value->mask & (1 << i)) variable->value[i] = value->value[i];
      }
      notifyChanged(component, variable);
      continue;
    }

    if (!accepts(pin, record->type)) {
      warnWrongType(component, pin, record);
      continue;
    }
    if (record->name == variable->text) continue;
    Resource* old = get_by_name(variable->text);
    variable->text = record->name;
    component->VariableResourceReplaced(variable, old, record);
    notifyChanged(component, variable);
  }
}
}  // namespace

// ---- resolution ------------------------------------------------------------------------------

namespace {
// A component whose inputs are being walked: the next link to look at is links[link] of
// allInputs[pin]. Walks keep these on a list of their own instead of recursing once per link,
// so a chain of any length fits (a call frame per link overflows the stack long before).
struct WalkFrame {
  EngineComponent* component;
  size_t pin = 0;
  size_t link = 0;
};

// The next link of the frame's inputs, in pin order and then link order; false when none is left.
bool nextLink(WalkFrame& frame, InputPin*& pin, int& link) {
  const std::vector<InputPin*>& inputs = frame.component->allInputs;
  while (frame.pin < inputs.size()) {
    InputPin* candidate = inputs[frame.pin];
    if (frame.link < candidate->links.size()) {
      pin = candidate;
      link = candidate->links[frame.link++];
      return true;
    }
    ++frame.pin;
    frame.link = 0;
  }
  return false;
}

void beginResolving(EngineComponent* component) {
  if (component->loadState < ComponentLoadState_Resolving) component->loadState = ComponentLoadState_Resolving;
  LOG_INFO("Resolving dependencies for %d : <%s>", component->id, component->name.c_str());
}

// The component's own part, once every component its inputs link to is resolved.
void finishResolving(EngineComponent* component, const PendingVariables& pending, CvarLoadReport* report) {
  LOG_INFO("Resolving dependencies for %d : <%s> done. Loading configuration", component->id, component->name.c_str());

  if (component->loadState == ComponentLoadState_Resolved) return;
  component->RebuildDependencies();
  if (component->loadState == ComponentLoadState_Resolved) return;

  auto stored = pending.find(component);
  if (stored != pending.end()) {
    if (CvarTreeNode* tree = component->GetCvarTree()) {
      if (report) report->node = component->name;
      CvarTreeLoadFromString(stored->second, 2, tree, report, "variables of component " + component->name);
    }
  }
  component->VariablesLoaded();
  component->loadState = ComponentLoadState_Resolved;
}
}  // namespace

void resolve_for_component(EngineComponent* component, const PendingVariables& pending, CvarLoadReport* report) {
  if (component->loadState == ComponentLoadState_Resolving) return;
  beginResolving(component);
  std::vector<WalkFrame> stack{{component}};
  while (!stack.empty()) {
    WalkFrame& frame = stack.back();
    EngineComponent* owner = nullptr;
    InputPin* pin = nullptr;
    int link = 0;
    while (!owner && nextLink(frame, pin, link)) {
      EngineComponent* linked = find_component_by_pin_id(link);
      LOG_INFO("  Input <%s> required. ID:%d", pin->name.c_str(), link);
      if (!linked) {
        LOG_WARN("    Missing dependency component");
        continue;
      }
      if (linked->loadState == ComponentLoadState_Resolving) {
        if (firstTime(warnedResolveCycles, pin->id, link))
          LOG_WARN("Cycle in graph: input <%s> of component %d : <%s> links back to component %d : <%s>; link skipped",
                   pin->name.c_str(), frame.component->id, frame.component->name.c_str(), linked->id,
                   linked->name.c_str());
        continue;
      }
      if (linked->loadState < ComponentLoadState_Resolving) owner = linked;
    }
    if (owner) {  // resolved first, then the walk goes on with the next link of this frame
      beginResolving(owner);
      stack.push_back({owner});
      continue;
    }
    EngineComponent* done = frame.component;
    stack.pop_back();
    finishResolving(done, pending, report);
  }
}

void bind_exposed_cvar_pins(EngineComponent* component, const PendingBoundInputs& pending) {
  CvarTreeNode* tree = component->GetCvarTree();
  for (InputPin* pin : component->allInputs) {
    auto stored = pending.find(pin);
    if (stored == pending.end()) continue;
    Cvar* variable = tree ? CvarTreeFindByUuid(stored->second, tree) : nullptr;
    if (!variable) continue;
    variable->graph_exposed = true;
    pin->boundVariable = variable;
    pin->name = variable->name;
    pin->acceptedTypes = {variable->type == CvarTypeResource ? variable->resource_type : int(ResourceType_Value)};
  }
}

// ---- processing ------------------------------------------------------------------------------

void process_engine_component(RenderRegistry* registry, EngineComponent* component, const FrameContext* context,
                              int pass) {
  if (component->frameStamp == pass) return;
  // Upstream first: a frame's component is processed once all its links are walked. A component
  // is marked while it is on the list, so a link back into the chain is recognised.
  component->processing = true;
  std::vector<WalkFrame> stack{{component}};
  while (!stack.empty()) {
    WalkFrame& frame = stack.back();
    EngineComponent* owner = nullptr;
    InputPin* pin = nullptr;
    int link = 0;
    while (!owner && nextLink(frame, pin, link)) {
      EngineComponent* linked = find_component_by_pin_id(link);
      if (!linked || linked->frameStamp == pass) continue;
      if (linked->processing) {
        if (firstTime(warnedProcessCycles, pin->id, link))
          LOG_WARN("Cycle in graph: input <%s> of component %d : <%s> links back to component %d : <%s>; link skipped",
                   pin->name.c_str(), frame.component->id, frame.component->name.c_str(), linked->id,
                   linked->name.c_str());
        continue;
      }
      owner = linked;
    }
    if (owner) {
      owner->processing = true;
      stack.push_back({owner});
      continue;
    }
    EngineComponent* done = frame.component;
    copyBoundInputs(done);
    done->Process(registry, context);
    done->frameStamp = pass;
    done->processing = false;
    stack.pop_back();
  }
}

void process_engine_components(RenderRegistry* registry, const FrameContext* context, int pass) {
  update_engine_component_tag_indices();
  if (!currentComponents) return;
  component_index_refresh();
  // Process may not add or remove components, but index access keeps a growing list safe.
  for (size_t i = 0; i < currentComponents->size(); ++i) {
    EngineComponent* component = (*currentComponents)[i];
    if (!component->IsProcessedOnDemand()) process_engine_component(registry, component, context, pass);
  }
}

// ---- GraphManager ----------------------------------------------------------------------------

void GraphManager::OnResourceModified(Resource* resource) {
  if (!currentComponents || !resource) return;
  for (size_t i = 0; i < currentComponents->size(); ++i) {
    EngineComponent* component = (*currentComponents)[i];
    CvarTreeNode* tree = component->GetCvarTree();
    if (!tree) continue;
    for (Cvar* variable : CvarTreeCollectCvars(tree, CvarTypeResource))
      if (variable->text == resource->name) component->VariableChanged(variable);
  }
}

void GraphManager::OnResourceReplaced(Resource* oldResource, Resource* newResource) {
  if (!currentComponents || !oldResource) return;
  for (size_t i = 0; i < currentComponents->size(); ++i) {
    EngineComponent* component = (*currentComponents)[i];
    CvarTreeNode* tree = component->GetCvarTree();
    if (!tree) continue;
    for (Cvar* variable : CvarTreeCollectCvars(tree, CvarTypeResource))
      if (variable->text == oldResource->name) component->VariableResourceReplaced(variable, oldResource, newResource);
  }
}
