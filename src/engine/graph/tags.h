#pragma once
// Tag numbering: each processing pass numbers the distinct tags of the current project's
// components so that components can be selected by a 32-bit mask (EngineComponent::GetTagMask).
// The numbering is only meaningful within one pass.

#include <string>

#include <tsl/robin_map.h>

// Tag to index, rebuilt at the start of every processing pass.
extern tsl::robin_map<std::string, int> componentTagIndices;
// The distinct tags of currentComponents numbered 0..n-1 in set order; warns above 32 tags.
tsl::robin_map<std::string, int> gather_engine_component_tags();
// Replaces componentTagIndices with a fresh numbering (cleared when there are no tags).
void update_engine_component_tag_indices();
