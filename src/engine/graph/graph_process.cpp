// Graph resolution (once per load), per-frame processing and GraphManager.
//
// Sections: bound inputs and notifications; resolution; processing; GraphManager.
#include <algorithm>
#include <set>
#include <unordered_map>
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

namespace {
// The records a resource variable may name that hold images the frame makes.
bool isImageRecordType(int type) { return type == ResourceType_Texture || type == ResourceType_ImageBuffer; }

class ImagePublishers;
ImagePublishers& imagePublishers();

// The components of the current list that publish each image record on an output pin, made
// again for each pass (Process adds and removes no component, so it holds for the whole pass) and
// after any component is deleted.
class ImagePublishers {
 public:
  const std::vector<EngineComponent*>* of(const Resource* record, int pass) {
    const size_t size = currentComponents ? currentComponents->size() : 0;
    if (stale_ || pass != pass_ || currentComponents != list_ || size != size_) rebuild(pass);
    auto it = byRecord_.find(record);
    return it == byRecord_.end() ? nullptr : &it->second;
  }
  void forget() { stale_ = true; }

 private:
  void rebuild(int pass) {
    static const bool listening = [] {
      componentAddDeletedListener([](EngineComponent*) { imagePublishers().forget(); });
      return true;
    }();
    (void)listening;
    stale_ = false;
    pass_ = pass;
    list_ = currentComponents;
    size_ = currentComponents ? currentComponents->size() : 0;
    byRecord_.clear();
    for (size_t i = 0; i < size_; ++i) {
      EngineComponent* component = (*currentComponents)[i];
      for (const OutputPin* pin : component->allOutputs)
        if (pin->record && isImageRecordType(pin->record->type)) {
          std::vector<EngineComponent*>& publishers = byRecord_[pin->record];
          if (publishers.empty() || publishers.back() != component) publishers.push_back(component);
        }
    }
  }

  bool stale_ = true;
  int pass_ = 0;
  const std::vector<EngineComponent*>* list_ = nullptr;
  size_t size_ = 0;
  std::unordered_map<const Resource*, std::vector<EngineComponent*>> byRecord_;
};
// Never destroyed: components deleted at exit still tell it.
ImagePublishers& imagePublishers() {
  static ImagePublishers* publishers = new ImagePublishers();
  return *publishers;
}

// The components publishing the image records (textures, image buffers) that the component's
// resource variables name: what it reads by name is made in the frame by them. Each once.
void collectNamedPublishers(EngineComponent* component, int pass, std::vector<EngineComponent*>& out) {
  out.clear();
  CvarTreeNode* tree = component->GetCvarTree();
  if (!tree || !currentResources) return;
  const auto& records = currentResources->resources;
  CvarTreeAnyOf(tree, [&](const Cvar* variable) {
    if (variable->type != CvarTypeResource || !isImageRecordType(variable->resource_type) || variable->text.empty())
      return false;
    auto found = records.find(variable->text);
    if (found == records.end() || !found->second || found->second->type != variable->resource_type) return false;
    if (const std::vector<EngineComponent*>* publishers = imagePublishers().of(found->second, pass))
      for (EngineComponent* publisher : *publishers)
        if (publisher != component && std::find(out.begin(), out.end(), publisher) == out.end())
          out.push_back(publisher);
    return false;
  });
}

// A component being processed: its links are walked first, then the publishers of what it names.
struct ProcessFrame : WalkFrame {
  ProcessFrame(EngineComponent* c, bool named) : WalkFrame{c}, byName(named) {}
  bool byName;                             // reached through a name, not a link
  std::vector<EngineComponent*> declined;  // publishers it names that link back to it
};

// When the link from the top frame to `linked` (on the stack) closes a loop that a name opened,
// the position of the first frame reached through a name in that loop; else npos (a loop of links).
size_t loopOpenedByName(const std::vector<ProcessFrame>& stack, const EngineComponent* linked) {
  size_t k = stack.size();
  while (k > 0 && stack[k - 1].component != linked) --k;
  for (size_t j = k; j < stack.size(); ++j)
    if (stack[j].byName) return j;
  return std::string::npos;
}
}  // namespace

void process_engine_component(RenderRegistry* registry, EngineComponent* component, const FrameContext* context,
                              int pass) {
  if (component->frameStamp == pass) return;
  // Upstream first: a frame's component is processed once all its links are walked, and then the
  // components that publish the images its variables name, so that what it reads by name is made
  // first. A component is marked while it is on the list, so a link back into the chain is
  // recognised. A name that leads back into the chain, or to a publisher whose links lead back
  // into it, is no fault: the image is read as it was last made; the name is passed over without
  // a word, and the publisher comes in its own turn.
  component->processing = true;
  std::vector<ProcessFrame> stack;
  stack.emplace_back(component, false);
  std::vector<EngineComponent*> named;
  while (!stack.empty()) {
    ProcessFrame& frame = stack.back();
    EngineComponent* owner = nullptr;
    InputPin* pin = nullptr;
    int link = 0;
    size_t unwind = std::string::npos;
    while (!owner && nextLink(frame, pin, link)) {
      EngineComponent* linked = find_component_by_pin_id(link);
      if (!linked || linked->frameStamp == pass) continue;
      if (linked->processing) {
        unwind = loopOpenedByName(stack, linked);
        if (unwind != std::string::npos) break;
        if (firstTime(warnedProcessCycles, pin->id, link))
          LOG_WARN("Cycle in graph: input <%s> of component %d : <%s> links back to component %d : <%s>; link skipped",
                   pin->name.c_str(), frame.component->id, frame.component->name.c_str(), linked->id,
                   linked->name.c_str());
        continue;
      }
      owner = linked;
    }
    if (unwind != std::string::npos) {
      // The publisher named links back to its reader: the frames from it up are left unprocessed.
      EngineComponent* publisher = stack[unwind].component;
      for (size_t i = unwind; i < stack.size(); ++i) stack[i].component->processing = false;
      stack.erase(stack.begin() + long(unwind), stack.end());
      stack.back().declined.push_back(publisher);
      continue;
    }
    bool viaName = false;
    if (!owner) {
      // Then what the component reads by name, once every link is walked.
      collectNamedPublishers(frame.component, pass, named);
      for (EngineComponent* publisher : named)
        if (publisher->frameStamp != pass && !publisher->processing &&
            std::find(frame.declined.begin(), frame.declined.end(), publisher) == frame.declined.end()) {
          owner = publisher;
          viaName = true;
          break;
        }
    }
    if (owner) {
      owner->processing = true;
      stack.emplace_back(owner, viaName);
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
