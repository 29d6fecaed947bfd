#include "editor/editor.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include <fmt/format.h>

#include <cstdio>

#include "editor/export_prompt.h"
#include "editor/layout.h"
#include "editor/node_editor.h"
#include "editor/shader_editor_state.h"
#include "editor/widgets/im_sequencer.h"
#include "editor/windows/event_log_window.h"
#include "editor/windows/gpu_queries_window.h"
#include "editor/windows/gradient_manager_window.h"
#include "editor/windows/graph_node_toolbox_window.h"
#include "editor/windows/inspection_windows.h"
#include "editor/windows/node_configuration_window.h"
#include "editor/windows/renderer_window.h"
#include "editor/windows/resource_manager_window.h"
#include "editor/windows/sequencer_window.h"
#include "editor/windows/shader_editor_window.h"
#include "engine/api/grd_context.h"
#include "engine/core/data.h"
#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/loaders/resources_file.h"
#include "engine/shaders/shader.h"
#include "sequencer/sequencer.h"

EditorState& uiState() {
  static EditorState state;
  return state;
}

ShaderEditorState& uiShaderEditorState() {
  static ShaderEditorState state;
  return state;
}

void uiResetSwitches() {
  EditorState& state = uiState();
  EditorState fresh;
  fresh.fontDefault = state.fontDefault;
  fresh.fontSmall = state.fontSmall;
  state = std::move(fresh);
  sequencerWindowOpen = true;
  ImSequencer::ResetWidgetState();
}

namespace {

bool fileExists(const std::string& path) {
  FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe) std::fclose(probe);
  return probe != nullptr;
}

// The built-in default font with the icon font merged into it, and the node canvas's small font.
// A font file that is not there is left out rather than handed to the library, which would stop.
void uiSetupFonts() {
  ImGuiIO& io = ImGui::GetIO();
  EditorState& state = uiState();
  state.fontDefault = io.Fonts->AddFontDefault();
  const std::string icons = dataFullPath("fonts/ui/fa-solid-900.ttf");
  if (fileExists(icons)) {
    static const ImWchar iconRange[] = {0xE005, 0xF8FF, 0};
    ImFontConfig config;
    config.MergeMode = true;
    config.PixelSnapH = true;
    io.Fonts->AddFontFromFileTTF(icons.c_str(), 13.0f, &config, iconRange);
  }
  const std::string small = dataFullPath("fonts/ui/ProggyTiny.ttf");
  state.fontSmall = fileExists(small) ? io.Fonts->AddFontFromFileTTF(small.c_str(), 10.0f) : state.fontDefault;
  io.Fonts->Build();
}

// The font when it belongs to the current context's atlas (tests run frames in contexts of
// their own), else null.
ImFont* uiFontOfThisContext(ImFont* font) {
  if (!font || !ImGui::GetCurrentContext()) return nullptr;
  for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
    if (f == font) return font;
  return nullptr;
}

}  // namespace

void uiSetup() {
  if (!nodeEditor) nodeEditor = new NodeEditor();
  graphHooksInstall({.restoreLayout = [] { nodeEditor->RestoreLayoutForLoadedGraph(); }});
  ui_load_cvar_status();  // also registers ui_save_state
  saveHandlerAdd(ui_save_project_files);
  exportPromptInstall();
  LOG_INFO_AS("uiSetup", "Initialize UI Modules...");
  event_log();  // the event log exists from here on in both modes
  // The node editor and the windows' small state records join here with their windows.
  uiShaderEditorState() = ShaderEditorState{};
  uiState().viewport = RendererWindowSettings{};
  uiGradientManagerState() = GradientManagerState{};
  if (ImGui::GetCurrentContext()) uiSetupFonts();
}

void uiTogglePause() { Sequencer::TogglePause(); }

void uiViewportMouseHooksInstall(void (*button)(int button, int state, int x, int y), void (*motion)(int x, int y)) {
  rendererWindowMouseHooksInstall({button, motion});
}

namespace {

// Windows that later work fills in, each at its step of the frame.
// The gradient and resource managers, as tabs.
void uiResourcesPanelTabs() {
  if (ImGui::BeginTabItem("Gradient Manager")) {
    ui_gradient_manager_window(uiGradientManagerState());
    ImGui::EndTabItem();
  }
  ui_resource_manager_window(uiState().droppedFiles);  // opens its own tab
}
// The node editor, node configuration and node toolbox.
void uiNodeEditorWindows() {
  uiNextWindowFirstUse(UiPanel::NodeEditor);
  if (nodeEditor) nodeEditor->DrawWindow(uiFontOfThisContext(uiState().fontSmall));
  uiNextWindowFirstUse(UiPanel::Toolbox);
  ui_graph_node_toolbox_window();
  uiNextWindowFirstUse(UiPanel::Inspector);
  ui_node_configuration_editor_window();
}
void uiRendererWindow() {
  uiNextWindowFirstUse(UiPanel::Renderer);
  ui_renderer_window(uiState().viewport, "Renderer");
}

// The current project with its resources and components, as found and put back.
struct CurrentProjectState {
  Project* project = currentProject;
  ResourceManager* resources = currentResources;
  std::vector<EngineComponent*>* components = currentComponents;

