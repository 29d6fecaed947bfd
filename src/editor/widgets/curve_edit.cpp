// The curve editor.
// Sections: the root solver; the curve delegate; the widget.
#include "editor/widgets/curve_edit.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

// ---- the root solver ------------------------------------------------------------------------

std::vector<double> curve_solve_cubic(double x, double p0, double p1, double p2, double p3) {
  // Power-form coefficients of the one-dimensional cubic Bézier with control values p0 to p3,
  // minus x, so a root t satisfies A t³ + B t² + C t + D = 0. The roots come in no particular
  // order and are not limited to [0, 1]. Example: p = 0, 1/3, 2/3, 1 gives A = 0, B = 0, C = 1, D
  // = -x, so the only root is t = x.
  const double A = 3.0 * p1 - p0 - 3.0 * p2 + p3;
  const double B = 3.0 * p0 - 6.0 * p1 + 3.0 * p2;
  const double C = 3.0 * p1 - 3.0 * p0;
  const double D = p0 - x;
  constexpr double kTiny = 1e-7;
  std::vector<double> roots;
  // A leading coefficient below kTiny drops the equation to a quadratic, and a small B drops it
  // further to a linear one. When B and C are both tiny, no root is returned.
  if (std::fabs(A) < kTiny) {
    if (std::fabs(B) < kTiny) {
      if (std::fabs(C) >= kTiny) roots.push_back(-D / C);
      return roots;
    }
    // With a discriminant of exactly 0, the same root is pushed twice.
    const double disc = C * C - 4.0 * B * D;
    if (disc < 0.0) return roots;
    const double s = std::sqrt(disc);
    roots.push_back((s - C) / (2.0 * B));
    roots.push_back((-C - s) / (2.0 * B));
    return roots;
  }
  // Divides by A to get a monic cubic, then substitutes t = y - b/3 to get the depressed form y³ +
  // p y + q = 0. The sign of delta = (p/3)³ + (q/2)² picks the case below.
  const double b = B / A, c = C / A, d = D / A;
  const double p = (3.0 * c - b * b) / 3.0;
  const double q = (2.0 * b * b * b - 9.0 * b * c + 27.0 * d) / 27.0;
  const double delta = std::pow(p / 3.0, 3.0) + std::pow(q / 2.0, 2.0);
  // A negative delta means three distinct real roots, found by the trigonometric method. p is
  // negative here, so r is real, and m = 2 cbrt(r) equals 2 sqrt(-p/3). The clamp keeps acos in
  // its domain when rounding pushes the argument just past ±1.
  if (delta < 0.0) {
    const double r = std::sqrt(std::pow(-p / 3.0, 3.0));
    const double phi = std::acos(std::clamp(-q / (2.0 * r), -1.0, 1.0));
    const double m = 2.0 * std::cbrt(r);
    constexpr double kPi = std::numbers::pi;
    roots.push_back(m * std::cos(phi / 3.0) - b / 3.0);
    roots.push_back(m * std::cos((phi + 2.0 * kPi) / 3.0) - b / 3.0);
    roots.push_back(m * std::cos((phi + 4.0 * kPi) / 3.0) - b / 3.0);
  } else if (delta > 0.0) {
    const double s = std::sqrt(delta);
    roots.push_back(std::cbrt(s - q / 2.0) - std::cbrt(s + q / 2.0) - b / 3.0);
  } else {
    const double u = std::cbrt(-q / 2.0);
    roots.push_back(2.0 * u - b / 3.0);
    roots.push_back(-u - b / 3.0);
  }
  return roots;
}

// ---- the curve delegate ---------------------------------------------------------------------

namespace {
// Used with stable_sort, so points sharing an x keep their relative order.
bool byX(const CvarCurvePoint& a, const CvarCurvePoint& b) { return a.x < b.x; }

// (x, y) scaled to length 1 unless it is 0.
void normalise(float& x, float& y) {
  const float len = std::sqrt(x * x + y * y);
  // A zero vector stays zero and is not divided.
  if (len != 0.0f) x /= len, y /= len;
}
}  // namespace

