// Shared main for every test executable: the log goes to a file of the test's own folder and
// the console stays quiet unless a test turns it on.
#include <gtest/gtest.h>

#include "engine/core/log.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  consoleLogging = false;
  return RUN_ALL_TESTS();
}
