/*
 * Finds include loops by collecting the source files below the folder, grouping each into a unit
 * by its path without extension, and linking units through their quoted includes. It then runs
 * Tarjan's strongly connected components over that graph. An include becomes an edge only when it
 * resolves to a header among the collected files and names another unit, so a header and its own
 * source never make a loop. Each component of two or more units yields one IncludeCycle, and the
 * result is sorted by first unit.
 */
#include "layers/include_cycles.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "layers/include_rules.h"

namespace layers {
namespace {

// Only a dot in the last path component counts as an extension: "a.b/c" is kept whole because its
// dot lies before the last slash, while "engine/x/deferred.cpp" gives "engine/x/deferred".
std::string unit_of(const std::string& relative_path) {
  const size_t dot = relative_path.rfind('.');
  const size_t slash = relative_path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return relative_path;
  return relative_path.substr(0, dot);
}

// resolve accepts only these, so an include naming a .cpp or .cc never becomes an edge.
bool is_header(const std::string& relative_path) {
  const std::string ext = std::filesystem::path(relative_path).extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".inl";
}

}  // namespace

std::vector<IncludeCycle> include_cycles(const std::filesystem::path& source_root, const std::string& folder) {
  const std::filesystem::path base = folder.empty() ? source_root : source_root / folder;
  std::set<std::string> files;
  if (std::filesystem::is_directory(base))
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
      if (entry.is_regular_file() && is_source(entry.path()))
        files.insert(std::filesystem::relative(entry.path(), source_root).generic_string());

  // A lone source is a unit too: it can include others, but having no header it is never an edge
  // target.
  std::map<std::string, std::vector<std::string>> unitFiles;
  for (const std::string& f : files) unitFiles[unit_of(f)].push_back(f);

  // The header an include names, when it is one of `files`: beside the including file, else from
  // the root.
  auto resolve = [&files](const std::string& including, const std::string& name) -> std::string {
    const std::string beside =
        (std::filesystem::path(including).parent_path() / name).lexically_normal().generic_string();
    if (files.count(beside) && is_header(beside)) return beside;
    const std::string rooted = std::filesystem::path(name).lexically_normal().generic_string();
    if (files.count(rooted) && is_header(rooted)) return rooted;
    return "";
  };
  std::map<std::string, std::set<std::string>> edges;
  for (const std::string& f : files) {
    std::ifstream in(source_root / f);
    std::string line;
    while (std::getline(in, line)) {
      const std::string name = quoted_include(line);
      if (name.empty()) continue;
      const std::string target = resolve(f, name);
      if (target.empty() || unit_of(target) == unit_of(f)) continue;
      edges[unit_of(f)].insert(unit_of(target));
    }
  }

  // Strongly connected components (Tarjan), in the units' order.
  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> onStack;
  std::vector<IncludeCycle> out;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& u) {
    index[u] = low[u] = next++;
    stack.push_back(u);
    onStack.insert(u);
    for (const std::string& w : edges[u]) {
      if (!index.count(w)) {
        visit(w);
        low[u] = std::min(low[u], low[w]);
      } else if (onStack.count(w)) {
        low[u] = std::min(low[u], index[w]);
      }
    }
    // When low[u] is below index[u], a unit visited from u reaches back to one pushed earlier, so
    // u stays on the stack and an ancestor pops it with the whole component.
    if (low[u] != index[u]) return;
    IncludeCycle cycle;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      onStack.erase(w);
      cycle.units.push_back(w);
    } while (w != u);
    // A single popped unit is no loop, since same-unit includes were never made edges.
    if (cycle.units.size() < 2) return;
    std::sort(cycle.units.begin(), cycle.units.end());
    for (const std::string& unit : cycle.units)
      cycle.files.insert(cycle.files.end(), unitFiles[unit].begin(), unitFiles[unit].end());
    std::sort(cycle.files.begin(), cycle.files.end());
    out.push_back(std::move(cycle));
  };
  for (const auto& entry : unitFiles)
    if (!index.count(entry.first)) visit(entry.first);
  std::sort(out.begin(), out.end(),
            [](const IncludeCycle& a, const IncludeCycle& b) { return a.units.front() < b.units.front(); });
  return out;
}

}  // namespace layers
