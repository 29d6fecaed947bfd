// The "Event log" window.
#include "editor/windows/event_log_window.h"

void ui_event_log_window() {}
void uiEventLogSetFilter(const char*) {}
