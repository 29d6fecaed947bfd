#pragma once
// The shader preprocessor: turns one source text into the flat text the GLSL compiler accepts.
//
// Directives, recognised only in the first column and by their leading characters:
//   #include <path>   path relative to the asset base
//   #include "path"   path relative to the including file's folder
//   #inline <NAME>    pastes the block defines[NAME] (itself preprocessed); nothing when absent
//   #note text        becomes a comment ("//ote text"); " text" is collected as a note
// A file is pasted at most once per stage build (paths compared exactly as resolved). Pasted
// files are followed by "#line" directives naming the including text. Include and inline cycles
// fail with a message naming the chain. All other preprocessing is the GLSL compiler's.

#include <string>
#include <vector>

#include "engine/shaders/shader.h"

struct ShaderPreprocessResult {
  std::string output;
  std::vector<std::string> messages;  // failures, for the caller to report
  bool ok = false;
};

// Longest line accepted (characters before the line feed); longer lines fail the call.
constexpr size_t kShaderMaxLineLength = 8191;
// Deepest nesting of "#include" and "#inline" before the call fails.
constexpr int kShaderMaxIncludeDepth = 64;

// Preprocesses text that came from path (relative to the asset base, or "[text:{name}]").
// included_files collects every pasted file (also those read before a failure); notes collects
// the "#note" texts. Both are shared by the whole recursion.
ShaderPreprocessResult shaderPreprocessInclude(const std::string& text, const std::string& path,
                                               const ShaderDefines& defines,
                                               std::vector<std::string>& included_files,
                                               std::vector<std::string>& notes);

// Loads path through the data-file layer and preprocesses it. Failures are reported to the log
// and the event log; the result is then false. A result containing "#define DUMP_PREPROCESSED 1"
// is also written to "{basename}.pp" in the working directory.
bool shaderLoadPreprocessInclude(const std::string& path, const ShaderDefines& defines,
                                 std::vector<std::string>& included_files, std::vector<std::string>& notes,
                                 std::string& out_text);
