#pragma once
// The "Node Configuration Editor" window: the variables of the components the user works on,
// every pinned component first, then every component selected in the node editor, each with a
// pin toggle, its tags, its name and its cvar tree (the cvar inspector). Holding Shift while a
// value changes copies it to the same variable of every other shown component of that type.
// Main thread only, inside the editor's frame, right after the node editor window.
#include <cstdint>
#include <set>

class EngineComponent;

// Uuids of the pinned components: shown whatever the selection. Not saved; a uuid whose
// component is gone stays and is simply not found.
extern std::set<uint64_t> pinnedComponents;

void ui_node_configuration_editor_window();
// The tags editor of one component: "Add Tag", then each tag's text field and "Remove".
// The component's tags are replaced (EngineComponent::SetTags) only when something changed.
void ui_handle_component_tags(EngineComponent* component);
