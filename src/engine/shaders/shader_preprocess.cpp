/*
 * Flattens one shader text by expanding #include, #inline and #note line by line. Each pasted file
 * or block is handled by a recursive call that shares the defines, the included and notes lists
 * and an Expansion stack of what is still open. The first failure stops every level: its messages
 * travel up, and the output of the failed inner call is dropped. shaderPreprocessInclude seeds the
 * stack with the top path and cleans the messages. shaderLoadPreprocessInclude reads the file
 * first and reports any failure to the log and the event log.
 */
#include "engine/shaders/shader_preprocess.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "engine/core/data.h"
#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/shaders/shader_files.h"

namespace {

// What is being expanded right now, outermost first: files by their normalised path, inline
// blocks by name. A file re-entered while it is still open (or a block naming itself) would
// recurse without end, because a file joins the included list only once it is finished.
struct Expansion {
  std::vector<std::string> files;
  std::vector<std::string> blocks;
};

// "a/./b.glsl" and "a/x/../b.glsl" both give "a/b.glsl", so one file is recognised on the open
// stack however it was spelled. A path that normalises to nothing is kept as given.
std::string normalised(const std::string& path) {
  std::string n = std::filesystem::path(path).lexically_normal().generic_string();
  return n.empty() ? path : n;
}

// Joins the entries from index from onward with " -> " and appends closing. For example, open
// {"m.glsl","a.glsl"}, from 0 and closing "m.glsl" give "m.glsl -> a.glsl -> m.glsl".
std::string chain_text(const std::vector<std::string>& open, size_t from, const std::string& closing) {
  std::string out;
  for (size_t i = from; i < open.size(); ++i) out += open[i] + " -> ";
  return out + closing;
}

// Everything before the last '/', or empty when the path has no slash.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool starts_with(std::string_view line, std::string_view word) { return line.substr(0, word.size()) == word; }

void append_all(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

ShaderPreprocessResult preprocess(const std::string& text, const std::string& path, const ShaderDefines& defines,
                                  std::vector<std::string>& included, std::vector<std::string>& notes,
                                  Expansion& open) {
  ShaderPreprocessResult result;
  const std::string local_folder = folder_of(path);
  long long line_counter = 2;  // number of the line after the current one
  size_t pos = 0;
  // The text ends at its end or at an embedded zero, as a zero-terminated source would.
  const size_t end = std::min(text.size(), text.find('\0'));

  while (pos < end) {
    size_t lf = text.find('\n', pos);
    const bool last = lf == std::string::npos || lf >= end;
    const size_t raw_end = last ? end : lf;
    // A final line without a line feed is measured one longer. A last line of 8191 characters
    // therefore fails, while the same line followed by a line feed passes.
    const size_t length = raw_end - pos + (last ? 1 : 0);
    if (length > kShaderMaxLineLength) {
      LOG_ERROR("Line too long!:%lld <%s>\\n", (long long)length, shaderValidUtf8(text.substr(pos, length)).c_str());
      result.messages.push_back("Line too long (" + std::to_string(length) + " characters) in <" + path + ">");
      return result;
    }
    std::string line = text.substr(pos, raw_end - pos);
    // Only lines ended by a line feed lose a trailing carriage return. A final unterminated line
    // keeps its '\r'.
    if (!last && !line.empty() && line.back() == '\r') line.pop_back();
    pos = last ? end : lf + 1;

    // The first two characters become "//". A note is collected only when the line is longer than
    // six characters: "#note x" adds " x", while a bare "#note" or "#note " adds nothing.
    if (starts_with(line, "#note")) {
      line[0] = '/';
      line[1] = '/';
      if (line.size() > 6) notes.push_back(line.substr(5));
      result.output += line;
      result.output += '\n';
    } else if (starts_with(line, "#inline")) {
      // The search starts just past "#inline". A line with no '<', no closing '>' or a name
      // missing from defines writes nothing at all to the output.
      size_t lt = line.find('<', 7);
      size_t gt = lt == std::string::npos ? lt : line.find('>', lt + 1);
      if (gt != std::string::npos) {
        std::string name = line.substr(lt + 1, gt - lt - 1);
        auto block = defines.find(name);
        if (block != defines.end()) {
          if (std::find(open.blocks.begin(), open.blocks.end(), name) != open.blocks.end()) {
            auto first = std::find(open.blocks.begin(), open.blocks.end(), name) - open.blocks.begin();
            result.messages.push_back("Inline block cycle: " + chain_text(open.blocks, size_t(first), name) +
                                      " in <" + path + ">");
            return result;
          }
          // Files and blocks count together, and the top file is already on the stack, so 63
          // levels can nest below it.
          if (int(open.files.size() + open.blocks.size()) >= kShaderMaxIncludeDepth) {
            result.messages.push_back("Inline blocks nested too deeply at <" + name + "> in <" + path + ">");
            return result;
          }
          open.blocks.push_back(name);
          // The block is preprocessed under the including file's path, so its quoted includes
          // resolve against that file's folder and its messages name that file.
          ShaderPreprocessResult inner = preprocess(block->second, path, defines, included, notes, open);
          open.blocks.pop_back();
          append_all(result.messages, inner.messages);
          if (!inner.ok) return result;
          result.output += "// -- Inline define _" + name + "_ follows\n";
          result.output += inner.output;
          result.output += "// -- Inline file _" + name + "_ done\n";
        }
      }
    } else if (starts_with(line, "#include")) {
      // Any '"' after the directive selects the quoted form, even on a line that also holds angle
      // brackets.
      const bool quote_form = line.find('"', 8) != std::string::npos;
      const char open_mark = quote_form ? '"' : '<';
      const char close_mark = quote_form ? '"' : '>';
      size_t first = line.find(open_mark, 8);
      size_t close = line.rfind(close_mark);
      if (first == std::string::npos || close == std::string::npos) {
        result.messages.push_back("Failed to parse #include line <" + line + ">\n");
        return result;
      }
      // A lone quote, or a ">" before the "<", leaves the rest of the line as the name.
      std::string name = close > first ? line.substr(first + 1, close - first - 1) : line.substr(first + 1);
      std::string resolved = quote_form ? local_folder + "/" + name : name;

      // A resolved path already in the list drops the whole directive line, so a file pasted
      // earlier in this stage build adds nothing the second time.
      if (std::find(included.begin(), included.end(), resolved) == included.end()) {
        const std::string key = normalised(resolved);
        auto cycle = std::find(open.files.begin(), open.files.end(), key);
        if (cycle != open.files.end()) {
          result.messages.push_back("Include cycle: " + chain_text(open.files, size_t(cycle - open.files.begin()), key));
          return result;
        }
        if (int(open.files.size() + open.blocks.size()) >= kShaderMaxIncludeDepth) {
          result.messages.push_back("Includes nested too deeply at <" + resolved + "> in <" + path + ">");
          return result;
        }
        // Shader texts come from project files too: an include is read only inside the asset folder.
        if (!dataJoinedPathIsInsideAssets(resolved)) {
          result.messages.push_back("    Include file <" + name + "> in <" + path +
                                    "> is not inside the asset folder; it is not read");
          return result;
        }
        std::string loaded;
        if (!shaderReadDataFile(resolved, loaded)) {
          // One that is there but cannot be read (a FIFO, a folder) is listed too, so that the
          // file put right in its place is seen and the program built again; a name that comes
          // to the asset folder itself names no file to watch.
          const std::string normal = std::filesystem::path(resolved).lexically_normal().generic_string();
          DataFileStatus status;
          if (!normal.empty() && normal != "." && normal != "./" && dataFileStat(resolved, status))
            included.push_back(resolved);
          result.messages.push_back("    Failed to load include file <" + name + "> Base file:<" + path +
                                    "> Local base file:<" + local_folder + ">");
          return result;
        }
        // The normalised key stays on the stack only while the file's own lines are expanded.
        open.files.push_back(key);
        ShaderPreprocessResult inner = preprocess(loaded, resolved, defines, included, notes, open);
        open.files.pop_back();
        append_all(result.messages, inner.messages);
        // Listed even when it failed: the file was read, so an edit that fixes it must be seen.
        included.push_back(resolved);
        if (!inner.ok) return result;
        result.output += "// -- Include file " + name + " follows:\n";
        // Compiler messages inside the pasted text count from 1 under the name as written. The
        // closing "#line" with line_counter then restores the including file's numbering.
        result.output += "#line 1 \"" + name + "\"\n";
        result.output += inner.output;
        result.output += "// -- Include file " + name + " done\n";
        result.output += "#line " + std::to_string(line_counter) + " \"" + path + "\"\n";
      }
    } else {
      result.output += line;
      result.output += '\n';
    }
    ++line_counter;
  }
  // Reached only after every line was handled, so ok is true only when no level failed.
  result.ok = true;
  return result;
}

}  // namespace

ShaderPreprocessResult shaderPreprocessInclude(const std::string& text, const std::string& path,
                                               const ShaderDefines& defines,
                                               std::vector<std::string>& included_files,
                                               std::vector<std::string>& notes) {
  Expansion open;
  // The top file is open from the start. A file that includes itself, directly or through others,
  // is therefore reported as a cycle rather than pasted once.
  open.files.push_back(normalised(path));
  ShaderPreprocessResult result = preprocess(text, path, defines, included_files, notes, open);
  // Messages quote lines and paths, which may be in any encoding.
  for (std::string& message : result.messages) message = shaderValidUtf8(message);
  return result;
}

bool shaderLoadPreprocessInclude(const std::string& path, const ShaderDefines& defines,
                                 std::vector<std::string>& included_files, std::vector<std::string>& notes,
                                 std::string& out_text) {
  std::string text;
  if (!shaderReadDataFile(path, text)) {
    const std::string clean = shaderValidUtf8(path);
    LOG_ERROR("Failed to load shader file <%s>", clean.c_str());
    ui_event_log_add_line(event_log(), "Failed to load shader file <%s>", clean.c_str());
    return false;
  }
  ShaderPreprocessResult result = shaderPreprocessInclude(text, path, defines, included_files, notes);
  if (!result.ok) {
    const std::string headline =
        shaderValidUtf8("Failed to preprocess: <" + path + "> base path:<" + folder_of(path) + ">");
    LOG_ERROR("%s", headline.c_str());
    ui_event_log_add_line(event_log(), "%s", headline.c_str());
    for (const std::string& message : result.messages) {
      LOG_ERROR("  %s", message.c_str());
      ui_event_log_add_line(event_log(), "%s", message.c_str());
    }
    return false;
  }
  // Searched in the whole flattened output, so the line may come from any pasted file. A failed
  // fopen skips the dump silently.
  if (result.output.find("#define DUMP_PREPROCESSED 1") != std::string::npos) {
    size_t slash = path.rfind('/');
    std::string dump = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".pp";
    LOG_INFO("Writing preprocessed shader source to <%s>", dump.c_str());
    if (FILE* f = std::fopen(dump.c_str(), "wb")) {
      std::fwrite(result.output.data(), 1, result.output.size(), f);
      std::fclose(f);
    }
  }
  // out_text is written only on success.
  out_text = std::move(result.output);
  return true;
}
