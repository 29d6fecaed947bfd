#pragma once
// What the shader editor window edits: the component and cvar it targets, a rebuild countdown
// and the text. uiSetup creates the one instance; the Space key reads its focused flag.
#include <cstdint>
#include <string>

struct ShaderEditorState {
  int64_t targetComponent = -1;  // component id, -1 when none
  uint64_t targetUuid = 0;       // uuid of the edited cvar, 0 when none
  std::string targetCvar;        // its name, empty when none
  int countdown = 0;             // frames until the edited text is rebuilt
  bool focused = false;          // the text editor has the keyboard
  std::string language = "GLSL";
  std::string text;
};
