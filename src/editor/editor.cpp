#include "editor/editor.h"

#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_vulkan.h>

#include <fmt/format.h>

#include "editor/export_prompt.h"
#include "editor/shader_editor_state.h"
#include "engine/core/data.h"
#include "engine/core/timer.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/scene/loaders/resources_file.h"
#include "sequencer/sequencer.h"

std::vector<std::string> droppedFiles;
bool uiShowEventLog = true;
bool uiShowGpuQueries = true;
bool uiShowGraphProcessing = false;
bool uiShowHelp = false;
bool uiOpenglDebug = false;
std::string uiPendingLayoutFile;
ImFont* uiFontDefault = nullptr;
ImFont* uiFontSmall = nullptr;
ShaderProgram* uiDecodeNormalsProgram = nullptr;

ShaderEditorState& uiShaderEditorState() {
  static ShaderEditorState state;
  return state;
}

void uiResetSwitches() {
  uiShowEventLog = true;
  uiShowGpuQueries = true;
  uiShowGraphProcessing = false;
  uiShowHelp = false;
  uiOpenglDebug = false;
  uiPendingLayoutFile.clear();
}

void ui_load_cvar_status() { saveHandlerAdd(ui_save_state); }

std::string ui_state_text() { return "{}"; }

void uiSetup() {
  ui_load_cvar_status();
  saveHandlerAdd(ui_save_project_files);
  exportPromptInstall();
  if (ImGui::GetCurrentContext()) {
    std::string font = dataFullPath("fonts/ui/ProggyTiny.ttf");
    ImGuiIO& io = ImGui::GetIO();
    FILE* probe = std::fopen(font.c_str(), "rb");
    if (probe) {
      std::fclose(probe);
      io.Fonts->AddFontFromFileTTF(font.c_str(), 10.0f);
    } else {
      io.Fonts->AddFontDefault();
    }
  }
}

void uiTogglePause() {
  using namespace System::Timer;
  if (syncToAudio) {
    audioPaused = !audioPaused;
    return;
  }
  if (!timeSource.paused) {
    timeSource.paused = 1;
    timeSource.pauseTime = timerCounterSeconds();
  } else {
    timeSource.startTime += timerCounterSeconds() - timeSource.pauseTime;
    timeSource.paused = 0;
  }
}

void uiFrame() {
  if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplVulkan_NewFrame();
  if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  if (!ImGui::GetIO().WantTextInput && ImGui::IsKeyPressed(ImGuiKey_Space, false)) uiTogglePause();
  exportPromptDraw(editorExportPrompt);
  // The timeline window's last step, run whether the window is drawn or not.
  Sequencer::UpdateCurrentFrame();
}

// The editor state file keeps what the editor's windows show; it is written once they exist.
void ui_save_state() {}


void ui_save_project_files() {
  if (!currentProject) return;
  // A graph file that loaded only in part is moved aside by the save itself, so no node this
  // build cannot create is lost.
  Graph::Save(dataFullPath(fmt::format("{0}/graph.json", currentProject->path)));
  // The project's resources, then the shared gradients into the global project's file; when the
  // two are one file (a project named like the global one) it is written once with both.
  const std::string resources = dataFullPath(fmt::format("{0}/resources.json", currentProject->path));
  const std::string gradients =
      globalProject ? dataFullPath(fmt::format("{0}/resources.json", globalProject->path)) : resources;
  if (resources == gradients) {
    SaveResourcesAndGradients(resources);
  } else {
    SaveResources(resources);
    SaveGradientResources(gradients);
  }
}
