// The gradient widget.
// Sections: the gradient and its cache; the evaluators; drawing; the button and the editor; the
// editor cache.
#include "editor/widgets/gradient_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "engine/scene/atlas.h"

// ---- the gradient and its cache ---------------------------------------------------------------

ImGradient::ImGradient() : evaluator(&ImGradientDefaultEvaluator::instance) {}

// Destroying a gradient first drops the shared selected and dragged pointers into its marks, so
// they never outlive the marks they name.
ImGradient::~ImGradient() { clearMarks(); }

// New marks have alpha 0 and go at the end of the list; they are not sorted until RefreshCache.
// The returned pointer stays valid across sorting, because the sort moves the owning pointers and
// not the marks.
ImGradientMark* ImGradient::addMark(float position, float r, float g, float b) {
  auto mark = std::make_unique<ImGradientMark>();
  mark->r = r, mark->g = g, mark->b = b, mark->a = 0.0f;
  mark->position = position;
  marks.push_back(std::move(mark));
  return marks.back().get();
}

// A null mark is never owned. Otherwise the answer comes from comparing addresses against each
// owned mark.
bool ImGradient::owns(const ImGradientMark* mark) const {
  return mark && std::any_of(marks.begin(), marks.end(), [&](const auto& m) { return m.get() == mark; });
}

bool ImGradient::removeMark(const ImGradientMark* mark) {
  auto it = std::find_if(marks.begin(), marks.end(), [&](const auto& m) { return m.get() == mark; });
  if (it == marks.end()) return false;
  // Clears the shared pointers before the erase frees the mark, so neither is left naming freed
  // memory.
  if (gradientEditorSelectedMark == mark) gradientEditorSelectedMark = nullptr;
  if (gradientEditorDraggingMark == mark) gradientEditorDraggingMark = nullptr;
  marks.erase(it);
  return true;
}

void ImGradient::clearMarks() {
  for (const auto& m : marks) {
    if (gradientEditorSelectedMark == m.get()) gradientEditorSelectedMark = nullptr;
    if (gradientEditorDraggingMark == m.get()) gradientEditorDraggingMark = nullptr;
  }
  marks.clear();
}

void ImGradient::RefreshCache() {
  // A stable sort keeps list order among equal positions, which is the order neighbours relies on
  // to choose between them.
  std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a->position < b->position; });
  // Samples the evaluator at i / 255 for i from 0 to 255. Only RGB is kept; the alpha the
  // evaluator writes is dropped.
  for (int i = 0; i < 256; ++i) {
    float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    evaluator->Evaluate(colour, float(i) / 255.0f, *this);
    cache[i][0] = colour[0], cache[i][1] = colour[1], cache[i][2] = colour[2];
  }
}

// ---- the evaluators ---------------------------------------------------------------------------

const ImGradientDefaultEvaluator ImGradientDefaultEvaluator::instance;
const ImGradientCieLABCurveEvaluator ImGradientCieLABCurveEvaluator::instance;

namespace {
// Index of the mark with the greatest position strictly below x and of the one with the smallest
// position at or above x (the earlier in list order on equal positions); -1 when none.
void neighbours(const ImGradient& gradient, float x, int& lower, int& upper) {
  // Example: marks at 0.2, 0.5, 0.5 and 0.8 with x = 0.5 give lower = the 0.2 mark and upper = the
  // first 0.5 mark. With x = 0, no mark is below, so lower stays -1.
  const auto& marks = gradient.getMarks();
  lower = upper = -1;
  for (int i = 0; i < int(marks.size()); ++i) {
    const float p = marks[size_t(i)]->position;
    if (p < x && (lower < 0 || p > marks[size_t(lower)]->position)) lower = i;
    if (p >= x && (upper < 0 || p < marks[size_t(upper)]->position)) upper = i;
  }
}

void black(float out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
}
}  // namespace

