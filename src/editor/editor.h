#pragma once
// The editor as the window layer and start-up call it.
//
// For now: the user-interface frame with the pause key, dropped files, the fonts and the two
// save handlers. The editor's windows join later behind the same calls.
#include <string>
#include <vector>

// Paths dropped onto the window, in order; the resource manager window consumes them.
extern std::vector<std::string> droppedFiles;

// Creates the editor's state in both modes and registers the save handlers ui_save_state and
// ui_save_project_files (before every other handler). Needs the user-interface context.
void uiSetup();
// Builds the editor's user interface for one frame (starting the library's new frame).
void uiFrame();

// Save handlers.
void ui_save_state();
void ui_save_project_files();

// The Space key's pause and resume of the show time.
void uiTogglePause();
