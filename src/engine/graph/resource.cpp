/*
 * Keeps resource records by name in a ResourceManager map. resInsert and get_resources_of_type
 * take an explicit manager, whereas lookup, removal and renaming always act on currentResources
 * and quietly do nothing while it is null. Records are only referenced here and never freed.
 */
#include "engine/graph/resource.h"

#include "engine/core/log.h"

bool resInsert(ResourceManager* manager, Resource* record) {
  if (!manager || !record) return false;
  // The map key is a copy of record->name made at insert time. Changing the name field directly
  // later leaves the entry under its old key; only rename_resource moves it.
  return manager->resources.emplace(record->name, record).second;
}

static Resource* find(const std::string& name) {
  // With no current project, every name lookup returns null.
  if (!currentResources) return nullptr;
  auto it = currentResources->resources.find(name);
  return it == currentResources->resources.end() ? nullptr : it->second;
}

Resource* get_by_name(const std::string& name) {
  Resource* record = find(name);
  if (!record) LOG_WARN_AS("get_by_name", "Resource <%s> not found", name.c_str());
  return record;
}

Resource* get_by_name_type(const std::string& name, int32_t type) {
  Resource* record = find(name);
  if (!record) return nullptr;
  if (record->type != type) {
    LOG_WARN_AS("get_by_name_type", "Resource <%s> found but with different type. Found: %d, requested: %d",
                name.c_str(), (int)record->type, (int)type);
    return nullptr;
  }
  return record;
}

std::vector<Resource*> get_resources_of_type(const ResourceManager* manager, int32_t type) {
  std::vector<Resource*> out;
  if (!manager) return out;
  for (const auto& [name, record] : manager->resources)
    if (record && record->type == type) out.push_back(record);
  return out;
}

// Searches by pointer rather than by record->name, so a record whose name field no longer matches
// its key is still found.
void remove_resource(Resource* record) {
  if (!record || !currentResources) return;
  auto& map = currentResources->resources;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->second == record) {
      map.erase(it);
      return;
    }
  }
}

void rename_resource(Resource* record, const std::string& newName) {
  if (!record || !currentResources) return;
  auto& map = currentResources->resources;
  auto it = map.find(record->name);
  if (it == map.end()) return;
  map.erase(it);
  record->name = newName;
  // operator[] overwrites any record already stored under newName.
  map[newName] = record;
}

void resNotifyModified(ResourceManager* manager, Resource* record) {
  if (!manager) return;
  // Index loop: a listener may register another while being told.
  for (size_t i = 0; i < manager->modifiedListeners.size(); ++i) manager->modifiedListeners[i]->OnResourceModified(record);
}

void resNotifyReplaced(ResourceManager* manager, Resource* previous, Resource* replacement) {
  // A null manager means no listener is told.
  if (!manager) return;
  for (size_t i = 0; i < manager->replacedListeners.size(); ++i)
    manager->replacedListeners[i]->OnResourceReplaced(previous, replacement);
}
