#pragma once
// Text helpers.

#include <string_view>
#include <vector>

// The non-empty runs of `text` between `delimiter`s, in order; leading, trailing and doubled
// delimiters give no piece. The pieces point into `text`.
std::vector<std::string_view> split_string(std::string_view text, char delimiter);

// True when `text` is well-formed UTF-8: no stray or missing continuation byte, no overlong
// form, no surrogate, nothing above U+10FFFF.
// The UTF-8 sequence starting at byte i of text (a byte of 0x80 or above): its length (0 when the
// byte cannot start one) and how many of its bytes, from the first, are valid.
struct Utf8Sequence {
  size_t length;
  size_t valid;
};
Utf8Sequence utf8_sequence_at(std::string_view text, size_t i);
bool utf8_is_valid(std::string_view text);
