#pragma once
// Sends the engine log to a fresh file for the life of the object, so a test can read what was
// logged. The console stays off unless asked for; it is off again afterwards.
#include <cstdint>
#include <string>

#include "support/test_paths.h"

struct LogCapture {
  explicit LogCapture(bool console = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const;
  // Occurrences of `needle` in the log.
  int64_t count(const std::string& needle) const;
  bool has(const std::string& needle) const { return text().find(needle) != std::string::npos; }

  testpaths::TempDir dir;
  std::string path;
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
