#pragma once
// The layers' include rules: which source folder may include headers of which. Dependencies run
// one way, downwards (docs/ARCHITECTURE.md); one include root lets any folder name any other, so
// this table is what keeps the picture true.
#include <filesystem>
#include <string>
#include <vector>

namespace layers {

struct Violation {
  std::string file;      // relative to the source root
  int line = 0;
  std::string included;  // the include's text
  std::string from;      // the including file's layer
  std::string to;        // the included header's layer
};

// The layer a path below the source root belongs to ("engine/graph", "fx/scene", ...), or "" when
// no layer claims it. Each node library (fx/<family>) and fx/common is a layer of its own; the
// editor is four: "editor/widgets", "editor/windows", "editor" (its model) and "editor shell"
// (editor.h, editor_state.h and their sources).
std::string layer_of(const std::string& relative_path);

// Every include line of every source and header below `source_root` that names a header of a
// layer the including file's layer may not use.
std::vector<Violation> check_includes(const std::filesystem::path& source_root);

// Whether the path names a source or header file (.h, .hpp, .cpp, .cc, .inl).
bool is_source(const std::filesystem::path& path);
// The quoted name of an `#include "..."` line, or "" for any other line (a comment, an include
// in angle brackets).
std::string quoted_include(const std::string& line);

}  // namespace layers