// Keeps a reference to the curve, which must outlive this delegate, and fills the shown points at
// once.
CurveEdit::CurveEdit(CvarCurve& edited) : curve(edited) { RefreshShown(); }

bool CurveEdit::Predefined() const {
  // Every curve_type from CurvePredefinedLinear through CurvePredefinedSmoothstep counts as
  // predefined.
  return curve.curve_type >= CurvePredefinedLinear && curve.curve_type <= CurvePredefinedSmoothstep;
}

void CurveEdit::RefreshShown() {
  shownPoints.clear();
  if (Predefined()) {
    // A predefined curve shows only the two fixed end points, whatever its stored points are, so
    // the widget has nothing to edit on it.
    shownPoints = {ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f)};
    return;
  }
  for (const CvarCurvePoint& p : curve.points) shownPoints.emplace_back(p.x, p.y);
}

// The curve index is ignored because this delegate has one curve; the count of 2 for predefined
// curves matches shownPoints.
size_t CurveEdit::GetPointCount(size_t) { return Predefined() ? 2 : curve.points.size(); }

uint32_t CurveEdit::GetCurveColor(size_t c) {
  // In the library's packed colour order, these are red, green and blue; indices above 2 all get
  // blue.
  constexpr uint32_t kColours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
  return kColours[std::min<size_t>(c, 2)];
}

const ImVec2* CurveEdit::GetPoints(size_t) {
  // Rebuilt on every call so the points match the curve; the returned pointer may be invalidated
  // by the next refresh.
  RefreshShown();
  return shownPoints.data();
}

int CurveEdit::EditPoint(size_t, int i, ImVec2 point) {
  if (Predefined() || i < 0 || i >= int(curve.points.size())) return i;
  // Both coordinates are clamped to [0, 1] before the store and the re-sort by x.
  const CvarCurvePoint p{std::clamp(point.x, 0.0f, 1.0f), std::clamp(point.y, 0.0f, 1.0f)};
  curve.points[size_t(i)] = p;
  std::stable_sort(curve.points.begin(), curve.points.end(), byX);
  RefreshShown();
  // Returns the new index of the edited point, found by its x. Example: x values {0, 0.5, 1} with
  // point 0 moved to 0.7 become {0.5, 0.7, 1}, and the function returns 1. When another point has
  // the same x, the first one with that x is returned.
  for (size_t k = 0; k < curve.points.size(); ++k)
    if (curve.points[k].x == p.x) return int(k);
  return i;
}

void CurveEdit::AddPoint(size_t, ImVec2 point) {
  if (Predefined()) return;
  // The new point is not clamped here, unlike in EditPoint, and the sort puts it in x order.
  curve.points.push_back({point.x, point.y});
  std::stable_sort(curve.points.begin(), curve.points.end(), byX);
  RefreshShown();
}

void CurveEdit::DelPoint(size_t, int i) {
  if (Predefined()) return;
  // The first and last points are never deleted, so a curve of two points keeps both; an index
  // outside the list is ignored.
  if (i >= 1 && i < int(curve.points.size()) - 1) curve.points.erase(curve.points.begin() + i);
  RefreshShown();
}

