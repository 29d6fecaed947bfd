#pragma once
// The "Event log" window over the event log (engine/core/event_log.h): "Clear", "Copy", a
// "Filter" and the text, whole or the lines passing the filter, never read as a format.

// Draws the window while uiShowEventLog is set; its close button clears the switch.
void ui_event_log_window();
// The filter's text, as typed into "Filter" (tests and the window share it).
void uiEventLogSetFilter(const char* text);
