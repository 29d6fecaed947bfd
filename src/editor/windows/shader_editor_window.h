#pragma once
// The "Shader Editor" window: the text variable the inspector's "-> Editor" sent, edited in the
// text editor and written back to the variable 50 frames after the last change.

// Draws the window over uiShaderEditorState() and applies its text when the countdown runs out.
void ui_shader_editor_window();

// The text shown once the target component or variable is gone.
inline constexpr const char* kShaderEditorNoTarget = "<engine component and variable no assigned>";
