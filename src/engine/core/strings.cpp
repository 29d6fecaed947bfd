/*
 * Splits text into non-empty views, and checks UTF-8 by walking multi-byte sequences with a range
 * for the second byte chosen by the lead byte.
 */
#include "engine/core/strings.h"

std::vector<std::string_view> split_string(std::string_view text, char delimiter) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) end = text.size();
    // Example: "a,,b," with ',' gives "a" and "b"; the empty runs fail end > start.
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Precondition: i < text.size(), as the lead byte is read unchecked.
Utf8Sequence utf8_sequence_at(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // Length of the sequence and the range of its second byte, which rules out overlong forms,
  // surrogates and values above U+10FFFF.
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
  size_t valid = length ? 1 : 0;
  // Stops at the first byte outside its range or at the end of text. Example: E0 80 80 gives
  // length 3 and valid 1, since E0 needs a second byte of at least A0.
  while (valid && valid < length && i + valid < text.size()) {
    const unsigned char next = static_cast<unsigned char>(text[i + valid]);
    if (next < (valid == 1 ? low : 0x80) || next > (valid == 1 ? high : 0xBF)) break;
    ++valid;
  }
  return {length, valid};
}

bool utf8_is_valid(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    // Length 0 means a stray continuation or impossible lead byte; a short valid count means a bad
    // or truncated sequence.
    if (sequence.length == 0 || sequence.valid != sequence.length) return false;
    i += sequence.length;
  }
  return true;
}
