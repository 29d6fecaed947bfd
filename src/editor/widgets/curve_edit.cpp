// The curve editor.
// Sections: the root solver; the curve delegate; the widget.
#include "editor/widgets/curve_edit.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

// ---- the root solver ------------------------------------------------------------------------

std::vector<double> curve_solve_cubic(double x, double p0, double p1, double p2, double p3) {
  const double A = 3.0 * p1 - p0 - 3.0 * p2 + p3;
  const double B = 3.0 * p0 - 6.0 * p1 + 3.0 * p2;
  const double C = 3.0 * p1 - 3.0 * p0;
  const double D = p0 - x;
  constexpr double kTiny = 1e-7;
  std::vector<double> roots;
  if (std::fabs(A) < kTiny) {
    if (std::fabs(B) < kTiny) {
      if (std::fabs(C) >= kTiny) roots.push_back(-D / C);
      return roots;
    }
    const double disc = C * C - 4.0 * B * D;
    if (disc < 0.0) return roots;
    const double s = std::sqrt(disc);
    roots.push_back((s - C) / (2.0 * B));
    roots.push_back((-C - s) / (2.0 * B));
    return roots;
  }
  const double b = B / A, c = C / A, d = D / A;
  const double p = (3.0 * c - b * b) / 3.0;
  const double q = (2.0 * b * b * b - 9.0 * b * c + 27.0 * d) / 27.0;
  const double delta = std::pow(p / 3.0, 3.0) + std::pow(q / 2.0, 2.0);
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
bool byX(const CvarCurvePoint& a, const CvarCurvePoint& b) { return a.x < b.x; }

// (x, y) scaled to length 1 unless it is 0.
void normalise(float& x, float& y) {
  const float len = std::sqrt(x * x + y * y);
  if (len != 0.0f) x /= len, y /= len;
}
}  // namespace

CurveEdit::CurveEdit(CvarCurve& edited) : curve(edited) { RefreshShown(); }

bool CurveEdit::Predefined() const {
  return curve.curve_type >= CurvePredefinedLinear && curve.curve_type <= CurvePredefinedSmoothstep;
}

void CurveEdit::RefreshShown() {
  shownPoints.clear();
  if (Predefined()) {
    shownPoints = {ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f)};
    return;
  }
  for (const CvarCurvePoint& p : curve.points) shownPoints.emplace_back(p.x, p.y);
}

size_t CurveEdit::GetPointCount(size_t) { return Predefined() ? 2 : curve.points.size(); }

uint32_t CurveEdit::GetCurveColor(size_t c) {
  constexpr uint32_t kColours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
  return kColours[std::min<size_t>(c, 2)];
}

const ImVec2* CurveEdit::GetPoints(size_t) {
  RefreshShown();
  return shownPoints.data();
}

int CurveEdit::EditPoint(size_t, int i, ImVec2 point) {
  if (Predefined() || i < 0 || i >= int(curve.points.size())) return i;
  const CvarCurvePoint p{std::clamp(point.x, 0.0f, 1.0f), std::clamp(point.y, 0.0f, 1.0f)};
  curve.points[size_t(i)] = p;
  std::stable_sort(curve.points.begin(), curve.points.end(), byX);
  RefreshShown();
  for (size_t k = 0; k < curve.points.size(); ++k)
    if (curve.points[k].x == p.x) return int(k);
  return i;
}

void CurveEdit::AddPoint(size_t, ImVec2 point) {
  if (Predefined()) return;
  curve.points.push_back({point.x, point.y});
  std::stable_sort(curve.points.begin(), curve.points.end(), byX);
  RefreshShown();
}

void CurveEdit::DelPoint(size_t, int i) {
  if (Predefined()) return;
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
  if (j >= n) return pi.y;
  const CvarCurvePoint& pj = P[size_t(j)];
  const float dx = pj.x - pi.x;
  switch (curve.curve_type) {
    case CurveDiscrete:
      return pi.y;
    case CurveLinear:
      // Two points at one x: the lower one's value (as the engine's curve sampling does).
      if (dx == 0.0f) return pi.y;
      return pi.y + (x - pi.x) / dx * (pj.y - pi.y);
    case CurveCubic: {
      if (dx == 0.0f) return pi.y;
      const CvarCurvePoint& pp = P[size_t(std::max(i - 1, 0))];
      const CvarCurvePoint& pq = P[size_t(std::min(i + 2, n - 1))];
      float ax = (pi.x - pp.x) / dx, ay = pi.y - pp.y;
      float bx = (pq.x - pj.x) / dx, by = pq.y - pj.y;
      normalise(ax, ay);
      normalise(bx, by);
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
      return (3.0f * Y1 - Y0 - 3.0f * Y2 + Y3) * t * t * t + (3.0f * Y0 - 6.0f * Y1 + 3.0f * Y2) * t * t +
             (3.0f * Y1 - 3.0f * Y0) * t + Y0;
    }
    default:
      return 0.0f;
  }
}

// ---- the widget -------------------------------------------------------------------------------

namespace ImCurveEdit {

namespace {
std::vector<EditPoint> g_selection;
}  // namespace

const std::vector<EditPoint>& Selection() { return g_selection; }

void ResetState() { g_selection.clear(); }

int DrawPoint(ImDrawList*, ImVec2, const ImVec2, const ImVec2, bool) { return 0; }

int Edit(Delegate&, const ImVec2&, unsigned int, const void*, void*) { return 0; }

}  // namespace ImCurveEdit
