#include "editor/windows/gradient_manager_window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "editor/layout.h"
#include "editor/widgets/gradient_edit.h"
#include "engine/core/log.h"
#include "engine/graph/resource.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/shared_gradients.h"

namespace {

constexpr const char* kEditGlyph = "\xef\x87\x9e";    // U+F1DE sliders
constexpr const char* kDeleteGlyph = "\xef\x87\xb8";  // U+F1F8 trash
constexpr const char* kCloneGlyph = "\xef\x89\x8d";   // U+F24D clone
constexpr const char* kInterpolationNames[] = {"Linear", "LABSpline"};

// The first of `stem` 1, 2, 3, ... that no resource of the current project holds, nor of any
// other project that shares the gradients.
template <typename MakeName>
std::string firstFreeName(MakeName makeName) {
  for (int i = 1;; ++i) {
    std::string name = makeName(i);
    if (!get_by_name(name) && sharedGradientNameFree(name)) return name;
  }
}

// Every project shares the gradient: it goes into the one shared list.
void insertGradient(const std::string& name, Gradient* gradient) {
  auto* record = new GradientResource(name);
  record->gradient = gradient;
  if (!sharedGradientAdd(record)) {  // the name was checked free just before
    delete gradient;
    delete record;
  }
}

// A name another resource holds, in any project, is refused: a map keeps one resource per name
// and neither may be lost. An empty name is refused too. The refusal is said where the name was
// typed, and logged.
void renameGradient(GradientManagerState& state, GradientResource* record, const std::string& name) {
  if (name == record->name) return;
  if (sharedGradientRename(record, name)) return;
  const char* why = name.empty() ? "empty" : "taken by another resource";
  LOG_WARN("Gradient <%s> not renamed: the name <%s> is %s", record->name.c_str(), name.c_str(), why);
  state.refusedRename = record->gradient;
  state.refusal = fmt::format("Not renamed: the name <{0}> is {1}", name, why);
}

// The refusal under the name field (the last item), over what lies below it: it takes no room
// in the row and no input, so nothing moves and every click goes where it was aimed.
void showRefusal(const GradientManagerState& state) {
  const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 2.0f);
  // Sized here rather than fitted, so it shows in its first frame.
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const ImVec2 text = ImGui::CalcTextSize(state.refusal.c_str());
  ImGui::SetNextWindowPos(below);
  ImGui::SetNextWindowSize(ImVec2(text.x + 2.0f * padding.x, text.y + 2.0f * padding.y));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin("##GradientRenameRefused", nullptr, flags);
  ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.3f, 1.0f), "%s", state.refusal.c_str());
  ImGui::End();
}

// Takes the record out of every project and frees it with its gradient; nothing keeps naming
// them.
void deleteGradient(GradientManagerState& state, GradientResource* record) {
  gradient_editor_cache_forget(record->gradient);
  if (state.editing == record->gradient) state.editing = nullptr;
  if (state.refusedRename == record->gradient) state.refusedRename = nullptr;
  sharedGradientDelete(record);
}

void cloneGradient(const GradientResource& source) {
  auto* gradient = new Gradient();
  gradient->keys = source.gradient->keys;
  gradient->interpolation = source.gradient->interpolation;
  gradient->atlasRow = -1;
  const std::string name = firstFreeName([&](int i) { return fmt::format("{0} Clone #{1}", source.name, i); });
  insertGradient(name, gradient);
}

std::vector<GradientManagerRow> lastRows;

void itemRect(float out[4]) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  out[0] = a.x, out[1] = a.y, out[2] = b.x, out[3] = b.y;
}
void rectAt(const ImVec2& a, float w, float h, float out[4]) {
  out[0] = a.x, out[1] = a.y, out[2] = a.x + w, out[3] = a.y + h;
}

void tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// The atlas is one for the run: its rows follow the shared list.
std::vector<Gradient*> sharedGradients() {
  std::vector<Gradient*> gradients;
  for (Resource* r : get_resources_of_type(sharedGradientOwner(), ResourceType_Gradient))
    if (Gradient* g = static_cast<GradientResource*>(r)->gradient) gradients.push_back(g);
  return gradients;
}

}  // namespace

const std::vector<GradientManagerRow>& gradientManagerLastRows() { return lastRows; }

GradientManagerState& uiGradientManagerState() {
  static GradientManagerState state;
  return state;
}

