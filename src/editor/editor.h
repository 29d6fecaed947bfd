#pragma once
// The editor as the window layer and start-up call it.
//
// uiSetup runs once in both modes (player and editor) once the user-interface context exists;
// uiFrame builds the editor's whole user interface once per main-loop iteration in editor mode.
// Later windows join uiFrame at their marked step; the timeline's cursor update stays last.
#include <string>
#include <vector>

struct ImFont;
struct ShaderEditorState;

// Paths dropped onto the window, in order; the resource manager window consumes them.
extern std::vector<std::string> droppedFiles;

// Window switches. The first three are kept in the editor state file.
extern bool uiShowEventLog;         // "Logger", Ctrl+L; starts true
extern bool uiShowGpuQueries;       // "GPU Queries", Ctrl+G; starts true
extern bool uiShowGraphProcessing;  // "Graph Processing Debug"; starts false
extern bool uiShowHelp;             // "Help Window", Ctrl+H; starts false
// Stored in the state file and written back; nothing else reads it.
extern bool uiOpenglDebug;

// A layout file loaded at the start of the next frame; empty when none.
extern std::string uiPendingLayoutFile;

// Fonts made by uiSetup: the built-in default font, and the small font of the node canvas.
extern ImFont* uiFontDefault;
extern ImFont* uiFontSmall;

// The shader editor's state; its focused flag keeps Space from pausing while the user types.
ShaderEditorState& uiShaderEditorState();

// Creates the editor's state in both modes and registers the save handlers ui_save_state and
// ui_save_project_files (before every other handler). Needs the user-interface context.
void uiSetup();
// Builds the editor's user interface for one frame (starting the library's new frame). Without
// platform or renderer back ends (headless tests) their new-frame steps are skipped.
void uiFrame();

// The switches (the timeline window's too) to their start values, the pending layout cleared
// and the timeline widget's state forgotten (tests).
void uiResetSwitches();

// Reads the current project's "{0}/ui_state.json" into the switches and the viewport's two
// values, then registers ui_save_state.
void ui_load_cvar_status();
// The state file's text for the current values: keys in order, 4-space indent, no final line
// break.
std::string ui_state_text();

// Save handlers.
void ui_save_state();
void ui_save_project_files();

// The Space key: pauses or resumes the show and its music (Sequencer::TogglePause).
void uiTogglePause();
