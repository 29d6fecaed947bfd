// The curve editor: its evaluation and root solver, and the widget driven headless.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "editor/widgets/curve_edit.h"
#include "support/imgui_harness.h"

namespace {

// Sets the type and points exactly as given, unsorted and unclamped, so cases can hold repeated x
// values or points that a predefined type ignores.
CvarCurve makeCurve(int type, std::vector<CvarCurvePoint> points) {
  CvarCurve c;
  c.curve_type = type;
  c.points = std::move(points);
  return c;
}

TEST(CurveEvaluate, FollowsEachCurveType) {
  // Worked values: predefined types ignore the points, so linear at 0.5 gives 0.5, quadratic gives
  // 0.5² = 0.25 and smoothstep gives 3·0.25 − 2·0.125 = 0.5. Linear before its first point extends
  // the first segment (0.5→1 gives 0.25 at 0.25) but holds the last value after the end. A step
  // keeps the value of the point at or before x, and the first value before any point. An unknown
  // type or no points gives 0.
  struct Case {
    const char* what;
    int type;
    std::vector<CvarCurvePoint> points;
    float x, y;
  } cases[] = {
      {"predefined linear", CurvePredefinedLinear, {{0, 0.7f}}, 0.5f, 0.5f},
      {"predefined quadratic", CurvePredefinedQuadratic, {}, 0.5f, 0.25f},
      {"predefined smoothstep", CurvePredefinedSmoothstep, {}, 0.5f, 0.5f},
      {"linear inside", CurveLinear, {{0, 0}, {1, 1}}, 0.25f, 0.25f},
      {"linear after the last point", CurveLinear, {{0, 0}, {0.8f, 0.6f}}, 0.9f, 0.6f},
      {"linear before the first point continues its segment", CurveLinear, {{0.5f, 0.5f}, {1, 1}}, 0.25f, 0.25f},
      {"step before the first point", CurveDiscrete, {{0.5f, 0.2f}, {1, 0.8f}}, 0.25f, 0.2f},
      {"step inside", CurveDiscrete, {{0, 0.2f}, {0.5f, 0.4f}, {1, 0.8f}}, 0.75f, 0.4f},
      {"two-point cubic is y = x", CurveCubic, {{0, 0}, {1, 1}}, 0.25f, 0.25f},
      {"two-point cubic is y = x (2)", CurveCubic, {{0, 0}, {1, 1}}, 0.8f, 0.8f},
      {"cubic peak", CurveCubic, {{0, 0}, {0.5f, 1}, {1, 0}}, 0.5f, 1.0f},
      {"cubic through its first point", CurveCubic, {{0, 0}, {0.5f, 1}, {1, 0}}, 0.0f, 0.0f},
      {"cubic through its last point", CurveCubic, {{0, 0}, {0.5f, 1}, {1, 0}}, 1.0f, 0.0f},
      {"unknown type", 9, {{0, 1}, {1, 1}}, 0.5f, 0.0f},
      {"no points", CurveLinear, {}, 0.5f, 0.0f},
      // Two points at one x: the lower one's value, never a division by zero.
      {"linear, equal x", CurveLinear, {{0, 0.3f}, {0, 0.7f}, {1, 1}}, 0.0f, 0.3f},
      {"cubic, equal x", CurveCubic, {{0, 0.3f}, {0, 0.7f}, {1, 1}}, 0.0f, 0.3f},
  };
  // Each case builds a fresh delegate over its own curve; curve index 0 is the only one the
  // delegate is asked for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CvarCurve curve = makeCurve(c.type, c.points);
    CurveEdit edit(curve);
    EXPECT_NEAR(edit.Evaluate(0, c.x), c.y, 1e-5f);
  }
}

// Two points sharing x = 0.3 must not yield NaN or infinity anywhere from -0.1 to 1.1, and a cubic
// through rising points must not dip between them beyond 1e-5.
TEST(CurveEvaluate, CubicStaysBetweenItsPointsAndIsFiniteWithRepeatedX) {
  CvarCurve curve = makeCurve(CurveCubic, {{0, 0}, {0.3f, 0.2f}, {0.3f, 0.9f}, {0.7f, 0.4f}, {1, 1}});
  CurveEdit edit(curve);
  for (int i = -10; i <= 110; ++i) EXPECT_TRUE(std::isfinite(edit.Evaluate(0, float(i) / 100.0f))) << i;
  CvarCurve rising = makeCurve(CurveCubic, {{0, 0}, {0.4f, 0.3f}, {1, 1}});
  CurveEdit risingEdit(rising);
  float previous = -1.0f;
  for (int i = 0; i <= 100; ++i) {
    const float y = risingEdit.Evaluate(0, float(i) / 100.0f);
    EXPECT_GE(y, previous - 1e-5f) << i;
    previous = y;
  }
}

