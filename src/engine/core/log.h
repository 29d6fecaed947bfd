#pragma once
// The logger: the one channel every subsystem reports through.
//
// Messages go to standard output (only while `consoleLogging` is on) and always to "app_log.txt"
// in the working directory, rewritten at each start. Every message has the form
//   [colour]"[<function> : <line>]\"<text>\""
// where the colour is "\e[33m" for warnings and "\e[31m" for errors. The console line ends with
// "\e[39m\n" (log_end_line); the file receives the same text and a line break.
//
// Use the LOG_* macros: their format must be a string literal, so text from outside (file
// names, compiler output, user text) can only ever be an argument, never the format.

#include <string>
#include <string_view>
#include <vector>

extern bool consoleLogging;  // on before main runs; main clears it without "-ui"

// Formats outside the lock (32768-byte buffer, longer text is cut to 32767 characters), then
// writes under the one log mutex. The first call opens the log file.
void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends a console line with "\e[39m\n" when console logging is on.
void log_end_line();

// The calling function's name as the log shows it: qualified, without return type and
// parameters; lambdas are "operator ()".
std::string_view log_function_name(const char* pretty);

// Holding: while a thread holds its log, its messages are kept instead of written, so work done
// ahead on a worker can have its messages written later, where the work would have logged had it
// run in order. Holds do not nest; log_hold_end gives the kept messages and stops holding.
struct HeldLogLine {
  std::string text;
  bool ended = false;  // log_end_line followed it
};
void log_hold_begin();
std::vector<HeldLogLine> log_hold_end();
// Writes kept messages as log_message and log_end_line would have.
void log_write_held(const std::vector<HeldLogLine>& lines);

// Test hooks: close the log file and make the next message open `path` anew.
void log_reset(const char* path = "app_log.txt");

namespace logdetail {
struct FunctionName {
  explicit FunctionName(const char* pretty) : view(log_function_name(pretty)) {}
  std::string_view view;
  int len() const { return (int)view.size(); }
  const char* data() const { return view.data(); }
};
}  // namespace logdetail

#define LOG_COLOR_WARNING "\x1b[33m"
#define LOG_COLOR_ERROR "\x1b[31m"

// LOG_AS(colour, name, format, ...): a message under an explicit function name.
#define LOG_AS(color, name, fmt, ...)                                                   \
  do {                                                                                  \
    log_message(color "[%s : %4d]\"" fmt "\"", name, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    log_end_line();                                                                     \
  } while (0)

#define LOG_WITH_FUNC_(color, fmt, ...)                                                      \
  do {                                                                                       \
    static const ::logdetail::FunctionName log_fn_{__PRETTY_FUNCTION__};                     \
    log_message(color "[%.*s : %4d]\"" fmt "\"", log_fn_.len(), log_fn_.data(), __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    log_end_line();                                                                          \
  } while (0)

#define LOG_INFO(fmt, ...) LOG_WITH_FUNC_("", fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(fmt, ...) LOG_WITH_FUNC_(LOG_COLOR_WARNING, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(fmt, ...) LOG_WITH_FUNC_(LOG_COLOR_ERROR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO_AS(name, fmt, ...) LOG_AS("", name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN_AS(name, fmt, ...) LOG_AS(LOG_COLOR_WARNING, name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR_AS(name, fmt, ...) LOG_AS(LOG_COLOR_ERROR, name, fmt __VA_OPT__(, ) __VA_ARGS__)
