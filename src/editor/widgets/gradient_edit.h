#pragma once
// The gradient widget: an `ImGradient` holds coloured marks and a 256-entry colour cache filled
// by a pluggable evaluator; `ImGui::GradientButton` draws it as a clickable bar and
// `ImGui::GradientEditor` adds, moves, deletes and recolours marks. The editor works on its own
// copy of each engine gradient, kept in a cache keyed by the gradient (`gradient_editor_cache_get`).
// Main thread only.
#include <imgui.h>

#include <memory>
#include <vector>

struct Gradient;

struct ImGradientMark {
  float r = 0.0f, g = 0.0f, b = 0.0f;  // 0..1
  float a = 0.0f;                      // carried, never used
  float position = 0.0f;               // 0..1
};

class ImGradient {
 public:
  struct ImGradientEvaluator {
    virtual ~ImGradientEvaluator() = default;
    // The colour at `position` into out[0..3] (only RGB is used).
    virtual void Evaluate(float out[4], float position, const ImGradient& gradient) const = 0;
  };

  ImGradient();
  // Clears the shared selected and dragged marks when they are this gradient's.
  ~ImGradient();
  ImGradient(const ImGradient&) = delete;
  ImGradient& operator=(const ImGradient&) = delete;

  // Marks, sorted by position after RefreshCache.
  const std::vector<std::unique_ptr<ImGradientMark>>& getMarks() const { return marks; }
  ImGradientMark* addMark(float position, float r, float g, float b);
  // Takes the mark out of the list (and frees it); false when it is not this gradient's.
  bool removeMark(const ImGradientMark* mark);
  bool owns(const ImGradientMark* mark) const;
  void clearMarks();
  // Sorts the marks by position, then fills the cache from the evaluator at i / 255.
  void RefreshCache();
  // Cache entry i (0..255) as RGB.
  const float* cacheEntry(int i) const { return cache[i]; }

  void DrawGradientBar(ImVec2 pos, float width, float height);
  void DrawGradientMarks(ImVec2 pos, float width, float height);

  const ImGradientEvaluator* evaluator;  // shared, not owned

 private:
  std::vector<std::unique_ptr<ImGradientMark>> marks;
  float cache[256][3] = {};
};

// "Linear": straight RGB blend between neighbouring marks.
struct ImGradientDefaultEvaluator : ImGradient::ImGradientEvaluator {
  void Evaluate(float out[4], float position, const ImGradient& gradient) const override;
  static const ImGradientDefaultEvaluator instance;
};

// "LABSpline": a centripetal cubic spline through the neighbouring marks in CIE Lab, the same
// curve the engine writes into the gradient atlas.
struct ImGradientCieLABCurveEvaluator : ImGradient::ImGradientEvaluator {
  void Evaluate(float out[4], float position, const ImGradient& gradient) const override;
  static const ImGradientCieLABCurveEvaluator instance;
};

// The mark selected and the mark dragged, shared by every gradient editor (null at start).
extern ImGradientMark* gradientEditorSelectedMark;
extern ImGradientMark* gradientEditorDraggingMark;

namespace ImGui {
// A bar that reports a click; false for null.
bool GradientButton(ImGradient* gradient);
// The full editor; true when a mark was moved, deleted or recoloured this frame.
bool GradientEditor(ImGradient* gradient);
}  // namespace ImGui

// The editor copy of an engine gradient; made on first lookup and filled from its keys (and its
// interpolation's evaluator).
ImGradient& gradient_editor_cache_get(const Gradient* gradient);
// True when the gradient has an entry.
bool gradient_editor_cache_has(const Gradient* gradient);
// Forgets a gradient's entry (a deleted gradient's entry must not pass to another gradient
// later made at the same address).
void gradient_editor_cache_forget(const Gradient* gradient);
// Rebuilds `entry` from the gradient's keys (positions clamped to 0..1) and refreshes its cache.
void gradient_editor_fill_from_keys(ImGradient& entry, const Gradient& gradient);
// The evaluator the editor shows for a gradient's interpolation.
const ImGradient::ImGradientEvaluator* gradient_editor_evaluator_for(int interpolation);
