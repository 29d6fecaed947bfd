/*
 * Builds the "Node Configuration Editor" from two sources, the pinned uuid set and the node
 * editor's selection. For each shown component it draws a pin button, the tags editor, a name
 * field and the cvar tree. The cvar inspector reports a variable changed this frame. With Shift
 * held, copyToSameType finds the branch holding that variable in the source's tree by its path. It
 * then writes the value into the variable of the same name under that path in every other shown
 * component of the same type, and tells each owner. shownComponents sets the selected and pinned
 * flags of the components it lists, after the node editor window has cleared them.
 */
#include "editor/windows/node_configuration_window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "editor/cvar_inspector.h"
#include "editor/node_editor.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"

// An ordered set, so pinned components are listed by increasing uuid and each at most once.
std::set<uint64_t> pinnedComponents;

namespace {

constexpr const char* kPinGlyph = "\xef\x82\x8d";  // U+F08D

// Linear search of the current project's components; null when none has this uuid. The caller has
// already checked that currentComponents is not null.
EngineComponent* componentByUuid(uint64_t uuid) {
  for (EngineComponent* c : *currentComponents)
    if (c && c->uuid == uuid) return c;
  return nullptr;
}

// Pinned components by increasing uuid, then the node editor's selection in its order; a
// selected component that is also pinned is listed once, as pinned.
std::vector<EngineComponent*> shownComponents() {
  std::vector<EngineComponent*> shown;
  const std::vector<int> noSelection;
  // Without a node editor the selection is taken as empty, so only pinned components can be
  // listed.
  const std::vector<int>& selection = nodeEditor ? nodeEditor->selectedNodeIds : noSelection;
  // An empty result also covers a project with no component list.
  if (!currentComponents || (selection.empty() && pinnedComponents.empty())) return shown;
  for (uint64_t uuid : pinnedComponents)
    if (EngineComponent* c = componentByUuid(uuid)) {
      // A pinned uuid whose component is gone is skipped without being removed from the set.
      c->pinned = true;
      shown.push_back(c);
    }
  for (int nodeId : selection)
    if (EngineComponent* c = nodeEditorFindComponent(nodeId)) {
      c->selected = true;
      // For example, pinned {5} and a selection holding uuids 7 then 5 gives [5, 7]; 5 is still
      // flagged selected.
      if (!pinnedComponents.count(c->uuid)) shown.push_back(c);
    }
  return shown;
}

// The branch of `node`'s subtree that holds the variable, or null.
CvarTreeNode* branchHolding(CvarTreeNode* node, const Cvar* cvar) {
  // Depth first: the node's own variables, then each child in order; the first branch found is
  // returned.
  if (!node) return nullptr;
  for (const Cvar* v : node->cvars)
    if (v == cvar) return node;
  for (CvarTreeNode* child : node->children)
    if (CvarTreeNode* found = branchHolding(child, cvar)) return found;
  return nullptr;
}

// Follows "a/b/c" down from `start` by exact branch names; `start` itself for an empty path.
CvarTreeNode* branchAtPath(CvarTreeNode* start, const std::string& path) {
  CvarTreeNode* branch = start;
  size_t begin = 0;
  while (branch && begin < path.size()) {
    // For example, "a/b" finds branch "a" under start, then "b" under it; a missing name makes
    // branch null, which ends the loop with null.
    size_t slash = path.find('/', begin);
    if (slash == std::string::npos) slash = path.size();
    branch = CvarTreeFindBranch(path.substr(begin, slash - begin), 2, branch);
    begin = slash + 1;
  }
  return branch;
}

// The changed value into the same variable of every other shown component of the source's type.
void copyToSameType(const std::vector<EngineComponent*>& shown, EngineComponent* source, const Cvar* changed) {
  // The variable is matched in other trees by branch path and name, not by pointer; a variable
  // outside the source's tree copies nothing.
  CvarTreeNode* holder = branchHolding(source->GetCvarTree(), changed);
  if (!holder) return;
  const std::string path = CvarTreeGetPath(holder);
  for (EngineComponent* other : shown) {
    if (other == source || other->typeIndex != source->typeIndex) continue;
    CvarTreeNode* branch = branchAtPath(other->GetCvarTree(), path);
    Cvar* target = CvarTreeFindVariable(changed->name, branch);
    if (!target) continue;
    // Bool and int copy only the first value slot; the float and colour types copy all four. Any
    // other type copies nothing, though its owner is still told of a change.
    switch (target->type) {
      case CvarTypeBool:
      case CvarTypeInt:
        target->value[0] = changed->value[0];
        break;
      case CvarTypeFloat:
      case CvarTypeColor:
      case CvarTypeFloat3:
      case CvarTypeFloat2:
        for (int i = 0; i < 4; ++i) target->value[i] = changed->value[i];
        break;
      default:
        break;
    }
    // The owner is found from the target's branch, so the component that holds that tree is the
    // one notified.
    if (EngineComponent* owner = CvarTreeFindOwner(branch)) owner->VariableChanged(target);
  }
}

void pinToggle(EngineComponent* c) {
  // Green text marks a pinned component; a click adds or removes its uuid, which shownComponents
  // reads on the next frame.
  const bool pinned = pinnedComponents.count(c->uuid) != 0;
  if (pinned) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.4f, 1.0f, 0.4f, 1.0f));
  const bool pressed = ImGui::Button(kPinGlyph);
  if (pinned) ImGui::PopStyleColor();
  if (!pressed) return;
  if (pinned) pinnedComponents.erase(c->uuid);
  else pinnedComponents.insert(c->uuid);
}

}  // namespace

