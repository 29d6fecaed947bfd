#pragma once
// Three inspection windows uiFrame draws at its steps: "Deferred" (the current project's
// G-buffer and lighting targets as small previews), "Graph Render Passes" (the passes and
// functions the last frame scheduled) and "Help" (a fixed text).
#include <string>

struct ShaderProgram;
struct TextureDesc;

// Begun every frame; draws its previews only when not collapsed and the current project has a
// renderer this frame, which is made current while they are drawn. The normals preview is
// decoded with `decodeNormalsProgram` (none: no normals preview).
void ui_deferred_window(ShaderProgram* decodeNormalsProgram);
// While the shell's switch is set; its close button clears `open`.
void ui_graph_render_passes_window(bool* open);
// While the shell's switch is set; its close button clears `open`.
void ui_help_window(bool* open);

// The "Help" window's text.
const std::string& uiHelpText();
// The program the "Deferred" window shows the G-buffer's normals with, from the program library;
// null without a device or when it did not build (the library tries a missing
// "shaders/decode_normals.fsh" once, not every frame).
ShaderProgram* uiDecodeNormalsProgram();
// The "UITexturePreview" texture the normals are decoded into (null before the first draw).
TextureDesc* uiTexturePreviewTexture();
