#pragma once
// The editor as the window layer and start-up call it.
//
// uiSetup runs once in both modes (player and editor) once the user-interface context exists;
// uiFrame builds the editor's whole user interface once per main-loop iteration in editor mode.
// Later windows join uiFrame at their marked step; the timeline's cursor update stays last.
#include <string>
#include <vector>

#include "editor/windows/renderer_window.h"

struct ImFont;
struct ShaderEditorState;

// What the shell keeps between frames and hands to the windows: each window gets its own open
// flag and what it draws, never this record.
struct EditorState {
  // Window switches. The first three are kept in the editor state file.
  bool showEventLog = true;          // "Logger", Ctrl+L
  bool showGpuQueries = true;        // "GPU Queries", Ctrl+G
  bool showGraphProcessing = false;  // "Graph Processing Debug"
  bool showHelp = false;             // "Help Window", Ctrl+H
  // Stored in the state file and written back; nothing else reads it.
  bool openglDebug = false;
  // The viewport's switches and display choices; its bounding-box mode and image are kept in
  // the state file.
  RendererWindowSettings viewport;
  // A layout file loaded at the start of the next frame; empty when none.
  std::string pendingLayoutFile;
  // Paths dropped onto the window, in order; the resource manager window consumes them.
  std::vector<std::string> droppedFiles;
  // Fonts made by uiSetup: the built-in default font, and the small font of the node canvas.
  ImFont* fontDefault = nullptr;
  ImFont* fontSmall = nullptr;
};
// The one editor state, made at first use.
EditorState& uiState();

// Creates the editor's state in both modes and registers the save handlers ui_save_state and
// ui_save_project_files (before every other handler). Needs the user-interface context.
void uiSetup();
// Builds the editor's user interface for one frame (starting the library's new frame). Without
// platform or renderer back ends (headless tests) their new-frame steps are skipped.
void uiFrame();

// The switches (the timeline window's and the viewport's too) to their start values, the pending
// layout and dropped paths cleared and the timeline widget's state forgotten; the fonts are kept
// (tests).
void uiResetSwitches();

// Reads the current project's "{0}/ui_state.json" into the switches and the viewport's two
// values of uiState(), then registers ui_save_state.
void ui_load_cvar_status();
// The state file's text for the current values: keys in order, 4-space indent, no final line
// break.
std::string ui_state_text();

// Save handlers.
void ui_save_state();
void ui_save_project_files();

// The application's mouse callbacks the viewport forwards drags to (button 0 left, 2 right;
// action 4 pressed, 3 released); unset calls are skipped.
void uiViewportMouseHooksInstall(void (*button)(int button, int state, int x, int y), void (*motion)(int x, int y));

// The Space key: pauses or resumes the show and its music (Sequencer::TogglePause).
void uiTogglePause();
