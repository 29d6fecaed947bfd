#pragma once
// The command line, stored once by main and scanned by every option test in the program.
// Options are whole arguments compared without regard to ASCII case; an option's value is the
// next argument, taken verbatim (it may itself begin with "-").

#include <string>

void cmdlineSet(int argc, char** argv);
int cmdlineCount();
const char* cmdlineArg(int index);  // null outside 0..count-1

// True when any of the arguments 1..count-1 equals the option.
bool cmdlineHasArg(const char* option);
// Index of the argument after the first occurrence of the option among arguments 1..count-2;
// 0 when not found (an option standing only last is not found).
int cmdlineFindArg(const char* option);
// The value rule: the argument after the first occurrence among 1..count-2, else "".
std::string cmdlineArgValue(const char* option);
// Integer value read with the C library's decimal conversion (leading digits; 0 when none).
int cmdlineArgInt(const char* option);
