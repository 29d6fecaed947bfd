#pragma once
// The "Event log" window over the event log (engine/core/event_log.h): "Clear", "Copy", a
// "Filter" and the text, whole or the lines passing the filter, never read as a format.

// Draws the window (the shell calls it while the switch is set); its close button clears `open`.
void ui_event_log_window(bool* open);
// The filter's text, as typed into "Filter" (tests and the window share it).
void uiEventLogSetFilter(const char* text);
