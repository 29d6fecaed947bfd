/*
 * Keeps the argc and argv it is given without copying them, so that argv must outlive every later
 * query; the option searches scan from argument 1, skipping the program name.
 */
#include "engine/core/cmdline.h"

#include <cstdlib>
#include <strings.h>

namespace {
int gArgc = 0;
char** gArgv = nullptr;
}  // namespace

void cmdlineSet(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
}

int cmdlineCount() { return gArgc; }

const char* cmdlineArg(int index) {
  return (index >= 0 && index < gArgc) ? gArgv[index] : nullptr;
}

bool cmdlineHasArg(const char* option) {
  for (int i = 1; i < gArgc; ++i)
    if (strcasecmp(gArgv[i], option) == 0) return true;
  return false;
}

int cmdlineFindArg(const char* option) {
  // Stopping before the last argument guarantees gArgv[i + 1] exists.
  for (int i = 1; i < gArgc - 1; ++i)
    if (strcasecmp(gArgv[i], option) == 0) return i + 1;
  return 0;
}

std::string cmdlineArgValue(const char* option) {
  int index = cmdlineFindArg(option);
  return index ? std::string(gArgv[index]) : std::string();
}

// An absent option reads as empty, so it gives 0.
int cmdlineArgInt(const char* option) { return std::atoi(cmdlineArgValue(option).c_str()); }