std::vector<double> sorted(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each expected set holds every real t, not limited to 0..1, at which the cubic Bézier with values
// p0..p3 equals x.
TEST(CurveSolveCubic, EachBranch) {
  struct Case {
    const char* what;
    double x, p0, p1, p2, p3;
    std::vector<double> roots;  // sorted
  } cases[] = {
      {"constant: no root", 0.5, 0.5, 0.5, 0.5, 0.5, {}},
      {"linear", 0.25, 0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0, {0.25}},
      {"quadratic", 0.375, 0.0, 0.0, 0.5, 1.5, {-0.5, 0.5}},
      {"quadratic, negative discriminant", -1.0, 0.0, 0.0, 0.5, 1.5, {}},
      {"three real roots", 0.0, 0.0, 1.0, -1.0, 0.0, {0.0, 0.5, 1.0}},
      {"one real root", 0.125, 0.0, 0.0, 0.0, 1.0, {0.5}},
      {"double root", 0.0, 2.0, 1.0, 0.0, 0.0, {-2.0, 1.0}},
  };
  // Worked cases: p = 0, 0, 0.5, 1.5 gives 1.5t², so x = 0.375 has t = ±0.5. p = 0, 1, −1, 0 gives
  // 3t(1−t)(1−2t), with roots 0, 0.5 and 1. p = 2, 1, 0, 0 gives (1−t)²(2+t), whose double root 1
  // is listed once beside −2. A curve that is constant everywhere yields no roots, even where it
  // equals x.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> roots = sorted(curve_solve_cubic(c.x, c.p0, c.p1, c.p2, c.p3));
    ASSERT_EQ(roots.size(), c.roots.size());
    for (size_t i = 0; i < roots.size(); ++i) EXPECT_NEAR(roots[i], c.roots[i], 1e-9);
  }
}

TEST(CurveEditDelegate, EditsKeepPointsSortedAndEndsInPlace) {
  CvarCurve curve = makeCurve(CurveLinear, {{0, 0}, {0.3f, 0.5f}, {0.6f, 0.5f}, {1, 1}});
  CurveEdit edit(curve);
  // EditPoint returns the index the moved point ends at after re-sorting: point 1 moved to x 0.8,
  // past 0.6, becomes index 2, and its y is clamped from 1.4 to 1.
  EXPECT_EQ(edit.EditPoint(0, 1, ImVec2(0.8f, 1.4f)), 2);  // past its neighbour, clamped
  EXPECT_FLOAT_EQ(curve.points[2].x, 0.8f);
  EXPECT_FLOAT_EQ(curve.points[2].y, 1.0f);
  edit.AddPoint(0, ImVec2(0.5f, -0.5f));  // added unclamped
  ASSERT_EQ(curve.points.size(), 5u);
  // The new point at x 0.5 sorts in after the one at 0, so it lands at index 1.
  EXPECT_FLOAT_EQ(curve.points[1].y, -0.5f);
  // Deleting either end point does nothing, which keeps the curve spanning its first and last x;
  // only inner points can be deleted.
  edit.DelPoint(0, 0);
  edit.DelPoint(0, 4);
  EXPECT_EQ(curve.points.size(), 5u);
  edit.DelPoint(0, 1);
  EXPECT_EQ(curve.points.size(), 4u);
  EXPECT_EQ(edit.GetPoints(0)[1].x, curve.points[1].x);

  // A predefined type shows two fixed points whatever the curve holds. Edits, additions and
  // deletions through the delegate leave the three stored points untouched.
  CvarCurve fixed = makeCurve(CurvePredefinedQuadratic, {{0, 0.2f}, {0.5f, 0.5f}, {1, 0.3f}});
  CurveEdit fixedEdit(fixed);
  ASSERT_EQ(fixedEdit.GetPointCount(0), 2u);
  EXPECT_EQ(fixedEdit.GetPoints(0)[1].y, 1.0f);
  EXPECT_EQ(fixedEdit.EditPoint(0, 1, ImVec2(0.2f, 0.2f)), 1);
  fixedEdit.AddPoint(0, ImVec2(0.1f, 0.1f));
  fixedEdit.DelPoint(0, 1);
  EXPECT_EQ(fixed.points.size(), 3u);
  EXPECT_EQ(fixed.points[1].x, 0.5f);
}

