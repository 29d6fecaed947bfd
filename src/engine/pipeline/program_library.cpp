// The process's shared shader programs, by stage files and defines.
#include "engine/pipeline/program_library.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/core/data.h"

namespace {
// Two views of the same programs: byKey finds a program by its description's key, and programs
// lets programLibraryHolds answer by pointer without walking the map.
struct Library {
  std::unordered_map<std::string, ShaderProgram*> byKey;
  std::unordered_set<const ShaderProgram*> programs;
};

// A function-local static is built on its first call, so the library exists before any request,
// whatever the order of static initialisation.
Library& library() {
  static Library instance;
  return instance;
}

// The asset folder, every path and every define in name order, each length-prefixed so that no
// two different descriptions meet.
std::string keyOf(const ProgramDesc& desc) {
  std::string key;
  // Each text is written as its length, a colon, then the text: ("a", "bc") gives "1:a2:bc" and
  // ("ab", "c") gives "2:ab1:c", so the two never match.
  auto add = [&key](const std::string& text) {
    key += std::to_string(text.size());
    key += ':';
    key += text;
  };
  add(assetBasePath);
  if (!desc.compute.empty()) {
    // The kind letter keeps compute, text and stage-file programs apart, and only the chosen
    // kind's fields enter the key, in the same order of precedence that build uses.
    key += 'C';
    add(desc.compute);
  } else if (!desc.textName.empty()) {
    key += 'T';
    for (const std::string* text : {&desc.textName, &desc.vertexText, &desc.fragmentText}) add(*text);
  } else {
    key += 'G';
    for (const std::string* path :
         {&desc.vertex, &desc.fragment, &desc.geometry, &desc.tessControl, &desc.tessEvaluation})
      add(*path);
  }
  // The defines are copied and sorted by name, then value, so the same defines given in any order
  // give the same key and so the same program.
  std::vector<std::pair<std::string, std::string>> sorted(desc.defines.begin(), desc.defines.end());
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [name, value] : sorted) {
    add(name);
    add(value);
  }
  return key;
}

ShaderProgram* build(const ProgramDesc& desc) {
  if (!desc.compute.empty()) return shaderProgramCompute(desc.compute, desc.defines);
  if (!desc.textName.empty())
    return shaderProgramFromText(desc.textName, desc.vertexText, desc.fragmentText, desc.defines);
  return shaderProgramFromStageFiles(desc.vertex, desc.fragment, desc.tessControl, desc.tessEvaluation, desc.geometry,
                                     desc.defines);
}
}  // namespace

ProgramDesc programDescCompute(const std::string& path, const ShaderDefines& defines) {
  ProgramDesc desc;
  desc.compute = path;
  desc.defines = defines;
  return desc;
}

ProgramDesc programDescGraphics(const std::string& vertex, const std::string& fragment, const ShaderDefines& defines,
                                const std::string& geometry) {
  ProgramDesc desc;
  desc.vertex = vertex;
  desc.fragment = fragment;
  desc.geometry = geometry;
  desc.defines = defines;
  return desc;
}

ShaderProgram* programLibraryGet(const ProgramDesc& desc) {
  Library& lib = library();
  // try_emplace inserts a null placeholder only for a new key, and fresh says whether to build. A
  // failed build is stored too, so later requests get the same failed program instead of a new
  // build.
  auto [it, fresh] = lib.byKey.try_emplace(keyOf(desc), nullptr);
  if (fresh) {
    it->second = build(desc);
    lib.programs.insert(it->second);
  }
  return it->second;
}

ShaderProgram* programLibraryCompute(const std::string& path, const ShaderDefines& defines) {
  return programLibraryGet(programDescCompute(path, defines));
}

ShaderProgram* programLibraryGraphics(const std::string& vertex, const std::string& fragment,
                                      const ShaderDefines& defines, const std::string& geometry) {
  return programLibraryGet(programDescGraphics(vertex, fragment, defines, geometry));
}

ShaderProgram* programLibraryText(const std::string& name, const std::string& vertexText,
                                  const std::string& fragmentText, const ShaderDefines& defines) {
  ProgramDesc desc;
  desc.textName = name;
  desc.vertexText = vertexText;
  desc.fragmentText = fragmentText;
  desc.defines = defines;
  return programLibraryGet(desc);
}

void programLibraryPrewarm(const std::vector<ProgramDesc>& list) {
  for (const ProgramDesc& desc : list) programLibraryGet(desc);
}

bool programLibraryRetry(ShaderProgram* program) {
  // Pointers the library did not hand out are refused, so a node's own program is never rebuilt
  // here.
  if (!program || !programLibraryHolds(program)) return false;
  // Only a failed program is rebuilt; a usable one is left as it is and reports true.
  if (program->error) shaderReloadProgram(program);
  return !program->error;
}

bool programLibraryHolds(const ShaderProgram* program) { return library().programs.count(program) != 0; }

size_t programLibraryCount() { return library().byKey.size(); }

void programLibraryReleaseAll() {
  Library& lib = library();
  // Both containers are emptied after the releases, so programLibraryHolds no longer matches a
  // freed pointer and the next request for any key builds again.
  for (auto& [key, program] : lib.byKey) shaderProgramRelease(program);
  lib.byKey.clear();
  lib.programs.clear();
}
