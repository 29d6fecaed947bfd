#pragma once
// The debug-draw registry: nodes that place things in the scene register an outline while they
// are processed; the scene player's wireframe pass collects the outlines of the current
// project's nodes and draws them. At most one outline per node; emptied once per frame.
// Main thread only.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/core/math.h"

class EngineComponent;
struct Project;

// Outline kinds. Any other value draws the frustum mesh with the placement alone.
enum DebugDrawShape : int {
  DebugDrawShape_Box = 0,
  DebugDrawShape_Rings = 1,
  DebugDrawShape_Cone = 2,
  DebugDrawShape_Camera = 3,  // one of the "other" values: the frustum
};

struct DebugDrawEntry {
  Project* project = nullptr;   // current project at registration
  const void* value = nullptr;  // passed through for the registering node (a camera or null)
  Matrix firstMatrix;           // passed through
  Matrix placement;             // places the outline in the world
  float bounds[6] = {};         // outline box in placement space: min x, y, z then max x, y, z
  int shape = DebugDrawShape_Box;
  uint8_t selected = 0;         // the node's selection at registration
  uint8_t flag = 0;             // 1 from debugDrawRegister, 0 from debugDrawRegisterNoFlags
};

// What the wireframe pass draws.
struct DebugDrawItem {
  EngineComponent* component = nullptr;
  const void* value = nullptr;
  Matrix firstMatrix;
  Matrix placement;
  float bounds[6] = {};
  int shape = DebugDrawShape_Box;
  uint8_t selected = 0;
};

// Constant outline boxes (min x, y, z then max x, y, z) that nodes scale for their volumes:
// from -0.5 to 0.5 and from -1 to 1 on every axis.
extern const float debugBoxHalfUnit[6];
extern const float debugBoxUnit[6];

// Component id to entry. Node-based, so entries keep their addresses; iteration order carries no
// meaning.
extern std::unordered_map<int, DebugDrawEntry> debugDrawRegistry;

// Stores (or replaces) the component's outline for this frame. `bounds` may be null (all zero).
void debugDrawRegister(EngineComponent* component, const void* value, const Matrix& firstMatrix,
                       const Matrix& placement, const float* bounds, int shape);
// As debugDrawRegister with a box shape and flag 0.
void debugDrawRegisterNoFlags(EngineComponent* component, const void* value, const Matrix& firstMatrix,
                              const Matrix& placement, const float* bounds);
// The outlines of the current project whose component is still in its component list.
void debugDrawCollect(std::vector<DebugDrawItem>& out);
// Removes every outline; the registry keeps its storage.
void debugDrawClear();