// ---- the widget ---------------------------------------------------------------------------------

class CurveWidgetTest : public testing::Test {
 protected:
  // Selection and drag live outside the delegate and last from frame to frame; resetting them
  // around each test keeps one test's selection from reaching the next.
  void SetUp() override { ImCurveEdit::ResetState(); }
  void TearDown() override { ImCurveEdit::ResetState(); }

  // One frame of the widget in a fixed window, as the inspector calls it (a fresh delegate).
  int frame(CvarCurve& curve) {
    // Holds what ImCurveEdit::Edit returned this frame: the tests below expect 1 when a point
    // changed and 0 otherwise.
    int result = 0;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 200));
      ImGui::Begin("curve test", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar);
      // The origin is recorded every frame so that at() aims where the widget is drawn.
      origin = ImGui::GetCursorScreenPos();
      CurveEdit edit(curve);
      result = ImCurveEdit::Edit(edit, kSize, ImGui::GetID("Curve"), nullptr, nullptr);
      ImGui::End();
    });
    return result;
  }
  // Screen position of a curve point under the delegate's view.
  ImVec2 at(float x, float y) const {
    // The view spans y from −0.075 to 1.075, which is 1.15 units over kSize.y with y up, and x
    // from 0 to 1 over kSize.x. The point (0.3, 0.5) lies 90 pixels right of the origin and 100 −
    // 0.575/1.15·100 = 50 pixels down.
    return ImVec2(origin.x + x * kSize.x, origin.y + kSize.y - (y + 0.075f) / 1.15f * kSize.y);
  }

  const ImVec2 kSize{300, 100};
  ImGuiHarness ui;
  ImVec2 origin;
};

TEST_F(CurveWidgetTest, PointDraggedPastItsNeighbourKeepsItsSelection) {
  CvarCurve curve = makeCurve(CurveLinear, {{0, 0}, {0.3f, 0.5f}, {0.6f, 0.5f}, {1, 1}});
  frame(curve);  // places the window
  const ImVec2 grab = at(0.3f, 0.5f);
  ui.mouseMove(grab.x, grab.y);
  ui.mouseButton(0, true);
  // The press selects point 1 without changing the curve (result 0); dragging it to x 0.8 then
  // reorders it to index 2, and the selection follows it there.
  EXPECT_EQ(frame(curve), 0);
  ASSERT_EQ(ImCurveEdit::Selection(), (std::vector<ImCurveEdit::EditPoint>{{0, 1}}));
  const ImVec2 drop = at(0.8f, 0.5f);
  ui.mouseMove(drop.x, drop.y);
  EXPECT_EQ(frame(curve), 1);
  ui.mouseButton(0, false);
  frame(curve);
  ASSERT_EQ(curve.points.size(), 4u);
  EXPECT_NEAR(curve.points[2].x, 0.8f, 1e-4f);
  EXPECT_NEAR(curve.points[2].y, 0.5f, 1e-4f);
  EXPECT_NEAR(curve.points[1].x, 0.6f, 1e-6f);
  EXPECT_EQ(ImCurveEdit::Selection(), (std::vector<ImCurveEdit::EditPoint>{{0, 2}}));
}

TEST_F(CurveWidgetTest, DeleteKeepsTheEndPointsAndEmptiesTheSelection) {
  CvarCurve curve = makeCurve(CurveLinear, {{0, 0}, {0.3f, 0.5f}, {0.6f, 0.5f}, {1, 1}});
  frame(curve);
  // A rectangle over every point from outside the curve (top-left corner of the frame).
  const ImVec2 from = origin, to(origin.x + kSize.x + 5, origin.y + kSize.y + 5);
  ui.mouseMove(from.x, from.y);
  ui.mouseButton(0, true);
  frame(curve);
  ui.mouseMove(to.x, to.y);
  frame(curve);
  ui.mouseButton(0, false);
  frame(curve);
  ASSERT_EQ(ImCurveEdit::Selection().size(), 4u);
  // Delete with the mouse on the curve.
  const ImVec2 on = at(0.45f, 0.5f);
  ui.mouseMove(on.x, on.y);
  frame(curve);
  // Delete removes every selected point except the two ends and clears the selection.
  ui.press(GLFW_KEY_DELETE);
  EXPECT_EQ(frame(curve), 1);
  ASSERT_EQ(curve.points.size(), 2u);
  EXPECT_EQ(curve.points[0].x, 0.0f);
  EXPECT_EQ(curve.points[1].x, 1.0f);
  EXPECT_TRUE(ImCurveEdit::Selection().empty());
}

