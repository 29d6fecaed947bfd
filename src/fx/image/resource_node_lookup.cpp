// The resource nodes' per-frame lookup.
#include "fx/image/resource_node_lookup.h"

#include "engine/graph/resource.h"

Resource* resourceNodeResolve(const std::string& name, int type, const Resource* current) {
  ResourceManager* manager = currentResources;
  if (!manager) return nullptr;
  auto it = manager->resources.find(name);
  // A record that has the name but the wrong type does not end the search, which falls through to
  // `current`.
  if (it != manager->resources.end() && it->second && it->second->type == type) return it->second;
  if (!current) return nullptr;
  // This is a linear scan of the map, so a deleted record is never returned and a renamed one
  // still is.
  for (const auto& [key, record] : manager->resources)
    if (record == current) return record;
  return nullptr;
}
