#pragma once
// Type numbers stay with their class: a node class's registry index is spelt once, as
// `kTypeIndex` in the class's own header, and every other file names it through that class or
// asks fx/common's services. A number written anywhere else (a private `kVoxelizerTypeIndex = 5`,
// a `typeIndex == 7`, a walk over `{11}`) goes stale silently when the table moves, and lets one
// family reach into another without an include the layers' table would see.
#include <filesystem>
#include <string>
#include <vector>

namespace layers {

struct TypeNumber {
  std::string file;  // relative to the source root
  int line = 0;
  std::string text;  // the offending line, trimmed
};

// Every line of every source and header below `source_root` that writes a component type number
// outside its class's header: a constant named like a type index given a literal (other than a
// header's own `kTypeIndex`), a type index compared with a literal, a list of literal types, or a
// graph walk, registry call or component constructor given a literal type.
std::vector<TypeNumber> check_type_numbers(const std::filesystem::path& source_root);

}  // namespace layers