TEST_F(CurveWidgetTest, DoubleClickAddsAPointAndADragMovesTheWholeCurve) {
  CvarCurve curve = makeCurve(CurveLinear, {{0, 0}, {1, 1}});
  frame(curve);
  const ImVec2 on = at(0.5f, 0.5f);
  ui.click(on.x, on.y);
  frame(curve);
  frame(curve);
  // This second click, two frames after the first, makes a double click whose frame reports the
  // change.
  ui.click(on.x, on.y);
  EXPECT_EQ(frame(curve), 1);
  frame(curve);
  ASSERT_EQ(curve.points.size(), 3u);
  EXPECT_NEAR(curve.points[1].x, 0.5f, 0.01f);
  EXPECT_NEAR(curve.points[1].y, 0.5f, 0.02f);

  // A press on the curve with nothing selected drags every point along (clamped to the square).
  ImCurveEdit::ResetState();
  const ImVec2 grab = at(0.25f, 0.25f);
  ui.mouseMove(grab.x, grab.y);
  frame(curve);
  ui.mouseButton(0, true);
  frame(curve);
  ui.mouseMove(grab.x, grab.y - 0.2f / 1.15f * kSize.y);
  EXPECT_EQ(frame(curve), 1);
  ui.mouseButton(0, false);
  frame(curve);
  ASSERT_EQ(curve.points.size(), 3u);
  EXPECT_NEAR(curve.points[0].y, 0.2f, 0.02f);
  EXPECT_NEAR(curve.points[1].y, 0.7f, 0.02f);
  EXPECT_EQ(curve.points[2].y, 1.0f);
  EXPECT_EQ(curve.points[2].x, 1.0f);
}

TEST_F(CurveWidgetTest, ADragInOneWidgetLeavesTheOthersOfTheFrameAlone) {
  // Two curve variables shown one above the other, as the inspector lists them.
  CvarCurve first = makeCurve(CurveLinear, {{0, 0}, {0.3f, 0.5f}, {1, 1}});
  CvarCurve second = first;
  // Each widget gets its own ID; a drag started on the first must not move the second, although
  // both share the frame and the same points.
  auto both = [&] {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("curves", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
      origin = ImGui::GetCursorScreenPos();
      CurveEdit a(first), b(second);
      ImCurveEdit::Edit(a, kSize, ImGui::GetID("first"));
      ImCurveEdit::Edit(b, kSize, ImGui::GetID("second"));
      ImGui::End();
    });
  };
  both();
  const ImVec2 grab = at(0.3f, 0.5f);
  ui.mouseMove(grab.x, grab.y);
  ui.mouseButton(0, true);
  both();
  // 60 pixels right is 60/300 = 0.2 curve units, so the first widget's point 1 goes from x 0.3 to
  // 0.5.
  ui.mouseMove(grab.x + 60, grab.y - 20);
  both();
  ui.mouseButton(0, false);
  both();
  EXPECT_NEAR(first.points[1].x, 0.5f, 1e-4f);
  EXPECT_EQ(second.points[1].x, 0.3f);
  EXPECT_EQ(second.points[1].y, 0.5f);
}

// A press one pixel beside the predefined curve's end point, followed by a drag, must change
// neither the point nor the curve type.
TEST_F(CurveWidgetTest, PredefinedPointsCannotBeMoved) {
  CvarCurve curve = makeCurve(CurvePredefinedSmoothstep, {{0, 0}, {1, 1}});
  frame(curve);
  const ImVec2 grab = at(1.0f, 1.0f);
  ui.mouseMove(grab.x - 1, grab.y);
  ui.mouseButton(0, true);
  frame(curve);
  ui.mouseMove(grab.x - 60, grab.y + 30);
  frame(curve);
  ui.mouseButton(0, false);
  frame(curve);
  EXPECT_EQ(curve.points[1].x, 1.0f);
  EXPECT_EQ(curve.points[1].y, 1.0f);
  EXPECT_EQ(curve.curve_type, CurvePredefinedSmoothstep);
}

}  // namespace
