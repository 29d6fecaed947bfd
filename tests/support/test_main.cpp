// Shared main for every test executable: the log goes to a file of the test's own folder and
// the console stays quiet unless a test turns it on. Every test is checked for validation
// messages (support/vulkan_validation.h), and so is what comes after the last one.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "engine/core/log.h"
#include "support/vulkan_validation.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  consoleLogging = false;
  validation_install_strict_check();
  int result = RUN_ALL_TESTS();
  if (!validation_check_at_exit()) result = 1;
#if defined(__SANITIZE_ADDRESS__)
  // Leaks are looked for now, while the objects that live for the whole run (frame rings, layer
  // records, caches) are still held by their globals: the check at exit comes after the static
  // destructors have released those holders, and would report everything they held.
  __lsan_do_leak_check();
#endif
  return result;
}
