// Program entry: start-up, the frame loop and shutdown.
#include "engine/core/cmdline.h"
#include "engine/core/log.h"

int main(int argc, char** argv) {
  cmdlineSet(argc, argv);
  if (!cmdlineHasArg("-ui")) consoleLogging = false;
  LOG_INFO_AS("main", "Initialize marrowdeck...");
  return 0;
}
