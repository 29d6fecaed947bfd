#include "layers/include_rules.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace layers {
namespace {

// The node libraries, one folder of fx each. A node library may include fx/common and nothing
// else of fx; fx/common itself only the engine's layers.
const char* const kFxFamilies[] = {"fx/scene",     "fx/image",      "fx/geometry",
                                   "fx/modifiers", "fx/instancing", "fx/particles"};

// The editor is four layers: its widgets (editor/widgets, nothing of the editor), its model (the
// files of editor/ itself: node editor, layout, prompts, inspector, shared window state), its
// windows (editor/windows) and the shell, these files, which owns the editor state record and
// alone calls the windows. The program reaches the editor through the shell only.
const char* const kEditorShell = "editor shell";
const char* const kEditorShellFiles[] = {"editor/editor.h", "editor/editor.cpp", "editor/editor_state.h",
                                         "editor/editor_state.cpp"};

// Layer -> the layers it may include, besides itself. Folders not listed here belong to the
// nearest listed parent ("engine/renderer/x" to "engine/renderer").
std::map<std::string, std::set<std::string>> makeRules() {
  const std::set<std::string> engine = {"engine/renderer", "engine/scene",  "engine/graph", "engine/pipeline",
                                        "engine/shaders",  "engine/api",    "system/vulkan", "engine/core"};
  std::map<std::string, std::set<std::string>> table = {
      {"engine/core", {}},
      {"system/audio", {"engine/core"}},
      // The GPU layer's core floor and the Vulkan helpers under it form one layer.
      {"system/vulkan", {"engine/api", "engine/core"}},
      {"engine/api", {"system/vulkan", "engine/core"}},
      {"engine/shaders", {"engine/core"}},
      {"engine/pipeline", {"engine/shaders", "engine/api", "system/vulkan", "engine/core"}},
      {"engine/graph", {"engine/core"}},
      {"engine/scene",
       {"engine/graph", "engine/pipeline", "engine/shaders", "engine/api", "system/vulkan", "engine/core"}},
      {"engine/renderer",
       {"engine/scene", "engine/graph", "engine/pipeline", "engine/shaders", "engine/api", "system/vulkan",
        "engine/core"}},
      {"fx/common", engine},
      {"sequencer", {"engine/graph", "engine/scene", "system/audio", "engine/core"}},
  };
  std::set<std::string> family = engine;
  family.insert("fx/common");
  for (const char* f : kFxFamilies) table[f] = family;
  std::set<std::string> widgets = engine;
  widgets.insert("sequencer");
  table["editor/widgets"] = widgets;
  std::set<std::string> editor = family;
  editor.insert("sequencer");
  for (const char* f : kFxFamilies) editor.insert(f);
  editor.insert("editor/widgets");
  table["editor"] = editor;
  editor.insert("editor");
  table["editor/windows"] = editor;
  editor.insert("editor/windows");
  table[kEditorShell] = editor;
  std::set<std::string> app = family;
  app.insert("sequencer");
  for (const char* f : kFxFamilies) app.insert(f);
  app.insert(kEditorShell);
  app.insert("system/audio");
  table["app"] = app;
  return table;
}

const std::map<std::string, std::set<std::string>>& rules() {
  static const std::map<std::string, std::set<std::string>> table = makeRules();
  return table;
}

}  // namespace

bool is_source(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".inl";
}

std::string quoted_include(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return "";
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
  const size_t open = line.find('"', i + 7);
  if (open == std::string::npos) return "";
  const size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return "";
  return line.substr(open + 1, close - open - 1);
}

std::string layer_of(const std::string& relative_path) {
  for (const char* shell : kEditorShellFiles)
    if (relative_path == shell) return kEditorShell;
  std::string best;
  for (const auto& [layer, allowed] : rules()) {
    if (relative_path.size() > layer.size() && relative_path.compare(0, layer.size(), layer) == 0 &&
        relative_path[layer.size()] == '/' && layer.size() > best.size())
      best = layer;
  }
  return best;
}

std::vector<Violation> check_includes(const std::filesystem::path& source_root) {
  std::vector<Violation> out;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source_root))
    if (entry.is_regular_file() && is_source(entry.path())) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string relative = std::filesystem::relative(path, source_root).generic_string();
    const std::string from = layer_of(relative);
    if (from.empty()) continue;
    const auto& allowed = rules().at(from);
    std::ifstream in(path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      const std::string included = quoted_include(line);
      if (included.empty() || included.find('/') == std::string::npos) continue;  // same folder
      const std::string to = layer_of(included);
      if (to.empty() || to == from || allowed.count(to)) continue;
      out.push_back({relative, number, included, from, to});
    }
  }
  return out;
}

}  // namespace layers