void ui_handle_component_tags(EngineComponent* component) {
  // A copy of the tags, so the rows iterate a list that stays fixed while next is built.
  const std::vector<std::string> tags = component->tags;
  std::vector<std::string> next;
  bool changed = false;
  ImGui::PushID("Tags");
  if (ImGui::Button("Add Tag")) {
    // The new tag goes in front of the existing ones; for example, [a, b] becomes [new, a, b].
    next.insert(next.begin(), fmt::format("New Tag {0}", next.size()));
    changed = true;
  }
  for (size_t i = 0; i < tags.size(); ++i) {
    // An id per row, so each row's "Tag" field and "Remove" button do not clash with another
    // row's.
    ImGui::PushID(fmt::format("Tag{0}", i).c_str());
    std::string text = tags[i];
    if (ImGui::InputText("Tag", &text)) changed = true;
    ImGui::SameLine();
    // A removed tag is left out of next; an edited or untouched one is kept with its current text.
    if (ImGui::Button("Remove")) changed = true;
    else next.push_back(std::move(text));
    ImGui::PopID();
  }
  ImGui::PopID();
  // When nothing changed, SetTags is not called and the tags stay as they were.
  if (changed) component->SetTags(next);
}

void ui_node_configuration_editor_window() {
  ImGui::Begin("Node Configuration Editor");
  ImGui::BeginChild("NodeConfigurationEditor");
  const std::vector<EngineComponent*> shown = shownComponents();
  Cvar* changed = nullptr;
  EngineComponent* changedOwner = nullptr;
  for (size_t i = 0; i < shown.size(); ++i) {
    EngineComponent* c = shown[i];
    // Scopes every widget by the component's id, so several shown components with the same cvar
    // names do not collide.
    ImGui::PushID(c->id);
    pinToggle(c);
    ImGui::SameLine();
    ui_handle_component_tags(c);
    if (CvarTreeNode* tree = c->GetCvarTree()) {
      // The name is edited in place as typed, but NameChanged fires only when Enter is pressed.
      if (ImGui::InputText("Name", &c->name, ImGuiInputTextFlags_EnterReturnsTrue)) c->NameChanged();
      tree->open = true;
      // When several components report a change in one frame, only the last is kept for the Shift
      // copy.
      if (Cvar* cvar = ui_handle_cvar_tree_node(tree)) {
        changed = cvar;
        changedOwner = c;
      }
      // The tree's title follows the component's name, and its colour follows the category with
      // the same hue formula the node editor uses, category / 9.75.
      tree->name = c->name;
      const ComponentTypeInfo* info = component_registry_at(c->typeIndex);
      const float category = info ? float(int(info->category)) : 0.0f;
      float r = 0, g = 0, b = 0;
      ImGui::ColorConvertHSVtoRGB(category / 9.75f, 0.4f, 1.0f, r, g, b);
      tree->color[0] = r, tree->color[1] = g, tree->color[2] = b, tree->color[3] = b;
    }
    // Separators go only between components, none after the last.
    if (i + 1 < shown.size()) ImGui::Separator();
    ImGui::PopID();
  }
  // Shift is read once, after every component was drawn, and the copy goes to the same shown list
  // the frame used.
  if (changed && ImGui::GetIO().KeyShift) copyToSameType(shown, changedOwner, changed);
  ImGui::EndChild();
  ImGui::End();
}
