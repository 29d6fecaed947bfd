/*
 * Gives the shader code its file reading, its UTF-8 cleaning and its hot-reload registrations.
 * Both readers turn the block and size returned by the data layer into a std::string.
 * shaderValidUtf8 rebuilds a text sequence by sequence. The watch pair adds or removes
 * shaderReloadCallback for one program on one path.
 */
#include "engine/shaders/shader_files.h"

#include <cstdlib>

#include "engine/core/data.h"
#include "engine/core/poll.h"
#include "engine/core/strings.h"
#include "engine/shaders/shader.h"

// Copies exactly size bytes, embedded zeros included, then frees the block with std::free. A null
// block leaves out untouched and gives false.
static bool take_block(char* block, size_t size, std::string& out) {
  if (!block) return false;
  out.assign(block, size);
  std::free(block);
  return true;
}

bool shaderReadDataFile(const std::string& path, std::string& out) {
  size_t size = 0;
  char* block = dataLoadFile(path, &size);
  return take_block(block, size, out);
}

bool shaderReadFileAbsolute(const std::string& path, std::string& out) {
  size_t size = 0;
  char* block = dataLoadFileAbsolute(path, &size);
  return take_block(block, size, out);
}

std::string shaderValidUtf8(std::string_view text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    const size_t length = sequence.length, good = sequence.valid;
    // A sequence is copied unchanged only when its length is non-zero and every one of its bytes
    // counts as valid. With length 3 and good 2, the two good bytes become a single U+FFFD and the
    // scan resumes at the third byte.
    if (length && good == length) {
      out.append(text.data() + i, length);
      i += length;
    } else {
      // The longest valid beginning of a sequence (at least the byte itself) becomes one U+FFFD.
      out += kReplacement;
      i += good ? good : 1;
    }
  }
  return out;
}

std::string shaderAssetBase() { return assetBasePath; }

bool shaderWatchPath(const std::string& path, ShaderProgram* program) {
  return resRegister(path, shaderReloadCallback, program);
}

void shaderUnwatchPath(const std::string& path, ShaderProgram* program) {
  resUnregister(path, shaderReloadCallback, program);
}
