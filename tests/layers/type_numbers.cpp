#include "layers/type_numbers.h"

#include <algorithm>
#include <fstream>
#include <regex>

namespace layers {
namespace {

bool is_source(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".inl";
}

bool is_header(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".hpp";
}

// The line without its trailing `//` comment (string literals holding "//" are rare enough in
// these lines to ignore).
std::string code_of(const std::string& line) {
  const size_t comment = line.find("//");
  return comment == std::string::npos ? line : line.substr(0, comment);
}

std::string trimmed(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

// Only lines holding one of these words can break the rule; the patterns run on those alone.
bool worth_matching(const std::string& code) {
  static const char* const kWords[] = {"ypeIndex",           "Types",          "of_type", "Consumers",
                                       "component_registry", "EngineComponent"};
  for (const char* word : kWords)
    if (code.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

std::vector<TypeNumber> check_type_numbers(const std::filesystem::path& source_root) {
  // A constant (by its name or its declaration) named like a type index and given a number; a
  // member's zero default is no type.
  static const std::regex declared(R"((\bk\w*TypeIndex\w*)\s*=\s*\d)");
  static const std::regex declaredConst(R"(\bconst(expr)?\b.*\b(\w*[tT]ypeIndex\w*)\s*=\s*\d)");
  static const std::regex compared(R"([tT]ypeIndex\w*\s*[!=]=\s*\d|\b\d+\s*[!=]=\s*[\w.>-]*[tT]ypeIndex)");
  static const std::regex listed(R"(\w*(Types|TypeIndices)\s*=\s*\{\s*\d)");
  static const std::regex called(
      R"(\b(find_engine_components_of_type|graphFindConsumers|graphCollectDownstreamOfTypes|component_registry_at|component_registry_install|EngineComponent)\s*\(\s*\{?\s*\d)");
  std::vector<TypeNumber> out;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source_root))
    if (entry.is_regular_file() && is_source(entry.path())) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string relative = std::filesystem::relative(path, source_root).generic_string();
    std::ifstream in(path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      const std::string code = code_of(line);
      if (!worth_matching(code)) continue;
      bool bad =
          std::regex_search(code, compared) || std::regex_search(code, listed) || std::regex_search(code, called);
      std::smatch m;
      if (!bad && std::regex_search(code, m, declared)) bad = !(m[1].str() == "kTypeIndex" && is_header(path));
      if (!bad && std::regex_search(code, m, declaredConst)) bad = !(m[2].str() == "kTypeIndex" && is_header(path));
      if (bad) out.push_back({relative, number, trimmed(line)});
    }
  }
  return out;
}

}  // namespace layers
