#pragma once
// The component registry: the fixed table of the 103 node types the system knows.
//
// A component's type index is its type's position in the table. The table (names, categories,
// menu labels, which types can be created) is fixed here; the create functions are filled in by
// the node classes, each into its own slot (component_registry_install, called by each node
// library's install function), so the registry links and runs before any node class exists and
// tests can install fake classes.

#include <string>

class EngineComponent;

enum class ComponentCategory : int {
  Value = 0,
  Geometry = 1,
  Particles = 2,
  Image = 3,
  Scene = 4,
  Instancing = 5,
  Resources = 6,
  Light = 7,
  Camera = 8,
  ModifierFactor = 9,
};

// Builds a new component of the type's class with that name, in no component list yet.
using ComponentCreateFn = EngineComponent* (*)(const std::string& name);

struct ComponentTypeInfo {
  const char* typeName;  // as stored in the graph file's "type" key; compared byte for byte
  ComponentCategory category;
  const char* menuLabel;  // node toolbox button and default name of a new node
  bool creatable;         // false for the eight types that have no class
  ComponentCreateFn create;  // null until the class installs it; always null when not creatable
};

constexpr int kComponentRegistrySize = 103;
// Constant-initialised, so it is complete before any code of another file runs.
extern ComponentTypeInfo ComponentRegistry[kComponentRegistrySize];

// The first entry whose type name equals the name exactly, or null.
const ComponentTypeInfo* component_registry_find(const std::string& typeName);
// The entry at a type index, or null outside 0..102.
const ComponentTypeInfo* component_registry_at(int typeIndex);
// The type index of an entry of the table.
int component_registry_index(const ComponentTypeInfo* info);
// Calls the entry's create function; null when it has none.
EngineComponent* component_registry_create(const ComponentTypeInfo& info, const std::string& name);

// Fills a slot with its class's create function (null empties it) and gives back what was
// there. A slot of a type without a class refuses with a warning and stays empty.
ComponentCreateFn component_registry_install(int typeIndex, ComponentCreateFn create);
