#include "engine/shaders/shader_files.h"

#include <cstdlib>

#include "engine/core/data.h"
#include "engine/core/poll.h"
#include "engine/shaders/shader.h"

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
    // Length of the sequence and the allowed range of its second byte (which excludes overlong
    // forms, surrogates and values above U+10FFFF).
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, low = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) length = 3;
    else if (c == 0xED) length = 3, high = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) length = 3;
    else if (c == 0xF0) length = 4, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    else if (c == 0xF4) length = 4, high = 0x8F;
    size_t good = length ? 1 : 0;  // bytes of the sequence that are valid so far
    while (good && good < length && i + good < n) {
      const unsigned char next = static_cast<unsigned char>(text[i + good]);
      const unsigned char lo = good == 1 ? low : 0x80, hi = good == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++good;
    }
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
