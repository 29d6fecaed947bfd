/*
 * Keeps at most one outline per component id. Both register calls go through store, which
 * overwrites the entry with the current project and the component's selection at that moment.
 * debugDrawCollect turns entries back into components by id. Entries whose project is no longer
 * current, or whose id is missing from the current component list, are skipped but stay until
 * debugDrawClear.
 */
#include "engine/scene/debug_draw.h"

#include "engine/graph/component.h"
#include "engine/graph/project.h"

std::unordered_map<int, DebugDrawEntry> debugDrawRegistry;

const float debugBoxHalfUnit[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
const float debugBoxUnit[6] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};

static void store(EngineComponent* component, const void* value, const Matrix& firstMatrix, const Matrix& placement,
                  const float* bounds, int shape, uint8_t flag) {
  if (!component) return;
  // operator[] makes the entry on first use and reuses it afterwards, so a second registration in
  // the same frame replaces the first.
  DebugDrawEntry& entry = debugDrawRegistry[component->id];
  entry.project = currentProject;
  entry.value = value;
  entry.firstMatrix = firstMatrix;
  entry.placement = placement;
  for (int i = 0; i < 6; ++i) entry.bounds[i] = bounds ? bounds[i] : 0.0f;
  entry.shape = shape;
  entry.selected = component->selected ? 1 : 0;
  entry.flag = flag;
}

void debugDrawRegister(EngineComponent* component, const void* value, const Matrix& firstMatrix,
                       const Matrix& placement, const float* bounds, int shape) {
  store(component, value, firstMatrix, placement, bounds, shape, 1);
}

void debugDrawRegisterNoFlags(EngineComponent* component, const void* value, const Matrix& firstMatrix,
                              const Matrix& placement, const float* bounds) {
  store(component, value, firstMatrix, placement, bounds, DebugDrawShape_Box, 0);
}

void debugDrawCollect(std::vector<DebugDrawItem>& out) {
  out.clear();
  out.reserve(debugDrawRegistry.size());
  // out is emptied even on these early returns, so a caller never sees the previous frame's items.
  if (!currentComponents || debugDrawRegistry.empty()) return;
  // The first component of the list with each id, found in one walk of the list; the table
  // keeps its storage from frame to frame.
  static std::unordered_map<int, EngineComponent*> firstById;
  firstById.clear();
  firstById.reserve(currentComponents->size());
  for (EngineComponent* c : *currentComponents)
    if (c) firstById.emplace(c->id, c);
  for (const auto& [id, entry] : debugDrawRegistry) {
    if (entry.project != currentProject) continue;
    auto found = firstById.find(id);
    if (found == firstById.end()) continue;
    DebugDrawItem item;
    item.component = found->second;
    item.value = entry.value;
    item.firstMatrix = entry.firstMatrix;
    item.placement = entry.placement;
    for (int i = 0; i < 6; ++i) item.bounds[i] = entry.bounds[i];
    item.shape = entry.shape;
    item.selected = entry.selected;
    out.push_back(item);
  }
}

void debugDrawClear() {
  if (!debugDrawRegistry.empty()) debugDrawRegistry.clear();
}
