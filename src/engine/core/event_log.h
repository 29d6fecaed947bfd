#pragma once
// The editor's event log: a text that shader compilation, nodes and the editor append to.
// It exists in both modes; the editor's window only shows it. Held here so lower layers can
// write to it without knowing the editor.

#include <string>
#include <vector>

struct EventLog {
  std::string text;
  std::vector<int> lineOffsets;  // start of every line
  bool scrollToBottom = false;
};

EventLog& event_log();

// Appends the printf-formatted text exactly as formatted.
void ui_event_log_add(EventLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As ui_event_log_add, then makes the log end with a line feed.
void ui_event_log_add_line(EventLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends a ready-made text verbatim (never read as a format).
void ui_event_log_append(EventLog& log, const std::string& text);
void ui_event_log_clear(EventLog& log);
