#include "editor/windows/shader_editor_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/shader_editor_state.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "fx/common/program_countdown.h"

namespace {

// The branch of `node`'s tree holding the variable: its own variables first, then each child's
// subtree in order.
CvarTreeNode* branchHolding(CvarTreeNode* node, uint64_t uuid) {
  if (!node) return nullptr;
  for (Cvar* cvar : node->cvars)
    if (cvar && cvar->uuid == uuid) return node;
  for (CvarTreeNode* child : node->children)
    if (CvarTreeFindByUuid(uuid, child))
      if (CvarTreeNode* found = branchHolding(child, uuid)) return found;
  return nullptr;
}

EngineComponent* findIn(std::vector<EngineComponent*>* components, int64_t id) {
  if (!components) return nullptr;
  for (EngineComponent* c : *components)
    if (c && c->id == id) return c;
  return nullptr;
}

// The target component: the current project's first, else any project's (ids are unique per run,
// so text typed just before a project switch still reaches its node); `project` is its project.
EngineComponent* findComponent(int64_t id, Project** project) {
  if (EngineComponent* c = findIn(currentComponents, id)) {
    *project = currentProject;
    return c;
  }
  for (Project* p : projectList)
    if (p)
      if (EngineComponent* c = findIn(p->components, id)) {
        *project = p;
        return c;
      }
  *project = globalProject;
  return globalProject ? findIn(globalProject->components, id) : nullptr;
}

void apply(ShaderEditorState& state) {
  if (state.targetUuid == 0) return;
  Project* project = nullptr;
  EngineComponent* component = findComponent(state.targetComponent, &project);
  CvarTreeNode* tree = component ? component->GetCvarTree() : nullptr;
  CvarTreeNode* branch = branchHolding(tree, state.targetUuid);
  Cvar* cvar = branch ? CvarTreeFindByUuid(state.targetUuid, branch) : nullptr;
  if (!cvar) {
    state.targetComponent = 0;
    state.targetUuid = 0;
    state.targetCvar.clear();
    state.editor.SetText(kShaderEditorNoTarget);
    state.countdown = 50;
    return;
  }
  // Every line followed by a line feed, except an empty last line: the line feed that ended the
  // value loaded into the editor is not doubled each time it comes back.
  std::string text = state.editor.GetText();
  if (state.editor.LineCount() > 1 && state.editor.Lines().back().empty()) text.pop_back();
  if (text != cvar->text) {
    cvar->text = text;
    if (EngineComponent* owner = CvarTreeFindOwner(branch)) owner->VariableChanged(cvar);
    // The node's program waits its own countdown; the frames until it builds, and one to show.
    state.editedProject = project;
    state.editedProjectFrames = kProgramRebuildDelay + 2;
  }
  state.countdown = 50;
}

}  // namespace

void ui_shader_editor_window() {
  ShaderEditorState& state = uiShaderEditorState();
  if (!state.text.empty()) {
    state.editor.SetText(state.text);
    state.text.clear();
  }
  // The window.
  // The editor's tiling may have placed it already.
  if (!(GImGui->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize))
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;
  if (ImGui::Begin("Shader Editor", nullptr, flags)) {
    // The text area, and whether it has the keyboard.
    ImGui::BeginChild(
        "##TextRenderer", ImVec2(0, 0), false,
        ImGuiWindowFlags_AlwaysHorizontalScrollbar | ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoMove);
    state.focused = ImGui::IsWindowFocused();
    // The editor draws into it.
    state.editor.SetImGuiChildIgnored(true);
    state.editor.Render();
    ImGui::EndChild();
  } else {
    state.focused = false;
  }
  ImGui::End();
  // A change restarts the countdown.
  if (state.editor.IsTextChanged()) state.countdown = 50;
  // The countdown, and applying when it runs out.
  if (state.countdown > 0) {
    if (--state.countdown == 0) apply(state);
  } else {
    apply(state);
  }
}