void ui_gradient_manager_window(GradientManagerState& state) {
  lastRows.clear();
  if (!currentResources) return;
  bool changed = false;
  // A refusal stays until the user acts again: a click on its own field takes it away there.
  const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  const Gradient* refusedBefore = state.refusedRename;
  ImGui::BeginChild("Gradients");
  // The rows' width leaves the list's scroll bar its room whether it shows or not: an editor
  // opened below brings the bar in, and would otherwise narrow every row under the pointer.
  const float listWidth =
      ImGui::GetWindowWidth() - 2.0f * ImGui::GetWindowContentRegionMin().x - ImGui::GetStyle().ScrollbarSize;
  if (ImGui::Button("Add")) {
    auto* gradient = new Gradient();
    gradient->keys.push_back(GradientKey{1.0f, 1.0f, 1.0f, 1.0f, 0.0f});
    gradient->interpolation = GradientLinear;
    gradient->atlasRow = -1;
    insertGradient(firstFreeName([](int i) { return fmt::format("Unnamed Gradient {0}", i); }), gradient);
  }
  for (Resource* resource : get_resources_of_type(currentResources, ResourceType_Gradient)) {
    auto* record = static_cast<GradientResource*>(resource);
    Gradient* gradient = record->gradient;
    if (!gradient) continue;
    ImGui::PushID(record);
    const bool editing = gradient == state.editing;
    // At most 512 wide: in a narrower panel the region stays inside it.
    const float regionWidth = std::min(512.0f, std::max(listWidth, 1.0f));
    ImGui::BeginChild("GradientEditor", ImVec2(regionWidth, editing ? 500.0f : 64.0f));
    if (gradient->atlasRow == -1) changed = true;
    if (!gradient_editor_cache_has(gradient)) changed = true;
    ImGradient& entry = gradient_editor_cache_get(gradient);  // made from the keys when missing
    entry.evaluator = gradient_editor_evaluator_for(gradient->interpolation);

    // The row: the name takes what the buttons and the combo leave; the row wraps in a region
    // too narrow for it, so every control stays within reach.
    const std::string editLabel = fmt::format("{0}##Edit", kEditGlyph);
    const std::string deleteLabel = fmt::format("{0}##Del", kDeleteGlyph);
    const std::string cloneLabel = fmt::format("{0}##Clone", kCloneGlyph);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float comboWidth =
        ImGui::CalcTextSize(kInterpolationNames[1]).x + 2.0f * style.FramePadding.x + ImGui::GetFrameHeight();
    const float others = UiFlow::buttonWidth(editLabel.c_str()) + UiFlow::buttonWidth(deleteLabel.c_str()) +
                         UiFlow::buttonWidth(cloneLabel.c_str()) + UiFlow::labelledWidth(comboWidth, "Interpolation") +
                         4.0f * style.ItemSpacing.x;
    const float nameWidth = std::max(64.0f, ImGui::GetContentRegionAvail().x - others);
    UiFlow flow;
    std::string name = record->name;  // edited as a copy, applied on Enter
    flow.next(nameWidth);
    ImGui::SetNextItemWidth(nameWidth);
    const bool entered = ImGui::InputText("##Name", &name, ImGuiInputTextFlags_EnterReturnsTrue);
    GradientManagerRow shown;
    shown.name = record->name;
    itemRect(shown.nameField);
    if (state.refusedRename == gradient && ImGui::IsItemActivated()) state.refusedRename = nullptr;
    if (entered) renameGradient(state, record, name);
    if (state.refusedRename == gradient) showRefusal(state);
    if (flow.button(editLabel.c_str())) state.editing = gradient;
    itemRect(shown.editButton);
    tooltip("Edit");
    const bool deleted = flow.button(deleteLabel.c_str());
    tooltip("Delete");
    if (deleted) {
      ImGui::EndChild();
      ImGui::PopID();
      deleteGradient(state, record);
      changed = true;
      continue;
    }
    if (flow.button(cloneLabel.c_str())) {
      cloneGradient(*record);
      changed = true;
    }
    tooltip("Clone");
    const int current = gradient->interpolation == GradientLABSpline ? 1 : 0;
    flow.next(UiFlow::labelledWidth(comboWidth, "Interpolation"));
    ImGui::SetNextItemWidth(comboWidth);
    rectAt(ImGui::GetCursorScreenPos(), comboWidth, ImGui::GetFrameHeight(), shown.interpolation);
    if (ImGui::BeginCombo("Interpolation", kInterpolationNames[current])) {
      for (int i = 0; i < 2; ++i)
        if (ImGui::Selectable(kInterpolationNames[i], i == current)) {
          gradient->interpolation = i;
          entry.evaluator = gradient_editor_evaluator_for(i);
          changed = true;
        }
      ImGui::EndCombo();
    }
    shown.editing = editing;
    lastRows.push_back(shown);
    if (editing) {
      if (ImGui::GradientEditor(&entry)) {
        gradient->keys.clear();
        for (const auto& mark : entry.getMarks())
          gradient->keys.push_back(GradientKey{mark->r, mark->g, mark->b, 1.0f, mark->position});
        changed = true;
      }
    } else if (ImGui::GradientButton(&entry)) {
      state.editing = gradient;
    }
    if (editing || changed) entry.RefreshCache();
    ImGui::EndChild();
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (clicked && refusedBefore && state.refusedRename == refusedBefore) state.refusedRename = nullptr;
  if (changed) gradientAtlasUpdate(sharedGradients());
}
