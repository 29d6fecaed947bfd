#pragma once
// Include loops between units. A unit is a header and its source, named by their path below the
// source root without the extension ("engine/renderer/deferred/deferred"); unit A includes unit B
// when A's header or source includes B's header. Units that include each other, directly or
// through others, can only be built, read and changed together: a loop is one knot in the
// layering that the folder table (include_rules.h) does not see.
#include <filesystem>
#include <string>
#include <vector>

namespace layers {

struct IncludeCycle {
  std::vector<std::string> units;  // sorted
  std::vector<std::string> files;  // the units' headers and sources, relative to the source root, sorted
};

// The include loops among the units below `folder` (relative to `source_root`; "" for the whole
// tree): each set of two or more units that reach each other through includes. Includes of
// headers outside `folder` are not followed. An include is looked up beside the including file
// first, then from the source root. Sorted by first unit.
std::vector<IncludeCycle> include_cycles(const std::filesystem::path& source_root, const std::string& folder);

}  // namespace layers
