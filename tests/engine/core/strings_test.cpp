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