float CurveEdit::Evaluate(size_t, float x) {
  switch (curve.curve_type) {
    case CurvePredefinedLinear:
      return x;
    case CurvePredefinedQuadratic:
      return x * x;
    case CurvePredefinedSmoothstep:
      // Smoothstep 3x² - 2x³; for example, x = 0.5 gives (3 - 1) × 0.25 = 0.5. x is not clamped
      // for any predefined type.
      return (3.0f - 2.0f * x) * x * x;
    default:
      break;
  }
  const std::vector<CvarCurvePoint>& P = curve.points;
  const int n = int(P.size());
  if (n == 0) return 0.0f;
  int k = 0;
  while (k < n && !(P[size_t(k)].x >= x)) ++k;
  const int i = std::max(k - 1, 0);
  const int j = i + 1;
  const CvarCurvePoint& pi = P[size_t(i)];
  // A curve of one point, or a query past the last point, gives that point's y.
  if (j >= n) return pi.y;
  const CvarCurvePoint& pj = P[size_t(j)];
  const float dx = pj.x - pi.x;
  switch (curve.curve_type) {
    case CurveDiscrete:
      // A step function: a query exactly at a later point's x still gets the previous point's
      // value. Example: points (0, a) and (0.5, b) with x = 0.5 give k = 1, i = 0, so a.
      return pi.y;
    case CurveLinear:
      // Two points at one x: the lower one's value (as the engine's curve sampling does).
      if (dx == 0.0f) return pi.y;
      return pi.y + (x - pi.x) / dx * (pj.y - pi.y);
    case CurveCubic: {
      if (dx == 0.0f) return pi.y;
      // The neighbours are clamped to the ends, so at the first or last segment the outer tangent
      // is a zero vector and that end leaves flat.
      const CvarCurvePoint& pp = P[size_t(std::max(i - 1, 0))];
      const CvarCurvePoint& pq = P[size_t(std::min(i + 2, n - 1))];
      float ax = (pi.x - pp.x) / dx, ay = pi.y - pp.y;
      float bx = (pq.x - pj.x) / dx, by = pq.y - pj.y;
      normalise(ax, ay);
      normalise(bx, by);
      // The segment is mapped to u in [0, 1]. The inner control points sit one sixth along the
      // normalised tangents, and X(t) = u is solved for t. The first root in [0, 1] is used, and u
      // itself is the fallback when there is none.
      const double X0 = 0.0, X1 = ax / 6.0f, X2 = 1.0f - bx / 6.0f, X3 = 1.0;
      const float Y0 = pi.y, Y1 = pi.y + ay / 6.0f, Y2 = pj.y - by / 6.0f, Y3 = pj.y;
      const float u = (x - pi.x) / dx;
      float t = u;
      for (double root : curve_solve_cubic(u, X0, X1, X2, X3)) {
        if (root >= 0.0 && root <= 1.0) {
          t = float(root);
          break;
        }
      }
      // The same power-form expansion as the solver, applied to the y control values at the found
      // t.
      return (3.0f * Y1 - Y0 - 3.0f * Y2 + Y3) * t * t * t + (3.0f * Y0 - 6.0f * Y1 + 3.0f * Y2) * t * t +
             (3.0f * Y1 - 3.0f * Y0) * t + Y0;
    }
    // An unknown curve type evaluates to 0.
    default:
      return 0.0f;
  }
}

// ---- the widget -------------------------------------------------------------------------------