// Example: red at 0.2 and blue at 0.6 with x = 0.3 give t = 0.25 and the colour (0.75, 0, 0.25).
void ImGradientDefaultEvaluator::Evaluate(float out[4], float x, const ImGradient& gradient) const {
  x = std::clamp(x, 0.0f, 1.0f);
  int lo, hi;
  neighbours(gradient, x, lo, hi);
  const auto& marks = gradient.getMarks();
  // No marks at all gives opaque black.
  if (lo < 0 && hi < 0) return black(out);
  // When x lies outside the marks, one side is missing and both ends become the same mark. The
  // span is then 0, so t = 0 and that mark's colour is held flat.
  const ImGradientMark& a = *marks[size_t(lo >= 0 ? lo : hi)];
  const ImGradientMark& b = *marks[size_t(hi >= 0 ? hi : lo)];
  const float span = b.position - a.position;
  // Marks at one position: the lower one's colour.
  const float t = span > 0.0f ? (x - a.position) / span : 0.0f;
  out[0] = a.r + (b.r - a.r) * t;
  out[1] = a.g + (b.g - a.g) * t;
  out[2] = a.b + (b.b - a.b) * t;
  out[3] = 1.0f;
}

// Builds a fresh key list on each call, in the marks' current order. RefreshCache sorts the marks
// before it samples.
void ImGradientCieLABCurveEvaluator::Evaluate(float out[4], float x, const ImGradient& gradient) const {
  // The engine's spline over the marks as keys, so the editor shows what the atlas holds.
  Gradient keys;
  keys.keys.reserve(gradient.getMarks().size());
  for (const auto& m : gradient.getMarks()) keys.keys.push_back({m->r, m->g, m->b, 1.0f, m->position});
  // Alpha is set before and after the engine evaluator, so the result has alpha 1 whatever that
  // evaluator leaves there.
  out[3] = 1.0f;
  GradientCieLABCurveEvaluator().Evaluate(out, x, keys);
  out[3] = 1.0f;
}

// ---- drawing ----------------------------------------------------------------------------------

ImGradientMark* gradientEditorSelectedMark = nullptr;
ImGradientMark* gradientEditorDraggingMark = nullptr;

namespace {
// Rounds to the nearest byte after clamping; for example, 0.5 gives 127.5 + 0.5, which truncates
// to 128.
int toByte(float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }
ImU32 opaque(const float rgb[3]) { return IM_COL32(toByte(rgb[0]), toByte(rgb[1]), toByte(rgb[2]), 255); }
constexpr ImU32 kGrey = IM_COL32(100, 100, 100, 255);
}  // namespace

void ImGradient::DrawGradientBar(ImVec2 pos, float width, float height) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float x = pos.x, y = pos.y, w = width, h = height;
  // A grey frame 2 px wider than the bar on every side.
  draw->AddRectFilled(ImVec2(x - 2, y - 2), ImVec2(x + w + 2, y + h + 2), kGrey);
  if (marks.empty()) draw->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), IM_COL32(255, 255, 255, 255));
  // Maps a pixel offset to a cache entry by truncation; for example, d = 100 with w = 250 gives
  // 0.4 × 255, which is entry 102.
  auto sample = [&](float d) { return cache[int(std::clamp(d / w, 0.0f, 1.0f) * 255.0f)]; };
  // Draws 2 px strips, each blending from the colour at its left edge to the colour at its right
  // edge.
  for (float d = 2.0f; d < w; d += 2.0f) {
    const ImU32 left = opaque(sample(d - 2.0f)), right = opaque(sample(d));
    draw->AddRectFilledMultiColor(ImVec2(x + d - 2, y), ImVec2(x + d, y + h), left, right, right, left);
  }
  // Moves the cursor 10 px below the bar so that the next widget does not overlap it.
  ImGui::SetCursorScreenPos(ImVec2(x, y + h + 10));
}

