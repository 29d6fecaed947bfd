/*
 * Redirects the engine log to a file in a temporary folder for the object's life, then resets
 * logging.
 */
#include "support/log_capture.h"

#include "engine/core/log.h"

LogCapture::LogCapture(bool console) : path((dir.path / "app_log.txt").string()) {
  consoleLogging = console;
  log_reset(path.c_str());
}

LogCapture::~LogCapture() {
  consoleLogging = false;
  log_reset();
}

std::string LogCapture::text() const { return testpaths::read_file(path); }

int64_t LogCapture::count(const std::string& needle) const {
  const std::string t = text();
  int64_t n = 0;
  // The search resumes past each match, so overlapping occurrences count once.
  for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + needle.size())) ++n;
  return n;
}
