#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/strings.h"

TEST(Strings, SplitSkipsEmptyRunsAndPointsIntoTheText) {
  struct Case {
    std::string_view text;
    char delimiter;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {";a;;b;", ';', {"a", "b"}},
      {"", ';', {}},
      {";;;", ';', {}},
      {"abc", ';', {"abc"}},
      {"a b  c", ' ', {"a", "b", "c"}},
      {"/x/yy/zzz", '/', {"x", "yy", "zzz"}},
      {"a", 'a', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto pieces = split_string(c.text, c.delimiter);
    EXPECT_EQ(pieces, c.pieces);
    for (std::string_view p : pieces) {
      EXPECT_GE(p.data(), c.text.data());
      EXPECT_LE(p.data() + p.size(), c.text.data() + c.text.size());
    }
  }
}

TEST(Strings, Utf8ValidityFollowsTheEncodingRules) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Th\xC3\xA9\xC3\xA2tre", true},             // two-byte sequences
      {"\xE2\x82\xAC \xF0\x9F\x8E\xB5", true},      // three and four bytes
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},       // U+FFFF and U+10FFFF
      {std::string("a\0b", 3), true},               // NUL is a character
      {"caf\xE9", false},                           // Latin-1
      {"\x80", false},                              // a stray continuation byte
      {"\xC3", false},                              // cut at the end
      {"\xC3(", false},                             // cut in the middle
      {"\xE2\x82", false},                          // cut three-byte sequence
      {"\xC0\xAF", false},                          // overlong '/'
      {"\xE0\x80\xAF", false},                      // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},                  // overlong, four bytes
      {"\xED\xA0\x80", false},                      // a surrogate
      {"\xF4\x90\x80\x80", false},                  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(utf8_is_valid(c.text), c.valid);
  }
}