void ImGradient::DrawGradientMarks(ImVec2 pos, float width, float height) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float b = pos.y + height;
  for (const auto& owned : marks) {
    ImGradientMark* mark = owned.get();
    const float m = pos.x + width * mark->position;
    // With nothing selected, the first mark drawn becomes selected.
    if (!gradientEditorSelectedMark) gradientEditorSelectedMark = mark;
    draw->AddTriangleFilled(ImVec2(m, b - 6), ImVec2(m - 6, b), ImVec2(m + 6, b), kGrey);
    draw->AddRectFilled(ImVec2(m - 6, b), ImVec2(m + 6, b + 12), kGrey, 1.0f);
    draw->AddRectFilled(ImVec2(m - 5, b + 1), ImVec2(m + 5, b + 11), IM_COL32(0, 0, 0, 255), 1.0f);
    if (gradientEditorSelectedMark == mark) {
      const ImU32 green = IM_COL32(0, 255, 0, 255);
      draw->AddTriangleFilled(ImVec2(m, b - 3), ImVec2(m - 4, b + 1), ImVec2(m + 4, b + 1), green);
      draw->AddRect(ImVec2(m - 5, b + 1), ImVec2(m + 5, b + 11), green, 1.0f, 0, 1.0f);
    }
    const float rgb[3] = {mark->r, mark->g, mark->b};
    draw->AddRectFilled(ImVec2(m - 3, b + 3), ImVec2(m + 3, b + 9), opaque(rgb));
    ImGui::SetCursorScreenPos(ImVec2(m - 6, b));
    // The mark's address is pushed as the ID, so each mark's 12×12 hit box has its own ImGui ID
    // even though they share a label.
    ImGui::PushID(mark);
    ImGui::InvisibleButton("mark", ImVec2(12, 12));
    ImGui::PopID();
    // A press on a mark both selects it and starts dragging it. GradientEditor then moves the
    // dragged mark while the button stays down.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      gradientEditorSelectedMark = mark;
      gradientEditorDraggingMark = mark;
    }
  }
  ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + height + 20));
}

// ---- the button and the editor ----------------------------------------------------------------

bool ImGui::GradientButton(ImGradient* gradient) {
  if (!gradient) return false;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The bar is at least 250 px wide. For example, 400 px of room gives 300 px and 200 px of room
  // gives 250 px.
  const float width = std::max(250.0f, ImGui::GetContentRegionAvail().x - 100.0f);
  const bool clicked = ImGui::InvisibleButton("gradient_bar", ImVec2(width, 25.0f));
  gradient->DrawGradientBar(at, width, 25.0f);
  return clicked;
}

bool ImGui::GradientEditor(ImGradient* gradient) {
  if (!gradient) return false;
  // The shared marks may still name another gradient's marks: start afresh on this one.
  if (gradientEditorSelectedMark && !gradient->owns(gradientEditorSelectedMark)) gradientEditorSelectedMark = nullptr;
  if (gradientEditorDraggingMark && !gradient->owns(gradientEditorDraggingMark)) gradientEditorDraggingMark = nullptr;
  bool modified = false;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float barX = cursor.x + 10.0f, barY = cursor.y, w = ImGui::GetContentRegionAvail().x - 20.0f, h = 40.0f;
  const float bottom = barY + h;
  // 1-2. A click on the bar adds a mark of the colour shown there (not a modification).
  ImGui::InvisibleButton("gradient_editor_bar", ImVec2(std::max(w, 1.0f), h));
  if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && w > 0.0f) {
    const float t = std::clamp((ImGui::GetIO().MousePos.x - barX) / w, 0.0f, 1.0f);
    const float* shown = gradient->cacheEntry(int(t * 255.0f));
    ImGradientMark* mark = gradient->addMark(t, shown[0], shown[1], shown[2]);
    // The click is handled before drawing, so the new mark is sorted, cached and drawn this frame.
    gradient->RefreshCache();
    gradientEditorSelectedMark = mark;
  }
  // The bar, then the marks.
  gradient->DrawGradientBar(ImVec2(barX, barY), w, h);
  // The marks are drawn and hit-tested before the drag step, so a press on a mark starts its drag
  // in the same frame.
  gradient->DrawGradientMarks(ImVec2(barX, barY), w, h);
  // 4-5. Dragging moves the dragged mark; far below the bar deletes it.
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) gradientEditorDraggingMark = nullptr;
  if (ImGui::IsMouseDragging(ImGuiMouseButton_Left) && gradientEditorDraggingMark && w > 0.0f) {
    const ImGuiIO& io = ImGui::GetIO();
    // The pointer's horizontal movement is converted to gradient units; for example, 3 px on a 300
    // px bar adds 0.01.
    const float increment = io.MouseDelta.x / w;
    // The mark only moves while the pointer stays within 40 px of either end of the bar, and the
    // result is clamped to 0..1.
    if (increment != 0.0f && io.MousePos.x > barX - 40.0f && io.MousePos.x < barX + w + 40.0f) {
      gradientEditorDraggingMark->position = std::clamp(gradientEditorDraggingMark->position + increment, 0.0f, 1.0f);
      gradient->RefreshCache();
      modified = true;
    }
    // Dragging 70 px or more below the bar deletes the mark, so the selection is cleared as well.
    if (io.MousePos.y - bottom >= 70.0f) {
      gradient->removeMark(gradientEditorDraggingMark);
      gradient->RefreshCache();
      gradientEditorDraggingMark = nullptr;
      gradientEditorSelectedMark = nullptr;
      modified = true;
    }
  }
  // 6-7. The selected mark's colour.
  if (!gradientEditorSelectedMark && !gradient->getMarks().empty())
    gradientEditorSelectedMark = gradient->getMarks().front().get();
  if (ImGradientMark* mark = gradientEditorSelectedMark) {
    float rgb[3] = {mark->r, mark->g, mark->b};
    // Only a colour change from the picker updates the mark, refreshes the cache and counts as a
    // modification.
    if (ImGui::ColorPicker3("##SelectedColorEditor", rgb)) {
      mark->r = rgb[0], mark->g = rgb[1], mark->b = rgb[2];
      gradient->RefreshCache();
      modified = true;
    }
  }
  return modified;
}