namespace ImCurveEdit {

namespace {
// The widget's state between calls, one set for the program. It belongs to the widget (child
// frame id) where the user last started something: other curve widgets drawn in the same frame
// show no selection and take no part in its drags.
struct State {
  ImGuiID owner = 0;
  // Kept sorted by EditPoint's operator<, because isSelected uses a binary search and select
  // inserts at the lower bound.
  std::vector<EditPoint> selection;  // kept sorted
  int overCurve = -1;                // the hovered curve
  bool overSelectedPoint = false;    // a point was grabbed; ends when the left button is up
  bool pointsMoved = false;          // the selected points are being moved
  int movingCurve = -1;              // the whole curve being moved, or -1
  bool scrollingV = false;
  bool selectingQuad = false;
  ImVec2 quadStart;
  ImVec2 mousePosOrigin;
  // Positions at the start of a drag. For a point drag they run parallel to the selection; for a
  // curve drag they run parallel to that curve's points.
  std::vector<ImVec2> originalPoints;
};
State g_state;

bool isSelected(const EditPoint& p) {
  return std::binary_search(g_state.selection.begin(), g_state.selection.end(), p);
}
void select(const EditPoint& p) {
  auto it = std::lower_bound(g_state.selection.begin(), g_state.selection.end(), p);
  // Inserts at the sorted place; a point already selected is not added again.
  if (it == g_state.selection.end() || !(*it == p)) g_state.selection.insert(it, p);
}

// Example: p (5, 5) against a (0, 0) and b (10, 0) gives t = 0.5 and a distance of 5. A segment of
// zero length measures to a.
float distanceToSegment(ImVec2 p, ImVec2 a, ImVec2 b) {
  const ImVec2 ab(b.x - a.x, b.y - a.y), ap(p.x - a.x, p.y - a.y);
  const float len2 = ab.x * ab.x + ab.y * ab.y;
  const float t = len2 > 0.0f ? std::clamp((ap.x * ab.x + ap.y * ab.y) / len2, 0.0f, 1.0f) : 0.0f;
  const float dx = a.x + ab.x * t - p.x, dy = a.y + ab.y * t - p.y;
  return std::sqrt(dx * dx + dy * dy);
}
}  // namespace

const std::vector<EditPoint>& Selection() { return g_state.selection; }

void ResetState() { g_state = State(); }

// pos is in view units of 0 to 1, size carries the negative height and offset the bottom-left
// corner. Example: size (200, -100), offset (10, 110) and pos (0.5, 0.25) give centre (110, 85).
// Returns 0 when not hovered, 1 when hovered within 5 pixels on each axis, and 2 when hovered with
// the left button down.
int DrawPoint(ImDrawList* drawList, ImVec2 pos, const ImVec2 size, const ImVec2 offset, bool edited) {
  const ImVec2 centre(pos.x * size.x + offset.x, pos.y * size.y + offset.y);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool hovered = std::fabs(mouse.x - centre.x) <= 5.0f && std::fabs(mouse.y - centre.y) <= 5.0f;
  const float r = 4.5f;
  const ImVec2 corners[4] = {ImVec2(centre.x - r, centre.y), ImVec2(centre.x, centre.y - r),
                             ImVec2(centre.x + r, centre.y), ImVec2(centre.x, centre.y + r)};
  drawList->AddConvexPolyFilled(corners, 4, 0x77000000u);
  if (edited) drawList->AddPolyline(corners, 4, 0x77FFFFFFu, ImDrawFlags_Closed, 3.0f);
  else drawList->AddPolyline(corners, 4, hovered ? 0x7780B0FFu : 0x770080FFu, ImDrawFlags_Closed, 2.0f);
  if (!hovered) return 0;
  return ImGui::IsMouseDown(ImGuiMouseButton_Left) ? 2 : 1;
}

// Returns 1 when points changed in this call. The order each frame is zoom and scroll, curves
// (finding the hovered one), points (grabbing), delete, point drag, double-click add, curve drag,
// then rectangle select; later steps read the hover and click results of earlier ones.
int Edit(Delegate& delegate, const ImVec2& size, unsigned int id, const void*, void*) {
  State& st = g_state;
  ImGuiIO& io = ImGui::GetIO();
  int ret = 0;
  // The shared state passes to this widget when the user starts something in it.
  auto claim = [&] {
    if (st.owner == id) return;
    // Taking ownership resets the whole state, so another widget's selection and drags are
    // dropped.
    st = State();
    st.owner = id;
  };
  auto mine = [&] { return st.owner == id; };
  // The child frame.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, 0);
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::BeginChildFrame(id, size);
  delegate.focused = ImGui::IsWindowFocused();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImRect frame(cursor, ImVec2(cursor.x + size.x, cursor.y + size.y));
  const bool inside = frame.Contains(io.MousePos) && ImGui::IsWindowHovered();
  const bool leftClicked = inside && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  // The origin is the bottom-left corner and the view height is negative, so larger values are
  // drawn higher.
  const ImVec2 origin(cursor.x, cursor.y + size.y);
  const ImVec2 viewSize(size.x, -size.y);
  ImVec2& min = delegate.GetMin();
  ImVec2& max = delegate.GetMax();

  // Vertical zoom and scroll.
  if (inside && io.MouseWheel != 0.0f && size.y > 0.0f) {
    const float v = min.y + (io.MousePos.y - origin.y) / viewSize.y * (max.y - min.y);
    const float f = 1.0f - 0.05f * io.MouseWheel;
    // Zooms about the value under the mouse. Example: min.y 0, max.y 1, mouse at v = 0.5 and one
    // wheel notch up give f = 0.95, so the range becomes 0.025 to 0.975.
    min.y = v + (min.y - v) * f;
    max.y = v + (max.y - v) * f;
  }
  if (inside && ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
    claim();
    st.scrollingV = true;
  }
  if (mine() && !ImGui::IsMouseDown(ImGuiMouseButton_Middle)) st.scrollingV = false;
  const bool scrolling = mine() && st.scrollingV;
  if (scrolling && size.y > 0.0f) {
    // The mouse movement is converted from pixels to value units, and both ends shift together, so
    // the zoom level is kept.
    const float move = io.MouseDelta.y * (max.y - min.y) / viewSize.y;
    min.y += move;
    max.y += move;
  }
  const ImVec2 range(max.x - min.x, max.y - min.y);
  auto toRange = [&](ImVec2 p) {
    // A zero-width range maps to 0 rather than dividing by zero.
    return ImVec2(range.x != 0.0f ? (p.x - min.x) / range.x : 0.0f, range.y != 0.0f ? (p.y - min.y) / range.y : 0.0f);
  };
  auto toScreen = [&](ImVec2 p) {
    const ImVec2 r = toRange(p);
    return ImVec2(origin.x + r.x * viewSize.x, origin.y + r.y * viewSize.y);
  };
  auto fromScreen = [&](ImVec2 s) {
    return ImVec2(min.x + (s.x - origin.x) / viewSize.x * range.x, min.y + (s.y - origin.y) / viewSize.y * range.y);
  };

  // Background and the zero line.
  draw->AddRectFilled(frame.Min, frame.Max, delegate.GetBackgroundColor());
  const float zeroY = toScreen(ImVec2(0.0f, 0.0f)).y;
  draw->AddLine(ImVec2(cursor.x - size.x, zeroY), ImVec2(cursor.x + size.x, zeroY), 0xFF000000u, 1.5f);

  // Curves, the one hovered last frame drawn last.
  const size_t curveCount = delegate.GetCurveCount();
  // A widget that does not own the shared state reads no drag, hover or selection from it.
  const int movingCurve = mine() ? st.movingCurve : -1;
  const int previousOver = mine() ? st.overCurve : -1;
  const bool hasSelection = mine() && !st.selection.empty();
  const bool selectingQuad = mine() && st.selectingQuad;
  int over = movingCurve;
  std::vector<size_t> order;
  for (size_t c = 0; c < curveCount; ++c)
    if (int(c) != previousOver) order.push_back(c);
  // The curve hovered in the last frame is moved to the end of the order, so it is drawn on top.
  if (previousOver >= 0 && size_t(previousOver) < curveCount) order.push_back(size_t(previousOver));
  for (size_t c : order) {
    const size_t n = delegate.GetPointCount(c);
    if (!delegate.IsVisible(c) || n == 0) continue;
    const ImVec2* pts = delegate.GetPoints(c);
    const bool highlight = (int(c) == previousOver && !hasSelection && !selectingQuad) || int(c) == movingCurve;
    const uint32_t colour = highlight ? 0xFFFFFFFFu : delegate.GetCurveColor(c);
    for (size_t k = 0; k + 1 < n; ++k) {
      const ImVec2 a = pts[k], b = pts[k + 1];
      // Each span between neighbouring points is drawn as 19 straight pieces sampled from
      // Evaluate, so curved types show their shape. The hover test uses the same pieces with an
      // 8-pixel tolerance.
      for (int piece = 0; piece < 19; ++piece) {
        const float x0 = a.x + (b.x - a.x) * float(piece) / 19.0f;
        const float x1 = a.x + (b.x - a.x) * float(piece + 1) / 19.0f;
        const ImVec2 s0 = toScreen(ImVec2(x0, delegate.Evaluate(c, x0)));
        const ImVec2 s1 = toScreen(ImVec2(x1, delegate.Evaluate(c, x1)));
        draw->AddLine(s0, s1, colour, 1.3f);
        if (inside && !scrolling && movingCurve < 0 && distanceToSegment(io.MousePos, s0, s1) < 8.0f) over = int(c);
      }
    }
  }

  // Points.
  bool pointHovered = false;
  for (size_t c = 0; c < curveCount; ++c) {
    const size_t n = delegate.GetPointCount(c);
    if (!delegate.IsVisible(c) || n == 0) continue;
    const ImVec2* pts = delegate.GetPoints(c);
    for (size_t k = 0; k < n; ++k) {
      const EditPoint ep{int(c), int(k)};
      const bool edited = mine() && isSelected(ep) && movingCurve < 0 && !scrolling;
      const int r = DrawPoint(draw, toRange(pts[k]), viewSize, origin, edited);
      if (!r || movingCurve >= 0 || selectingQuad || !inside) continue;
      pointHovered = true;
      // A hovered point wins over the curve under it: with over at -1, the later delete,
      // double-click and curve drag steps do nothing.
      over = -1;
      // Grabbing a point (not sweeping over points while another drag runs).
      if (r == 2 && leftClicked && !(mine() && st.pointsMoved)) {
        claim();
        // Shift adds to the selection; a click on a point already selected keeps the selection, so
        // a group can be dragged by any of its members.
        if (!io.KeyShift && !isSelected(ep)) st.selection.clear();
        select(ep);
      }
      if (mine()) st.overSelectedPoint = true;
    }
  }
  if (mine()) st.overCurve = over;

  // Delete the selected points of the hovered curve.
  if (mine() && inside && over >= 0 && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false)) {
    delegate.BeginEdit(over);
    // Deleting from the highest index down keeps the lower indices naming the same points.
    // Example: selected points 1 and 3 of a curve are deleted as 3, then 1.
    for (auto it = st.selection.rbegin(); it != st.selection.rend(); ++it)
      if (it->curveIndex == over) delegate.DelPoint(size_t(it->curveIndex), it->pointIndex);
    delegate.EndEdit();
    // The indices no longer name the same points (or any point).
    st.selection.clear();
    ret = 1;
  }

