#pragma once
// The curve editor: `ImCurveEdit::Edit` draws curves by sampling them and lets the user select,
// move, add and delete points through an `ImCurveEdit::Delegate`; `CurveEdit` is the delegate
// over one curve variable, with the evaluation the editor draws (`CurveEdit::Evaluate`) and its
// cubic root solver. Main thread only; the widget's selection and drag state is one set for the
// program.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/graph/cvar.h"

namespace ImCurveEdit {

// What the widget reads and changes; c is a curve index.
struct Delegate {
  bool focused = false;  // set by the widget every call: its child frame has focus

  virtual ~Delegate() = default;
  virtual size_t GetCurveCount() = 0;
  virtual bool IsVisible(size_t c) = 0;
  virtual int GetCurveType(size_t c) const = 0;
  virtual ImVec2& GetMin() = 0;  // view minimum, editable by the widget
  virtual ImVec2& GetMax() = 0;  // view maximum, editable by the widget
  virtual size_t GetPointCount(size_t c) = 0;
  virtual uint32_t GetCurveColor(size_t c) = 0;
  virtual const ImVec2* GetPoints(size_t c) = 0;
  // Stores point i (the delegate may re-sort) and returns its new index.
  virtual int EditPoint(size_t c, int i, ImVec2 point) = 0;
  virtual void AddPoint(size_t c, ImVec2 point) = 0;
  virtual void DelPoint(size_t c, int i) = 0;
  virtual uint32_t GetBackgroundColor() = 0;
  virtual void BeginEdit(int c) = 0;
  virtual void EndEdit() = 0;
  virtual float Evaluate(size_t c, float x) = 0;
};

// One selected point.
struct EditPoint {
  int curveIndex = 0;
  int pointIndex = 0;
  bool operator<(const EditPoint& o) const {
    return curveIndex != o.curveIndex ? curveIndex < o.curveIndex : pointIndex < o.pointIndex;
  }
  bool operator==(const EditPoint& o) const = default;
};

// Draws and edits inside a child frame of `size` named by `id`; 1 when points were changed,
// deleted or added or a whole curve was moved during this call. The two pointers are unused
// (callers pass null).
int Edit(Delegate& delegate, const ImVec2& size, unsigned int id, const void* clippingRect = nullptr,
         void* selectedPoints = nullptr);

// One point's diamond at `pos` (view units); 0 not hovered, 1 hovered, 2 hovered with the left
// button down.
int DrawPoint(ImDrawList* drawList, ImVec2 pos, const ImVec2 size, const ImVec2 offset, bool edited);

// The widget's selection (for callers and tests); cleared by ResetState.
const std::vector<EditPoint>& Selection();
// Forgets the selection and every drag in progress.
void ResetState();

}  // namespace ImCurveEdit

// The real roots of Bézier(P0..P3)(t) = x (cubic, quadratic or linear by the size of the
// leading coefficients), in the order the method finds them.
std::vector<double> curve_solve_cubic(double x, double p0, double p1, double p2, double p3);

// The delegate over one curve variable (curve 0 only). Types 3 to 5 show the fixed points (0, 0)
// and (1, 1), which cannot be edited.
class CurveEdit : public ImCurveEdit::Delegate {
 public:
  explicit CurveEdit(CvarCurve& edited);

  size_t GetCurveCount() override { return 1; }
  bool IsVisible(size_t) override { return true; }
  int GetCurveType(size_t) const override { return curve.curve_type; }
  ImVec2& GetMin() override { return viewMin; }
  ImVec2& GetMax() override { return viewMax; }
  size_t GetPointCount(size_t c) override;
  uint32_t GetCurveColor(size_t c) override;
  const ImVec2* GetPoints(size_t c) override;
  // Clamps to the unit square, re-sorts and returns the first index with the new x.
  int EditPoint(size_t c, int i, ImVec2 point) override;
  // Appended unclamped, then re-sorted.
  void AddPoint(size_t c, ImVec2 point) override;
  // The first and last points are never removed.
  void DelPoint(size_t c, int i) override;
  uint32_t GetBackgroundColor() override { return 0; }
  void BeginEdit(int) override {}
  void EndEdit() override {}
  // The curve's value at x as the editor draws it.
  float Evaluate(size_t c, float x) override;

  CvarCurve& curve;
  ImVec2 viewMin{0.0f, -0.075f};
  ImVec2 viewMax{1.0f, 1.075f};

 private:
  bool Predefined() const;
  void RefreshShown();
  std::vector<ImVec2> shownPoints;  // copy of the points shown, refreshed after every change
};
