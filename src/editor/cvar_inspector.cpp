/*
 * Draws a component's cvar tree as ImGui widgets, edited in place. ui_handle_cvar_tree_node
 * recurses through the branches, drawing child branches before the branch's own variables. Each
 * row goes through ui_handle_cvar_tree_node_cvar, which draws the expose and "K" buttons and then
 * lets valueWidget pick one widget helper by the variable's type. A reported change goes to the
 * owning component's VariableChanged, and the variable is keyed again when the current sequencer
 * frame already holds a key. The map behind drawnRows records each row's rectangles with the ImGui
 * frame count, so ui_cvar_row_rects answers only for rows drawn in the current frame.
 */
#include "editor/cvar_inspector.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor/shader_editor_state.h"
#include "editor/widgets/curve_edit.h"
#include "editor/widgets/gradient_edit.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/ids.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/scene/atlas.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "sequencer/sequencer.h"

namespace {

// Icon font glyphs (merged into the default font by uiSetup).
constexpr const char* kIconCircle = "\xef\x84\x91";       // U+F111, a filled circle
constexpr const char* kIconCircleMinus = "\xef\x81\x96";  // U+F056, a circled minus

// The label wins when it is set; an empty label falls back to the name, so every row still gets
// visible text.
const char* rowLabel(const Cvar* cvar) { return cvar->label.empty() ? cvar->name.c_str() : cvar->label.c_str(); }

// The width unit of the value widgets.
float widthUnit() { return std::trunc(ImGui::GetWindowContentRegionMax().x); }

// The node's own owner comes first; otherwise the search goes to CvarTreeFindOwner on the parent,
// so an ownerless branch uses an ancestor's component. A root without an owner gives null.
EngineComponent* resolveOwner(CvarTreeNode* node) {
  if (node->owner) return node->owner;
  return node->parent ? CvarTreeFindOwner(node->parent) : nullptr;
}

// True only when the variable has a track and one of its keys sits exactly on frame; without
// keyframes the track is never fetched.
bool hasKeyAt(Cvar* cvar, int frame) {
  if (!Sequencer::HasKeyframes(cvar)) return false;
  for (const Keyframe& key : Sequencer::GetTrack(cvar).keys)
    if (key.frame == frame) return true;
  return false;
}

// The types that get the expose circle; any other type gets a 20-wide spacer in its place, so the
// value widgets of all rows stay aligned.
bool exposable(int type) {
  switch (type) {
    case CvarTypeFloat:
    case CvarTypeInt:
    case CvarTypeColor:
    case CvarTypeFloat3:
    case CvarTypeEnum:
    case CvarTypeBool:
    case CvarTypeResource:
    case CvarTypeFloat2:
      return true;
    default:
      return false;
  }
}

// The rows drawn, by variable, with the frame that drew them last.
struct DrawnRow {
  // -1 until the row is first drawn; compared with ImGui::GetFrameCount so that entries left from
  // earlier frames read as not drawn.
  int frame = -1;
  CvarRowRects rects;
};
// Keyed by the variable's address. Entries stay once made, and ui_cvar_row_rects filters them by
// frame.
std::unordered_map<const Cvar*, DrawnRow>& drawnRows() {
  static std::unordered_map<const Cvar*, DrawnRow> rows;
  return rows;
}

// The last item's screen rectangle in the min x, min y, max x, max y order of CvarRowRects.
void lastItemRect(float out[4]) {
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  out[0] = min.x;
  out[1] = min.y;
  out[2] = max.x;
  out[3] = max.y;
}

// Each button is followed by SameLine, so the value widget continues on the same row. The caller
// guarantees node->owner is set. The "K" click is only reported here; the key itself is set after
// the value widget has run.
void leadingButtons(CvarTreeNode* node, Cvar* cvar, bool& keyClicked) {
  if (exposable(cvar->type)) {
    ImGui::PushStyleColor(ImGuiCol_Text, cvar->graph_exposed ? ImVec4(0.3f, 1.0f, 0.3f, 1.0f) : ImVec4(1, 1, 1, 1));
    bool clicked = ImGui::Button(kIconCircle);
    ImGui::PopStyleColor();
    if (clicked) {
      // The flag flips before ExposeVariable is called, so that call sees the new state.
      cvar->graph_exposed = !cvar->graph_exposed;
      node->owner->ExposeVariable(cvar);
    }
  } else {
    ImGui::Dummy(ImVec2(20, 0));
  }
  ImGui::SameLine();
  if (cvar->animatable) {
    ImVec4 colour(1, 1, 1, 1);
    if (Sequencer::HasKeyframes(cvar))
      colour = hasKeyAt(cvar, sequencerFrame) ? ImVec4(0.7f, 0.3f, 0.1f, 1.0f) : ImVec4(0.3f, 1.0f, 0.1f, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    keyClicked = ImGui::Button("K");
    ImGui::PopStyleColor();
    // This writes into the entry that ui_handle_cvar_tree_node_cvar reset just before, so keyable
    // stays false on rows without "K".
    DrawnRow& row = drawnRows()[cvar];
    row.rects.keyable = true;
    lastItemRect(row.rects.key);
  } else {
    ImGui::Dummy(ImVec2(16, 0));
  }
  ImGui::SameLine();
}

// The gradient resource's editor copy as a small bar inside the resource combo.
void gradientPreview(Resource* resource) {
  const Gradient* gradient = static_cast<GradientResource*>(resource)->gradient;
  if (!gradient) return;
  ImGui::PushID(resource->name.c_str());
  ImGui::BeginChild("Preview", ImVec2(100, 12), false, ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoBackground);
  // The evaluator of the shown copy is set on every draw from the gradient's current
  // interpolation, so a change of interpolation shows at once.
  ImGradient& shown = gradient_editor_cache_get(gradient);
  if (gradient->interpolation == GradientLABSpline) shown.evaluator = &ImGradientCieLABCurveEvaluator::instance;
  else shown.evaluator = &ImGradientDefaultEvaluator::instance;
  ImGui::GradientButton(&shown);
  ImGui::EndChild();
  ImGui::PopID();
}

// The curve variable's interpolation type and its curve widget. The curve is edited in place, so
// no change is reported.
void curveWidget(Cvar* cvar) {
  if (!cvar->curve) return;
  CvarCurve& curve = *cvar->curve;
  int type = curve.curve_type;
  // Only the displayed index is clamped. A stored 9 shows as Linear, and curve_type is rewritten
  // only when the user picks an entry.
  if (type < 0 || type > CurvePredefinedSmoothstep) type = CurveLinear;
  ImGui::SetNextItemWidth(widthUnit() * 0.5f);
  if (ImGui::Combo("Interpolation Type", &type, curveTypeNames, 6)) curve.curve_type = type;
  CurveEdit delegate(curve);
  ImCurveEdit::Edit(delegate, ImVec2(ImGui::GetContentRegionAvail().x, 100.0f), ImGui::GetID("Curve"));
}

// Counts entries up to the terminating null; the list must end with a null pointer.
int enumOptionCount(const char** options) {
  int count = 0;
  while (options[count]) ++count;
  return count;
}

bool enumWidget(Cvar* cvar, float width) {
  if (!cvar->enum_options) return false;
  const int count = enumOptionCount(cvar->enum_options);
  if (count == 0) return false;
  // A stored index outside the list previews its nearest option.
  int current = cvarInspectorToInt(cvar->value[0]);
  // With three options, a stored 7 previews option 2 and a stored -1 previews option 0. The stored
  // value changes only when an entry is selected.
  if (current < 0) current = 0;
  if (current > count - 1) current = count - 1;
  bool changed = false;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(rowLabel(cvar), cvar->enum_options[current], ImGuiComboFlags_HeightLargest)) {
    for (int j = 0; j < count; ++j) {
      ImGui::PushID(j);
      if (ImGui::Selectable(cvar->enum_options[j], j == current)) {
        cvar->value[0] = float(j);
        changed = true;
      }
      if (j == current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

bool intWidget(Cvar* cvar, float width) {
  // A stored -1 shows as 4294967295. Writing back through int32_t restores -1, so the round trip
  // keeps negative values.
  uint32_t shown = uint32_t(cvarInspectorToInt(cvar->value[0]));
  ImGui::SetNextItemWidth(width);
  bool changed = ImGui::InputScalar(rowLabel(cvar), ImGuiDataType_U32, &shown, nullptr, nullptr, "%u",
                                    ImGuiInputTextFlags_EnterReturnsTrue);
  // The value is written back on every draw, not only on change, so a stored 2.7 becomes 2.0 as
  // soon as the row is drawn.
  cvar->value[0] = float(int32_t(shown));
  return changed;
}

// Each material that a material variable was registered with (a slot registers its variable with
// the material it derived), by the variable's branch path ("Sphere/materials/Material 2").
void collectHolders(const CvarTreeNode* branch, const std::string& path,
                    std::unordered_map<const Material*, std::string>& holders) {
  // emplace keeps the first path found. A material held by two variables is named after the first
  // in tree order, where a branch's own variables come before its children.
  for (const Cvar* c : branch->cvars)
    if (c->type == CvarTypeMaterial && c->root_material) holders.emplace(c->root_material, path);
  for (const CvarTreeNode* child : branch->children) collectHolders(child, path + "/" + child->name, holders);
}

// What the list calls each material of a family. Derived materials carry their root's name, so
// that name would read the same for all of them: a derived one is called by the node variable
// that holds it ("Painted", "Sphere/materials/Material 2"), or by its own name when no variable of
// the current project holds it; a name already given gets its place in the list after it.
std::vector<std::string> materialListNames(const std::vector<Material*>& items) {
  std::unordered_map<const Material*, std::string> holders;
  // Holders are gathered from every component's tree on each call, that is, each time a material
  // combo is drawn.
  if (currentComponents)
    for (EngineComponent* component : *currentComponents)
      if (const CvarTreeNode* tree = component ? component->GetCvarTree() : nullptr)
        collectHolders(tree, tree->name, holders);
  std::vector<std::string> names;
  for (size_t i = 0; i < items.size(); ++i) {
    // Only derived materials (root set) look for a holder; a root keeps its own name.
    auto held = items[i]->root ? holders.find(items[i]) : holders.end();
    std::string name = held != holders.end() ? held->second : items[i]->name;
    // Duplicates get their index: two unheld items both named "Steel" at 0 and 1 read "Steel" and
    // "Steel #1".
    if (std::find(names.begin(), names.end(), name) != names.end()) name += " #" + std::to_string(i);
    names.push_back(name);
  }
  return names;
}

bool materialWidget(Cvar* cvar, float width) {
  Material* root = cvar->root_material;
  if (!root) return false;
  // The family: its root, then every material derived from that root; the chosen one is listed
  // even when it belongs to no family any more.
  std::vector<Material*> items = materialFamily(root);
  if (cvar->material && std::find(items.begin(), items.end(), cvar->material) == items.end())
    items.push_back(cvar->material);
  // current stays 0, the root, when no material is chosen.
  int current = 0;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == cvar->material) current = int(i);
  const std::vector<std::string> names = materialListNames(items);
  bool changed = false;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(rowLabel(cvar), names[size_t(current)].c_str())) {
    for (size_t i = 0; i < items.size(); ++i) {
      ImGui::PushID(int(i));
      if (ImGui::Selectable(names[i].c_str(), int(i) == current)) {
        LOG_INFO("Selected material:%d : %s", int(i), names[i].c_str());
        cvar->material = items[i];
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// The list heads with the current value ("<undefined>" when empty), then the other resources of
// the type: it names the value once, and choosing the head keeps it. Only the clear button beside
// the list empties a value.
bool resourceWidget(Cvar* cvar, float width) {
  // A resource type of 0 draws nothing and reports no change.
  if (cvar->resource_type == 0) return false;
  bool changed = false;
  ImGui::BeginGroup();
  std::vector<Resource*> resources;
  if (currentResources) resources = get_resources_of_type(currentResources, cvar->resource_type);
  // listed and items run in parallel; index 0 is the head, with a null resource.
  std::vector<Resource*> listed = {nullptr};  // each item's resource to take; null for the head
  std::vector<std::string> items = {cvar->text.empty() ? std::string("<undefined>") : cvar->text};
  Resource* named = nullptr;  // the resource the value names
  for (Resource* resource : resources) {
    // The resource the value names is left out of the body of the list and reached through the
    // head, so it appears once.
    if (resource->name == cvar->text) {
      named = resource;
      continue;
    }
    items.push_back(resource->name);
    listed.push_back(resource);
  }
  // The value names no resource of this type (for example, one that was deleted or renamed); head
  // and list are drawn in red.
  const bool dangling = !cvar->text.empty() && !named;
  if (dangling) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.8f, 0.2f, 0.2f, 1.0f));
  float comboWidth = width;
  if (!cvar->text.empty()) {
    const float before = ImGui::GetCursorPosX();
    if (ImGui::Button(kIconCircleMinus)) {
      cvar->text.clear();
      changed = true;
    }
    ImGui::SameLine();
    // The combo is narrowed by the width the clear button and its spacing actually took, measured
    // by how far the cursor moved.
    comboWidth -= ImGui::GetCursorPosX() - before;
  }
  ImGui::SetNextItemWidth(comboWidth);
  if (ImGui::BeginCombo(rowLabel(cvar), items.front().c_str(), ImGuiComboFlags_HeightLargest)) {
    for (size_t i = 0; i < items.size(); ++i) {
      ImGui::PushID(int(i));
      // The head row previews the named resource, since listed[0] is null.
      Resource* shown = i == 0 ? named : listed[i];
      if (shown && cvar->resource_type == ResourceType_Gradient) gradientPreview(shown);
      // Another resource is taken by its name; the head keeps the value.
      if (ImGui::Selectable(items[i].c_str(), i == 0) && listed[i]) {
        cvar->text = listed[i]->name;
        changed = true;
      }
      if (i == 0) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (dangling) ImGui::PopStyleColor();
  if (cvar->resource_type == ResourceType_Texture && cvar->show_remap) {
    float range[2] = {cvar->texture.remap_from, cvar->texture.remap_to};
    ImGui::SetNextItemWidth(width);
    if (ImGui::DragFloat2("Remap", range, 0.001f, -1.0f, 2.0f, "%.3f")) {
      cvar->texture.remap_from = range[0];
      cvar->texture.remap_to = range[1];
      changed = true;
    }
    ImGui::SameLine();
    // clip_01 is stored as an int; the checkbox works on a bool copy.
    bool clip = cvar->texture.clip_01 != 0;
    if (ImGui::Checkbox("Clamp to [0,1]", &clip)) {
      cvar->texture.clip_01 = clip ? 1 : 0;
      changed = true;
    }
  }
  ImGui::EndGroup();
  return changed;
}

// "-> Editor": makes the variable the shader editor's target.
void sendToShaderEditor(CvarTreeNode* node, Cvar* cvar) {
  // A uuid is assigned first, because the shader editor refers to its target by uuid.
  if (cvar->uuid == 0) cvar->uuid = uuidNext();
  EngineComponent* owner = resolveOwner(node);
  if (!owner) return;
  ShaderEditorState& state = uiShaderEditorState();
  // Clicking again for the current target does nothing, so the editor's open text is not replaced.
  if (state.targetUuid == cvar->uuid) return;
  // The variable is looked up again by uuid in the owner's tree, and the editor opens with that
  // record's text and name.
  Cvar* found = CvarTreeFindByUuid(cvar->uuid, owner->GetCvarTree());
  if (!found) return;
  state.Open(owner->id, cvar->uuid, found->text);
  state.targetCvar = found->name;
}

bool textWidget(CvarTreeNode* node, Cvar* cvar) {
  if (!cvar->multiline) return ImGui::InputText(rowLabel(cvar), &cvar->text);
  ImGui::TextUnformatted(rowLabel(cvar));
  ImGui::SameLine();
  if (ImGui::Button("-> Editor")) sendToShaderEditor(node, cvar);
  // The box is 50 narrower than the window's content region.
  const float w = ImGui::GetWindowContentRegionMax().x - 50.0f;
  return ImGui::InputTextMultiline("##TextEditor", &cvar->text, ImVec2(w, 150.0f));
}

bool valueWidget(CvarTreeNode* node, Cvar* cvar) {
  const float half = widthUnit() * 0.5f;
  const char* label = rowLabel(cvar);
  switch (cvar->type) {
    case CvarTypeFloat:
      ImGui::SetNextItemWidth(half);
      // Equal bounds (for example 0 and 0) mean unbounded input instead of a slider.
      if (cvar->min == cvar->max) return ImGui::InputFloat(label, &cvar->value[0]);
      return ImGui::SliderFloat(label, &cvar->value[0], cvar->min, cvar->max, "%.5f");
    case CvarTypeInt:
      return intWidget(cvar, half);
    case CvarTypeButton:
      return ImGui::Button(label);
    case CvarTypeColor: {
      ImGuiColorEditFlags flags = ImGuiColorEditFlags_Float | ImGuiColorEditFlags_HDR;
      if (!cvar->has_alpha) flags |= ImGuiColorEditFlags_NoAlpha;
      ImGui::SetNextItemWidth(half);
      return ImGui::ColorEdit4(label, cvar->value, flags);
    }
    case CvarTypeFloat3:
    case CvarTypeFloat2: {
      // The fine step scales both the speed and the range: 0.1 gives ±150, 1.0 gives ±1500.
      const float speed = cvar->fine_step ? 0.1f : 1.0f;
      ImGui::SetNextItemWidth(half);
      if (cvar->type == CvarTypeFloat3)
        return ImGui::DragFloat3(label, cvar->value, speed, -1500.0f * speed, 1500.0f * speed, "%.6f");
      return ImGui::DragFloat2(label, cvar->value, speed, -1500.0f * speed, 1500.0f * speed, "%.6f");
    }
    case CvarTypeEnum:
      return enumWidget(cvar, half);
    case CvarTypeCurve:
      // The curve is edited in place, so no change is reported.
      curveWidget(cvar);
      return false;
    case CvarTypeMaterial:
      return materialWidget(cvar, half);
    case CvarTypeBool: {
      // Anything above 0.5 counts as on. The value is stored back as exactly 0 or 1 on every draw.
      bool on = cvar->value[0] > 0.5f;
      bool changed = ImGui::Checkbox(label, &on);
      cvar->value[0] = on ? 1.0f : 0.0f;
      return changed;
    }
    case CvarTypeResource:
      return resourceWidget(cvar, half);
    case CvarTypeText:
      return textWidget(node, cvar);
    default:
      return false;
  }
}

}  // namespace

int cvarInspectorToInt(float value) {
  // NaN is checked first because it fails every comparison below, and converting it to int is
  // undefined.
  if (std::isnan(value)) return 0;
  if (value <= float(INT_MIN)) return INT_MIN;
  // float(INT_MAX) rounds up to 2^31, which no int holds.
  if (value >= 2147483648.0f) return INT_MAX;
  return int(value);
}

ImVec4 ui_tint_color_by_hue(const ImVec4& theme, const ImVec4& node) {
  // A grey branch colour has no meaningful hue, so the theme colour is returned unchanged.
  if (node.x == node.y && node.y == node.z) return theme;
  float themeH, themeS, themeV, nodeH, nodeS, nodeV;
  ImGui::ColorConvertRGBtoHSV(theme.x, theme.y, theme.z, themeH, themeS, themeV);
  ImGui::ColorConvertRGBtoHSV(node.x, node.y, node.z, nodeH, nodeS, nodeV);
  ImVec4 out(0, 0, 0, theme.w);
  // Hue from the branch colour, saturation and value from the theme; alpha comes from the theme
  // through out.
  ImGui::ColorConvertHSVtoRGB(nodeH, themeS, themeV, out.x, out.y, out.z);
  return out;
}

bool ui_handle_cvar_tree_node_cvar(CvarTreeNode* node, Cvar* cvar) {
  const VisibilityConditionOutput visibility = cvar->visibility.Evaluate();
  // Hidden and read-only rows return before the drawnRows entry is touched, so ui_cvar_row_rects
  // reports them as not drawn.
  if (visibility == CvarVisibilityCondition::Hidden) return false;
  if (cvar->read_only) {
    ImGui::Indent();
    if (!cvar->text.empty()) ImGui::Text("%s", cvar->text.c_str());
    else ImGui::Text("%s %.3f", rowLabel(cvar), double(cvar->value[0]));
    ImGui::Unindent();
    return false;
  }
  ImGui::PushID(cvar->name.c_str());
  const bool disabled = visibility == CvarVisibilityCondition::Disabled;
  if (disabled) ImGui::BeginDisabled();
  bool keyClicked = false;
  // The entry is reset on each draw, so a row that lost its "K" button keeps no old key rectangle.
  drawnRows()[cvar] = DrawnRow{};
  // Without an owner there is no expose or key button; leadingButtons dereferences node->owner.
  if (node->owner) leadingButtons(node, cvar, keyClicked);
  const bool changed = valueWidget(node, cvar);
  {
    DrawnRow& row = drawnRows()[cvar];
    row.frame = ImGui::GetFrameCount();
    row.rects.drawn = true;
    // The value rectangle is that of the last item the widget drew: the whole group for resource
    // rows, and the multiline box for text rows.
    lastItemRect(row.rects.value);
  }
  // A click always keys the variable. An edit keys it again only when a key already sits on the
  // current frame, so editing between keys adds none.
  if (keyClicked || (changed && hasKeyAt(cvar, sequencerFrame))) {
    if (cvar->uuid == 0) cvar->uuid = uuidNext();
    Sequencer::SetKeyframe(cvar, sequencerFrame);
  }
  if (disabled) ImGui::EndDisabled();
  ImGui::PopID();
  return changed;
}

Cvar* ui_handle_cvar_tree_node(CvarTreeNode* node) {
  if (!node || !node->visible) return nullptr;
  // Only childless branches are checked; a branch with children is drawn even when all of its own
  // variables are hidden.
  if (node->children.empty()) {
    bool anyShown = false;
    for (const Cvar* cvar : node->cvars) anyShown = anyShown || !cvar->hidden;
    if (!anyShown) return nullptr;
  }
  // The label is added in brackets, for example "Light (Key)".
  const std::string title = node->label.empty() ? node->name : node->name + " (" + node->label + ")";
  const ImVec4 tint(node->color[0], node->color[1], node->color[2], node->color[3]);
  const ImVec4 header = ImGui::ColorConvertU32ToFloat4(ImGui::GetColorU32(ImGuiCol_Header));
  const ImVec4 headerActive = ImGui::ColorConvertU32ToFloat4(ImGui::GetColorU32(ImGuiCol_HeaderActive));
  ImGui::PushStyleColor(ImGuiCol_Header, ui_tint_color_by_hue(header, tint));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, ui_tint_color_by_hue(headerActive, tint));
  ImGuiTreeNodeFlags flags =
      ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_AllowItemOverlap | ImGuiTreeNodeFlags_FramePadding;
  // DefaultOpen applies only until ImGui has stored its own open state for this node.
  if (node->open) flags |= ImGuiTreeNodeFlags_DefaultOpen;
  Cvar* result = nullptr;
  const bool open = ImGui::TreeNodeEx(title.c_str(), flags);
  if (open) {
    ImGui::PushID(node->name.c_str());
    ImGui::BeginGroup();
    for (CvarTreeNode* child : node->children)
      if (Cvar* changed = ui_handle_cvar_tree_node(child)) result = changed;
    // The owner is resolved through the parents, so variables of an ownerless sub-branch still
    // reach a component's VariableChanged.
    EngineComponent* owner = resolveOwner(node);
    for (Cvar* cvar : node->cvars) {
      if (cvar->hidden) continue;
      if (ui_handle_cvar_tree_node_cvar(node, cvar)) {
        if (owner) owner->VariableChanged(cvar);
        result = cvar;
      }
    }
    ImGui::PopID();
    ImGui::EndGroup();
    ImGui::TreePop();
  }
  // Both header colours are popped whether or not the node opened.
  ImGui::PopStyleColor(2);
  node->open = open;
  return result;
}

CvarRowRects ui_cvar_row_rects(const Cvar* cvar) {
  auto it = drawnRows().find(cvar);
  // Rows not drawn in the current frame answer with an empty record, whose drawn flag is false.
  if (it == drawnRows().end() || it->second.frame != ImGui::GetFrameCount()) return CvarRowRects{};
  return it->second.rects;
}
