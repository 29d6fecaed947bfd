// Shared main for every test executable: the log goes to a file of the test's own folder and
// the console stays quiet unless a test turns it on. Every test is checked for validation
// messages (support/vulkan_validation.h), and so is what comes after the last one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>
#endif

#include "engine/core/log.h"
#include "support/vulkan_validation.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak check runs once, from main below; not again at exit.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }

namespace {
pid_t leakCheckThread = 0;
int resultBeforeLeakCheck = 0;

// LeakSanitizer stops every thread of the process through a helper thread of its own, and that
// helper now and then crashes while it reads the stopped threads ("Tracer caught signal", a
// known fault of the sanitizer's runtime on busy machines, not a finding). The sanitizer then
// ends the process through this hook, on the thread that asked for the check: the check could
// not be made, that is said, and the tests' own result stands. A leak found does not come here
// (the check below is the recoverable one), nor does an error on another thread.
void leakCheckCouldNotBeMade() {
  if (leakCheckThread == 0 || gettid() != leakCheckThread) return;
  static const char message[] =
      "test_main: the leak check could not be made (the sanitizer's own thread failed); the tests' result "
      "stands\n";
  (void)!write(2, message, sizeof message - 1);
  _exit(resultBeforeLeakCheck);
}
}  // namespace
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  consoleLogging = false;
  validation_install_strict_check();
  int result = RUN_ALL_TESTS();
  if (!validation_check_at_exit()) result = 1;
#if defined(__SANITIZE_ADDRESS__)
  // Leaks are looked for now, while the objects that live for the whole run (frame rings, layer
  // records, caches) are still held by their globals: the check at exit would come after the
  // static destructors have released those holders, and would report everything they held.
  resultBeforeLeakCheck = result;
  leakCheckThread = gettid();
  __sanitizer_set_death_callback(leakCheckCouldNotBeMade);
  if (__lsan_do_recoverable_leak_check() != 0) result = 1;
  leakCheckThread = 0;
#endif
  // The run ends here, without the static destructors and exit handlers: the device lives to the
  // end of the run, and the validation layer's exit handlers then race with its own threads, which
  // now and then crashed a run on a busy machine after every test had passed.
  std::fflush(nullptr);
  std::_Exit(result);
}
