/*
 * Keeps one set of gradient records entered under the same names in several resource managers: the
 * owner (the global project's manager, else the current one), every project's manager and the
 * current one. Adding and renaming first check the name against all of them and only then write
 * the record into each; deleting erases it everywhere before freeing it. Entries are found by
 * record pointer, not by key, so renames and deletes reach a record under whatever name a manager
 * holds it.
 */
#include "engine/scene/shared_gradients.h"

#include <algorithm>
#include <vector>

#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"

namespace {

// The owner first, then every project's manager and the current one, each once.
std::vector<ResourceManager*> sharingManagers() {
  std::vector<ResourceManager*> managers;
  auto add = [&](ResourceManager* manager) {
    // The owner can also be the current manager or a project's, so without this check one manager
    // would be visited twice.
    if (manager && std::find(managers.begin(), managers.end(), manager) == managers.end()) managers.push_back(manager);
  };
  add(sharedGradientOwner());
  for (Project* project : projectList) add(project ? project->resources : nullptr);
  add(currentResources);
  return managers;
}

// Takes every entry holding the record (found by the record, not by its name) out of the map.
void eraseRecord(ResourceManager* manager, const Resource* record) {
  std::erase_if(manager->resources, [&](const auto& entry) { return entry.second == record; });
}

}  // namespace

ResourceManager* sharedGradientOwner() {
  return globalProject && globalProject->resources ? globalProject->resources : currentResources;
}

bool sharedGradientNameFree(const std::string& name) {
  for (ResourceManager* manager : sharingManagers())
    if (manager->resources.count(name)) return false;
  return true;
}

bool sharedGradientAdd(GradientResource* record) {
  if (!record || record->name.empty() || !sharedGradientNameFree(record->name)) return false;
  // The name was checked free in every manager first, so this assignment never replaces another
  // record.
  for (ResourceManager* manager : sharingManagers()) manager->resources[record->name] = record;
  return true;
}

void sharedGradientsShareInto(ResourceManager* manager) {
  ResourceManager* owner = sharedGradientOwner();
  if (!manager || !owner || manager == owner) return;
  for (Resource* record : get_resources_of_type(owner, ResourceType_Gradient)) {
    // emplace keeps an existing entry, so a project's own record of that name wins; finding the
    // same record already there is silent.
    auto [it, inserted] = manager->resources.emplace(record->name, record);
    if (!inserted && it->second != record)
      LOG_WARN("The shared gradient <%s> is hidden in this project by its own resource of that name",
               record->name.c_str());
  }
}

bool sharedGradientRename(GradientResource* record, const std::string& name) {
  if (!record || name.empty() || !sharedGradientNameFree(name)) return false;
  for (ResourceManager* manager : sharingManagers()) {
    const bool held = std::any_of(manager->resources.begin(), manager->resources.end(),
                                  [&](const auto& entry) { return entry.second == record; });
    // Managers where the record is hidden by a project's own record stay without it, and do not
    // gain it under the new name.
    if (!held) continue;
    eraseRecord(manager, record);
    manager->resources[name] = record;
  }
  // The record's own name changes only after every map is updated.
  record->name = name;
  return true;
}

void sharedGradientDelete(GradientResource* record) {
  if (!record) return;
  // Every map entry goes before the record is freed, so no manager keeps a dangling pointer.
  for (ResourceManager* manager : sharingManagers()) eraseRecord(manager, record);
  delete record->gradient;
  delete record;
}

void sharedGradientsRelease() {
  ResourceManager* owner = sharedGradientOwner();
  if (!owner) return;
  for (Resource* record : get_resources_of_type(owner, ResourceType_Gradient))
    sharedGradientDelete(static_cast<GradientResource*>(record));
}
