#pragma once
// What the shader editor window edits: the component and text variable it targets, the countdown
// to applying the edited text, and the text editor. uiSetup creates the one instance; the Space
// key reads its focused flag.
#include <cstdint>
#include <string>

#include "editor/widgets/text_editor.h"

struct Project;

struct ShaderEditorState {
  int64_t targetComponent = -1;  // EngineComponent id of the variable's owner; -1 at start, 0 after a reset
  uint64_t targetUuid = 0;       // the text variable's uuid; 0 = no target
  std::string targetCvar;        // the variable's name, for display only
  int countdown = 0;             // frames until the edited text is applied
  bool focused = false;          // the text editor has the keyboard
  std::string language = "GLSL";
  // Text handed over by a writer that does not reach the editor itself; the window loads it
  // into the editor on its next frame and clears it.
  std::string text;
  TextEditor editor{TextEditorGlslLanguage()};
  // The project an applied edit went to, and for how many more frames it is processed whatever
  // the timeline shows: long enough for the node to build the edit, so its picture or its error
  // is there at once. The shell hands it to the frame (projectsAlsoProcessed) and counts down.
  Project* editedProject = nullptr;
  int editedProjectFrames = 0;

  // What "-> Editor" does: targets the variable, loads its text and applies it 50 frames later.
  void Open(int64_t componentId, uint64_t cvarUuid, const std::string& value) {
    targetComponent = componentId;
    targetUuid = cvarUuid;
    text.clear();
    editor.SetText(value);
    countdown = 50;
  }
};

// The one instance (the shell owns it); its focused flag keeps Space from pausing while the user
// types.
ShaderEditorState& uiShaderEditorState();
