#pragma once
// The shader pipeline's one doorway to the data-file layer and the file-change poller, so the
// rest of the folder names neither directly.

#include <string>
#include <string_view>

struct ShaderProgram;

// A data file relative to the asset base; false when it cannot be read.
bool shaderReadDataFile(const std::string& path, std::string& out);
// A file by the path as given (the cache); false when it cannot be read. Logs nothing.
bool shaderReadFileAbsolute(const std::string& path, std::string& out);
// The asset base path, as put in front of every data path.
std::string shaderAssetBase();

// The text as valid UTF-8: every malformed sequence (a stray byte, a cut or overlong sequence,
// a surrogate, a value above U+10FFFF) becomes one U+FFFD. Applied to every text the shader
// pipeline hands on (log, event log, standard output, cache metadata): a source in another
// encoding must never stop a build, and the JSON writer refuses invalid UTF-8.
std::string shaderValidUtf8(std::string_view text);

// Hot-reload registrations of a program for one path; see shaderReloadCallback.
bool shaderWatchPath(const std::string& path, ShaderProgram* program);
void shaderUnwatchPath(const std::string& path, ShaderProgram* program);