  void restore() const {
    currentProject = project;
    currentResources = resources;
    currentComponents = components;
  }
};

bool ctrlChord(int glfwKey) { return ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(glfwKey, false); }

void uiMainMenu(EditorState& state) {
  // The chords work whichever window has the focus.
  if (ctrlChord(GLFW_KEY_L)) state.showEventLog = !state.showEventLog;
  if (ctrlChord(GLFW_KEY_G)) state.showGpuQueries = !state.showGpuQueries;
  if (ctrlChord(GLFW_KEY_H)) state.showHelp = !state.showHelp;
  if (!ImGui::BeginMainMenuBar()) return;
  if (ImGui::BeginMenu("Windows")) {
    ImGui::MenuItem("Logger", "CTRL+L", &state.showEventLog);
    ImGui::MenuItem("GPU Queries", "CTRL+G", &state.showGpuQueries);
    ImGui::MenuItem("Graph Processing Debug", nullptr, &state.showGraphProcessing);
    ImGui::MenuItem("Help Window", nullptr, &state.showHelp);
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
}

// Without docking, the panel's dock space is a tab bar; its tabs keep their whole names and
// scroll when the panel is narrow.
void uiResourcesPanel() {
  uiNextWindowFirstUse(UiPanel::ResourcesPanel);
  if (ImGui::Begin("ResourcesPanel", nullptr)) {
    if (ImGui::BeginTabBar("ResourcesPanelDockSpace", ImGuiTabBarFlags_FittingPolicyScroll)) {
      uiResourcesPanelTabs();
      ImGui::EndTabBar();
    }
  }
  ImGui::End();
}

}  // namespace

void uiFrame() {
  ImGuiIO& io = ImGui::GetIO();
  EditorState& state = uiState();
  // The layout asked for last frame.
  uiLoadPendingLayout(state.pendingLayoutFile);
  // The library's frame; headless (no platform back end) only the library's own. The editor draws
  // the library's lists itself, so no renderer back end is set up.
  if (io.BackendPlatformUserData) ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ImFont* font = uiFontOfThisContext(state.fontDefault);
  if (font) ImGui::PushFont(font);
  // Layout presets.
  uiLayoutPresetKeys(state.pendingLayoutFile);
  // Space pauses, unless the user is typing.
  if (!uiShaderEditorState().focused && !io.WantCaptureKeyboard &&
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false))
    uiTogglePause();
  // The windows show the timeline's project; the renderer window the one last rendered.
  const CurrentProjectState rendered;
  Project* shown = Sequencer::GetCurrentProject();
  if (shown) projectMakeCurrent(shown);
  const CurrentProjectState windows;
  // The dock space: without docking, windows are tiled on first use (editor/layout.h).
  // The menu and its keys.
  uiMainMenu(state);
  // The windows, each tiled on its first use.
  uiNextWindowFirstUse(UiPanel::Deferred);
  ui_deferred_window(uiDecodeNormalsProgram());
  uiResourcesPanel();
  if (state.showEventLog) ui_event_log_window(&state.showEventLog);
  uiNodeEditorWindows();
  if (state.showGraphProcessing) {
    uiNextWindowFirstUse(UiPanel::GraphRenderPasses);
    ui_graph_render_passes_window(&state.showGraphProcessing);
  }
  renderPassLabelsShown = state.showGraphProcessing;
  if (state.showHelp) {
    uiNextWindowFirstUse(UiPanel::Help);
    ui_help_window(&state.showHelp);
  }
  if (state.showGpuQueries) ui_gpu_queries_window(&state.showGpuQueries);
  if (previewSelectedProject) {
    uiRendererWindow();
  } else {
    rendered.restore();
    uiRendererWindow();
    windows.restore();
  }
  uiNextWindowFirstUse(UiPanel::ShaderEditor);
  ui_shader_editor_window();
  exportPromptDraw(editorExportPrompt);
  // The timeline; its cursor update runs whether its window is drawn or not, and stays last.
  Sequencer::DrawWindow(sequencerGet(), "Sequencer", &sequencerWindowOpen);
  // What the next frame processes besides the timeline's layers: the project the windows show
  // (previewed outside its time, its picture would be stale) and one whose program was edited.
  projectsAlsoProcessed.clear();
  if (Project* p = Sequencer::GetCurrentProject()) projectsAlsoProcessed.push_back(p);
  ShaderEditorState& shaderEditor = uiShaderEditorState();
  if (shaderEditor.editedProjectFrames > 0) {
    --shaderEditor.editedProjectFrames;
    if (shaderEditor.editedProject) projectsAlsoProcessed.push_back(shaderEditor.editedProject);
  }
  // The frame ends; the library renders in the present.
  if (font) ImGui::PopFont();
  rendered.restore();
  // Components deleted in the node editor are freed last, when nothing of this frame reads them.
  if (nodeEditor) nodeEditor->FlushDeletions();
}

void ui_save_project_files() {
  if (!currentProject) return;
  if (nodeEditor) nodeEditor->PersistLayoutForGraph(currentProject);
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
