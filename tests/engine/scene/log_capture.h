#pragma once
// Sends the log to a fresh file for the life of the object, so a test can read what was logged.
#include <string>

#include "engine/core/log.h"
#include "support/test_paths.h"

struct LogCapture {
  testpaths::TempDir dir;
  std::string path = (dir.path / "app_log.txt").string();
  LogCapture() {
    consoleLogging = false;
    log_reset(path.c_str());
  }
  ~LogCapture() { log_reset(); }
  std::string text() { return testpaths::read_file(path); }
};

// The text a warning or error shows for `function` with `message`, without its line number:
// the log line is "<colour>[<function> : <line>]\"<message>\"".
inline bool logHas(const std::string& log, const std::string& colour, const std::string& function,
                   const std::string& message) {
  const std::string head = colour + "[" + function + " : ";
  const std::string tail = "]\"" + message + "\"\n";
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at + 1);
    if (line.size() < head.size() + tail.size() + 4) continue;
    if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) continue;
    const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (number.find_first_not_of(" 0123456789") == std::string::npos) return true;
  }
  return false;
}
