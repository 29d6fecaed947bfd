#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cmdline.h"
#include "support/command_line.h"

TEST(Cmdline, OptionsIgnoreCaseAndValuesFollow) {
  TestCommandLine a({"-UI", "-width", "2560", "-Gpu_Name", "-llvm", "-project"});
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
  TestCommandLine a({"-win", "-left", "12abc", "-left", "99"}, false);
  EXPECT_FALSE(cmdlineHasArg("-win"));
  EXPECT_EQ(cmdlineArgInt("-left"), 12);
}
