#pragma once
// The editor's file-name prompt for exports: a modal window with a path field relative to the
// assets folder. A path that is empty, absolute, leaves the assets folder or names a folder is
// refused with a message; a new file is written at once; an existing one is written only after
// the user agrees to overwrite it. Files are written whole through the shared writer
// (dataSaveFile: a temporary file, then a rename).
//
// The prompt is a small state machine (ExportPrompt and the exportPrompt* steps) that the modal
// window drives; tests drive the same steps without a window. Main thread only.
#include <string>

// What is wrong with a path typed into the prompt.
enum class ExportPathProblem {
  None,
  Empty,     // nothing typed
  Absolute,  // "/x", "\x" or "C:..."
  Escapes,   // a ".." part, or a link that leads out of the assets folder
  Folder,    // names a folder, or ends with a separator
  NoFolder,  // the folder it would go into does not exist
  NotAFile,  // something that is not a regular file is there (a FIFO, a device, a socket)
};

struct ExportPathCheck {
  ExportPathProblem problem = ExportPathProblem::None;
  std::string message;   // the text the prompt shows when there is a problem
  std::string fullPath;  // asset base + path when there is none
  bool exists = false;   // a file is there already
};
// Checks a path relative to the assets folder (assetBasePath).
ExportPathCheck exportCheckPath(const std::string& relative);

struct ExportPrompt {
  enum class State { Closed, Editing, ConfirmOverwrite };
  State state = State::Closed;
  std::string title;    // the window's title
  std::string filter;   // the kind of file, shown under the field
  std::string path;     // the field
  std::string text;     // what is written
  std::string message;  // why the last step did not write, shown in the window
  std::string written;  // full path of the last file written
};

// The outcome of a step.
enum class ExportStep {
  Refused,        // the path was refused; the message says why; still editing
  AskOverwrite,   // the file exists; waiting for the user's answer
  Written,        // the file was written; the prompt is closed
  WriteFailed,    // writing failed; the message says why; still editing
  Kept,           // the user kept the existing file; back to editing
  Cancelled,      // nothing written; the prompt is closed
  Ignored,        // the step does not apply in the prompt's state
};

// Opens the prompt with a proposed path and the text to write.
void exportPromptOpen(ExportPrompt& prompt, const std::string& title, const std::string& filter,
                      const std::string& proposedPath, const std::string& text);
// The user confirmed the path in the field.
ExportStep exportPromptSubmit(ExportPrompt& prompt);
// The user's answer to "overwrite?".
ExportStep exportPromptAnswerOverwrite(ExportPrompt& prompt, bool overwrite);
// The user closed the prompt.
ExportStep exportPromptCancel(ExportPrompt& prompt);

// Draws the prompt as a modal window while it is open and applies the user's steps.
void exportPromptDraw(ExportPrompt& prompt);

// The editor's one prompt, which the material nodes' "Export to JSON" opens.
extern ExportPrompt editorExportPrompt;
// Registers the editor's prompt with the nodes that export (uiSetup calls it).
void exportPromptInstall();