  // Moving the selected points.
  if (mine()) {
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) st.overSelectedPoint = false;
    const ImVec2 sincePress(io.MousePos.x - io.MouseClickedPos[0].x, io.MousePos.y - io.MouseClickedPos[0].y);
    // The drag starts once the mouse has moved away from where it was pressed, and goes on while
    // pointsMoved is set.
    if (st.overSelectedPoint && ImGui::IsMouseDown(ImGuiMouseButton_Left) && !st.selection.empty() &&
        (st.pointsMoved || sincePress.x != 0.0f || sincePress.y != 0.0f)) {
      if (!st.pointsMoved) {
        delegate.BeginEdit(0);
        // Movement counts from the press that grabbed the point.
        st.mousePosOrigin = io.MouseClickedPos[0];
        st.originalPoints.clear();
        for (const EditPoint& p : st.selection) {
          const size_t n = delegate.GetPointCount(size_t(p.curveIndex));
          // An index past the curve's end is remembered as (0, 0).
          st.originalPoints.push_back(size_t(p.pointIndex) < n ? delegate.GetPoints(size_t(p.curveIndex))[p.pointIndex]
                                                               : ImVec2());
        }
        st.pointsMoved = true;
      }
      if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) {
        // The offset is measured from the press, not from the last frame, and added to the
        // original positions, so errors do not build up. Example: a view 200 pixels wide over a
        // range of 1, moved 20 pixels right, gives +0.1.
        const ImVec2 delta((io.MousePos.x - st.mousePosOrigin.x) / viewSize.x * range.x,
                           (io.MousePos.y - st.mousePosOrigin.y) / viewSize.y * range.y);
        std::vector<EditPoint>& sel = st.selection;
        for (size_t k = 0; k < sel.size() && k < st.originalPoints.size(); ++k) {
          const int c = sel[k].curveIndex, from = sel[k].pointIndex;
          if (from >= int(delegate.GetPointCount(size_t(c)))) continue;
          const ImVec2 target(st.originalPoints[k].x + delta.x, st.originalPoints[k].y + delta.y);
          const int to = delegate.EditPoint(size_t(c), from, target);
          ret = 1;
          if (to == from) continue;
          // One point moved from `from` to `to`: the others of its curve between shift by one.
          for (size_t o = 0; o < sel.size(); ++o) {
            if (o == k || sel[o].curveIndex != c) continue;
            int& idx = sel[o].pointIndex;
            if (to > from && idx > from && idx <= to) --idx;
            else if (to < from && idx >= to && idx < from) ++idx;
          }
          sel[k].pointIndex = to;
        }
        // The selection stays sorted, and each remembered position stays with its point.
        std::vector<size_t> perm(sel.size());
        for (size_t k = 0; k < perm.size(); ++k) perm[k] = k;
        // Sorted through one permutation, so each remembered position stays paired with its point.
        std::sort(perm.begin(), perm.end(), [&](size_t a, size_t b) { return sel[a] < sel[b]; });
        std::vector<EditPoint> sortedSel;
        std::vector<ImVec2> sortedOrig;
        for (size_t k : perm) {
          sortedSel.push_back(sel[k]);
          if (k < st.originalPoints.size()) sortedOrig.push_back(st.originalPoints[k]);
        }
        sel = std::move(sortedSel);
        st.originalPoints = std::move(sortedOrig);
      }
    }
    // EndEdit is called once, when the button is released.
    if (st.pointsMoved && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      st.pointsMoved = false;
      delegate.EndEdit();
    }
  }

  // Double click adds a point (the selected indices after it would shift: the selection empties).
  const bool doubleClicked = inside && over >= 0 && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  if (doubleClicked) {
    claim();
    st.selection.clear();
    delegate.BeginEdit(over);
    // The new point goes at the value position under the mouse on the hovered curve.
    delegate.AddPoint(size_t(over), fromScreen(io.MousePos));
    delegate.EndEdit();
    ret = 1;
  }

  // Moving a whole curve.
  if (!doubleClicked && movingCurve < 0 && over >= 0 && leftClicked && !hasSelection && !selectingQuad) {
    claim();
    st.movingCurve = over;
    delegate.BeginEdit(over);
    st.mousePosOrigin = io.MousePos;
    const size_t n = delegate.GetPointCount(size_t(over));
    const ImVec2* pts = delegate.GetPoints(size_t(over));
    // A snapshot of every point of the curve, each moved later by the same offset.
    st.originalPoints.assign(pts, pts + n);
  }
  if (mine() && st.movingCurve >= 0) {
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      st.movingCurve = -1;
      delegate.EndEdit();
    } else if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) {
      const ImVec2 delta((io.MousePos.x - st.mousePosOrigin.x) / viewSize.x * range.x,
                         (io.MousePos.y - st.mousePosOrigin.y) / viewSize.y * range.y);
      const size_t c = size_t(st.movingCurve);
      const size_t n = std::min(delegate.GetPointCount(c), st.originalPoints.size());
      for (size_t k = 0; k < n; ++k)
        delegate.EditPoint(c, int(k), ImVec2(st.originalPoints[k].x + delta.x, st.originalPoints[k].y + delta.y));
      ret = 1;
    }
  }

  // Rectangle selection.
  if (!selectingQuad && leftClicked && over < 0 && !pointHovered && movingCurve < 0 && !doubleClicked) {
    claim();
    st.selectingQuad = true;
    st.quadStart = io.MousePos;
  }
  if (mine() && st.selectingQuad) {
    const ImVec2 a(std::min(st.quadStart.x, io.MousePos.x), std::min(st.quadStart.y, io.MousePos.y));
    const ImVec2 b(std::max(st.quadStart.x, io.MousePos.x), std::max(st.quadStart.y, io.MousePos.y));
    draw->AddRectFilled(a, b, 0x40FF0000u);
    draw->AddRect(a, b, 0xFFFF0000u);
    // On release, without Shift, the selection is replaced by the points whose screen positions
    // fall inside the rectangle; with Shift, they are added to it.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      if (!io.KeyShift) st.selection.clear();
      const ImRect quad(a, b);
      for (size_t c = 0; c < curveCount; ++c) {
        if (!delegate.IsVisible(c)) continue;
        const size_t n = delegate.GetPointCount(c);
        const ImVec2* pts = delegate.GetPoints(c);
        for (size_t k = 0; k < n; ++k)
          if (quad.Contains(toScreen(pts[k]))) select({int(c), int(k)});
      }
      st.selectingQuad = false;
    }
  }

  // Done.
  ImGui::EndChildFrame();
  // The pops undo the pushes of the child frame, in reverse order.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return ret;
}

}  // namespace ImCurveEdit
