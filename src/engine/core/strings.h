#pragma once
// Text helpers.

#include <string_view>
#include <vector>

// The non-empty runs of `text` between `delimiter`s, in order; leading, trailing and doubled
// delimiters give no piece. The pieces point into `text`.
std::vector<std::string_view> split_string(std::string_view text, char delimiter);

// True when `text` is well-formed UTF-8: no stray or missing continuation byte, no overlong
// form, no surrogate, nothing above U+10FFFF.
bool utf8_is_valid(std::string_view text);
