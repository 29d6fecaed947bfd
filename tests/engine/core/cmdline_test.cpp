#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cmdline.h"

namespace {
struct Args {
  std::vector<std::string> words;
  std::vector<char*> argv;
  explicit Args(std::vector<std::string> w) : words(std::move(w)) {
    for (auto& s : words) argv.push_back(s.data());
    cmdlineSet((int)argv.size(), argv.data());
  }
};
}  // namespace

TEST(Cmdline, OptionsIgnoreCaseAndValuesFollow) {
  Args a({"prog", "-UI", "-width", "2560", "-Gpu_Name", "-llvm", "-project"});
  EXPECT_TRUE(cmdlineHasArg("-ui"));
  EXPECT_TRUE(cmdlineHasArg("-project"));
  EXPECT_FALSE(cmdlineHasArg("-win"));
  EXPECT_EQ(cmdlineFindArg("-width"), 3);
  EXPECT_EQ(cmdlineArgInt("-width"), 2560);
  // A value is taken verbatim even when it starts with '-'.
  EXPECT_EQ(cmdlineArgValue("-gpu_name"), "-llvm");
  // An option standing only last has no value.
  EXPECT_EQ(cmdlineFindArg("-project"), 0);
  EXPECT_EQ(cmdlineArgValue("-project"), "");
  EXPECT_EQ(cmdlineArgInt("-height"), 0);
}

TEST(Cmdline, FirstOccurrenceWinsAndProgramNameIsNotAnOption) {
  Args a({"-win", "-left", "12abc", "-left", "99"});
  EXPECT_FALSE(cmdlineHasArg("-win"));
  EXPECT_EQ(cmdlineArgInt("-left"), 12);
}