// ---- the editor cache -------------------------------------------------------------------------

namespace {
// 64-bit FNV-1a over the eight bytes of the gradient's address.
struct AddressHash {
  size_t operator()(const Gradient* key) const {
    uint64_t bytes = uint64_t(reinterpret_cast<uintptr_t>(key));
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 8; ++i, bytes >>= 8) h = (h ^ (bytes & 0xFFu)) * 1099511628211ull;
    return size_t(h);
  }
};

// The cache is a function-local static, created on first use and shared by every caller.
std::unordered_map<const Gradient*, std::unique_ptr<ImGradient>, AddressHash>& editorCache() {
  static std::unordered_map<const Gradient*, std::unique_ptr<ImGradient>, AddressHash> cache;
  return cache;
}
}  // namespace

const ImGradient::ImGradientEvaluator* gradient_editor_evaluator_for(int interpolation) {
  // Any interpolation other than GradientLABSpline is shown with the linear evaluator.
  if (interpolation == GradientLABSpline) return &ImGradientCieLABCurveEvaluator::instance;
  return &ImGradientDefaultEvaluator::instance;
}

void gradient_editor_fill_from_keys(ImGradient& entry, const Gradient& gradient) {
  // Clears the entry before refilling it, which also drops shared pointers into its old marks.
  entry.clearMarks();
  entry.evaluator = gradient_editor_evaluator_for(gradient.interpolation);
  // Positions outside 0..1 are clamped, so a key at 1.3 becomes a mark at 1.
  for (const GradientKey& key : gradient.keys) entry.addMark(std::clamp(key.position, 0.0f, 1.0f), key.r, key.g, key.b);
  entry.RefreshCache();
}

ImGradient& gradient_editor_cache_get(const Gradient* gradient) {
  // operator[] inserts an empty slot on a miss, so after this call gradient_editor_cache_has is
  // true even for a null gradient. The null gradient's entry is left with no marks.
  std::unique_ptr<ImGradient>& slot = editorCache()[gradient];
  if (!slot) {
    slot = std::make_unique<ImGradient>();
    // Filled from the keys whoever looks first, so a preview never leaves an empty copy that a
    // later edit would write back over the keys.
    if (gradient) gradient_editor_fill_from_keys(*slot, *gradient);
  }
  return *slot;
}

bool gradient_editor_cache_has(const Gradient* gradient) { return editorCache().count(gradient) != 0; }

void gradient_editor_cache_forget(const Gradient* gradient) {
  auto it = editorCache().find(gradient);
  if (it == editorCache().end()) return;
  // Clearing the marks before the erase drops the shared selected and dragged pointers into this
  // entry.
  it->second->clearMarks();
  editorCache().erase(it);
}
