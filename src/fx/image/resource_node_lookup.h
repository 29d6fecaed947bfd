#pragma once
// The per-frame lookup of the resource nodes. Records in the project's map may be deleted,
// replaced or renamed by their producers at any time, so a node never keeps a pointer it cannot
// find in the map again.
#include <string>

struct Resource;

// The current project's record named `name` when it has `type`; otherwise `current` while the map
// still holds it under any name (a renamed record stays linked); otherwise null. Silent: it runs
// every processed frame. `current` is only compared, never read.
Resource* resourceNodeResolve(const std::string& name, int type, const Resource* current);
