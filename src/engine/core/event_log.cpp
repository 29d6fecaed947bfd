/*
 * Keeps the log's text together with the offset where each line starts. Every write goes through
 * ui_event_log_append, which extends the text and records the offset after each line feed. The
 * formatted forms build their string first, then append it.
 */
#include "engine/core/event_log.h"

#include <cstdarg>
#include <cstdio>

EventLog& event_log() {
  static EventLog log;
  return log;
}

void ui_event_log_append(EventLog& log, const std::string& text) {
  // The first line starts at offset 0. Clearing empties the table, so the next append seeds it
  // again.
  if (log.lineOffsets.empty()) log.lineOffsets.push_back(0);
  size_t base = log.text.size();
  log.text += text;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') log.lineOffsets.push_back(int(base + i + 1));
  log.scrollToBottom = true;
}

static std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The length is measured with a copy, because vsnprintf uses up the va_list it is given.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  // The +1 lets vsnprintf write its terminator into the string's own trailing null slot.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

void ui_event_log_add(EventLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  ui_event_log_append(log, text);
}

void ui_event_log_add_line(EventLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  ui_event_log_append(log, text);
  // A text that already ends in a line feed gets no second one.
  if (log.text.empty() || log.text.back() != '\n') ui_event_log_append(log, "\n");
}

void ui_event_log_clear(EventLog& log) {
  log.text.clear();
  log.lineOffsets.clear();
  log.scrollToBottom = false;
}
