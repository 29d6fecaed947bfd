/*
 * Formats each message, then either appends it to the calling thread's innermost hold or writes it
 * to standard output and the log file under one mutex. The file is opened by the first unheld
 * message after start or after log_reset. log_end_line finishes console lines only, while
 * log_message gives the file its line break. Held lines record whether log_end_line followed them,
 * so log_write_held can replay both calls later.
 */
#include "engine/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

bool consoleLogging = true;

namespace {
std::mutex logLock;
FILE* logFile = nullptr;
// Set once the open has been tried, so a failed open is reported once and not retried until
// log_reset.
bool openedOnce = false;
std::string logPath = "app_log.txt";
// The thread's holds, innermost last; messages go to the innermost.
thread_local std::vector<std::vector<HeldLogLine>> holds;
}  // namespace

void log_message(const char* format, ...) {
  // A held message touches only thread_local storage, so this path takes no lock and never opens
  // the file.
  if (!holds.empty()) {
    char buffer[32768];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    holds.back().push_back(HeldLogLine{buffer, false});
    return;
  }
  {
    std::lock_guard<std::mutex> lock(logLock);
    if (!openedOnce) {
      openedOnce = true;
      logFile = std::fopen(logPath.c_str(), "w");
      if (!logFile && consoleLogging) {
        std::printf("\x1b[31m[%s : %4d]\"Failed to initialize log file <%s>\"", "log_init", __LINE__,
                    logPath.c_str());
        std::printf("\x1b[39m\n");
      }
    }
  }
  char buffer[32768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);

  std::lock_guard<std::mutex> lock(logLock);
  if (consoleLogging) std::fputs(buffer, stdout);
  if (logFile) {
    std::fputs(buffer, logFile);
    std::fputc('\n', logFile);
    std::fflush(logFile);
  }
}

void log_end_line() {
  if (!holds.empty()) {
    // Marks the newest held line; when nothing has been held yet the call is dropped.
    if (!holds.back().empty()) holds.back().back().ended = true;
    return;
  }
  if (consoleLogging) {
    std::fputs("\x1b[39m\n", stdout);
    std::fflush(stdout);
  }
}

void log_hold_begin() { holds.emplace_back(); }

std::vector<HeldLogLine> log_hold_end() {
  if (holds.empty()) return {};
  std::vector<HeldLogLine> lines = std::move(holds.back());
  holds.pop_back();
  return lines;
}

void log_write_held(const std::vector<HeldLogLine>& lines) {
  for (const HeldLogLine& line : lines) {
    log_message("%s", line.text.c_str());
    if (line.ended) log_end_line();
  }
}

void log_reset(const char* path) {
  std::lock_guard<std::mutex> lock(logLock);
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
  openedOnce = false;
  logPath = path;
}

std::string_view log_function_name(const char* pretty) {
  std::string_view s(pretty);
  if (s.find("<lambda") != std::string_view::npos) return "operator ()";
  // The parameter list opens at the first '(' outside template brackets ("operator()" aside).
  int depth = 0;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == '(' && depth == 0) {
      // For "int A::operator()(int)" the first '(' belongs to the operator name, so it and its ')'
      // are skipped and the next '(' opens the parameters.
      if (i >= 8 && s.substr(i - 8, 8) == "operator" && i + 1 < s.size() && s[i + 1] == ')') {
        ++i;
        continue;
      }
      open = i;
      break;
    }
  }
  std::string_view head = s.substr(0, open);
  // The name starts after the last blank outside template brackets (the return type's end).
  depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == ' ' && depth == 0) start = i + 1;
  }
  // For "void Foo::bar(int)" head is "void Foo::bar" and the last blank leaves "Foo::bar"; with no
  // '(' at all, head is the whole string.
  std::string_view name = head.substr(start);
  constexpr std::string_view anon = "{anonymous}::";
  while (name.substr(0, anon.size()) == anon) name.remove_prefix(anon.size());
  return name;
}
