// The gradient widget: both evaluators, the editor driven headless, and the editor cache.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>

#include "editor/widgets/gradient_edit.h"
#include "engine/scene/atlas.h"
#include "support/imgui_harness.h"

namespace {

struct MarkSpec {
  float position, r, g, b;
};

// RefreshCache after the adds sorts the marks by position and fills the 256-entry cache that
// cacheEntry reads.
void fill(ImGradient& gradient, std::initializer_list<MarkSpec> marks) {
  gradient.clearMarks();
  for (const MarkSpec& m : marks) gradient.addMark(m.position, m.r, m.g, m.b);
  gradient.RefreshCache();
}

// Index 0 is the linear evaluator and index 1 the CIE LAB curve one; the traces name them by that
// order.
const ImGradient::ImGradientEvaluator* const kEvaluators[] = {&ImGradientDefaultEvaluator::instance,
                                                              &ImGradientCieLABCurveEvaluator::instance};

TEST(GradientEvaluators, NoMarkIsBlackAndOneMarkIsEverywhere) {
  for (const auto* evaluator : kEvaluators) {
    SCOPED_TRACE(evaluator == kEvaluators[0] ? "Linear" : "LABSpline");
    ImGradient gradient;
    gradient.evaluator = evaluator;
    gradient.RefreshCache();
    for (float x : {-0.5f, 0.0f, 0.4f, 1.0f}) {
      // out starts at 9 so that every channel is shown to be written: no marks give opaque black
      // at any x, even outside 0..1.
      float out[4] = {9, 9, 9, 9};
      evaluator->Evaluate(out, x, gradient);
      EXPECT_EQ(out[0], 0.0f);
      EXPECT_EQ(out[1], 0.0f);
      EXPECT_EQ(out[2], 0.0f);
      EXPECT_EQ(out[3], 1.0f);
    }
    fill(gradient, {{0.3f, 0.2f, 0.6f, 0.9f}});
    // One mark at 0.3 colours every cache entry, those before its position (0, 40, 76) as well as
    // those after.
    for (int i : {0, 40, 76, 77, 200, 255}) {
      const float* c = gradient.cacheEntry(i);
      EXPECT_NEAR(c[0], 0.2f, 1e-5f) << i;
      EXPECT_NEAR(c[1], 0.6f, 1e-5f) << i;
      EXPECT_NEAR(c[2], 0.9f, 1e-5f) << i;
    }
  }
}

TEST(GradientEvaluators, LinearBlendsNeighbours) {
  ImGradient gradient;
  // Marks are added out of order; after the refresh they sit at 0, 0.5 and 1. So 0.25 lies halfway
  // from black to red (r 0.5, g 0) and 0.75 halfway from red to white (r 1, g 0.5).
  fill(gradient, {{1.0f, 1, 1, 1}, {0.0f, 0, 0, 0}, {0.5f, 1, 0, 0}});  // sorted by the refresh
  ASSERT_EQ(gradient.getMarks()[1]->position, 0.5f);
  float out[4];
  ImGradientDefaultEvaluator::instance.Evaluate(out, 0.25f, gradient);
  EXPECT_NEAR(out[0], 0.5f, 1e-6f);
  EXPECT_NEAR(out[1], 0.0f, 1e-6f);
  ImGradientDefaultEvaluator::instance.Evaluate(out, 0.75f, gradient);
  EXPECT_NEAR(out[0], 1.0f, 1e-6f);
  EXPECT_NEAR(out[1], 0.5f, 1e-6f);
}

TEST(GradientEvaluators, LabSplinePassesThroughEveryMarkAndAgreesWithTheAtlas) {
  ImGradient gradient;
  gradient.evaluator = &ImGradientCieLABCurveEvaluator::instance;
  fill(gradient, {{0.0f, 0.1f, 0.2f, 0.9f}, {0.25f, 0.9f, 0.1f, 0.1f}, {0.6f, 0.2f, 0.8f, 0.3f}, {1.0f, 1, 1, 0.5f}});
  Gradient engine;
  for (const auto& m : gradient.getMarks()) {
    float out[4];
    ImGradientCieLABCurveEvaluator::instance.Evaluate(out, m->position, gradient);
    EXPECT_NEAR(out[0], m->r, 1e-4f) << m->position;
    EXPECT_NEAR(out[1], m->g, 1e-4f) << m->position;
    EXPECT_NEAR(out[2], m->b, 1e-4f) << m->position;
    // Keys are built from the same marks with alpha 1, in the order r, g, b, alpha, position, for
    // the engine's own Gradient.
    engine.keys.push_back({m->r, m->g, m->b, 1.0f, m->position});
  }
  // The editor shows what the engine writes into the gradient atlas.
  const GradientCieLABCurveEvaluator atlas;
  // There are 21 samples from 0 to 1 in steps of 0.05. EXPECT_FLOAT_EQ allows only a few units in
  // the last place, so the editor's and the atlas's evaluators must compute alike.
  for (int i = 0; i <= 20; ++i) {
    const float x = float(i) / 20.0f;
    float shown[4], written[4];
    ImGradientCieLABCurveEvaluator::instance.Evaluate(shown, x, gradient);
    atlas.Evaluate(written, x, engine);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(shown[c], written[c]) << x;
  }
}

TEST(GradientEvaluators, MarksAtOnePositionGiveFiniteColours) {
  for (const auto* evaluator : kEvaluators) {
    ImGradient gradient;
    gradient.evaluator = evaluator;
    // Pairs of marks at 0, 0.5 and 1 give zero-width spans; all 256 cache entries must still be
    // finite for both evaluators.
    fill(gradient,
         {{0.0f, 0, 0, 0}, {0.0f, 1, 1, 1}, {0.5f, 1, 0, 0}, {0.5f, 0, 0, 1}, {1.0f, 0, 1, 0}, {1.0f, 1, 1, 0}});
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(gradient.cacheEntry(i)[c])) << i;
  }
}

// ---- the editor -----------------------------------------------------------------------------------

class GradientEditorTest : public testing::Test {
 protected:
  // The selected and dragged marks are globals shared by every editor call, so each test starts
  // and ends with both null.
  void SetUp() override { gradientEditorSelectedMark = gradientEditorDraggingMark = nullptr; }
  void TearDown() override {
    gradient.clearMarks();
    gradientEditorSelectedMark = gradientEditorDraggingMark = nullptr;
  }
  // One frame of the editor in a fixed window; records where the bar lies.
  bool frame() {
    bool modified = false;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(500, 600));
      ImGui::Begin("gradient test", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar);
      const ImVec2 cursor = ImGui::GetCursorScreenPos();
      // The bar is taken to start 10 pixels in from the cursor and to span the available width
      // less 20, with its top at the cursor; the tests aim their clicks from these values.
      barX = cursor.x + 10.0f;
      barY = cursor.y;
      barW = ImGui::GetContentRegionAvail().x - 20.0f;
      modified = ImGui::GradientEditor(&gradient);
      ImGui::End();
    });
    return modified;
  }
  ImGuiHarness ui;
  ImGradient gradient;
  float barX = 0, barY = 0, barW = 0;
};

TEST_F(GradientEditorTest, ClickOnTheBarAddsAMarkOfTheShownColourUnreported) {
  fill(gradient, {{0.0f, 0, 0, 0}, {1.0f, 1, 0.5f, 0}});
  frame();
  // The library puts the mouse on whole pixels.
  const float mouseX = std::floor(barX + 0.3f * barW);
  // t comes from the floored pixel, so it is the position the editor computes from the mouse,
  // within one pixel's width of 0.3.
  const float t = (mouseX - barX) / barW;
  // The cache index truncates t·255, so t ≈ 0.3 gives entry 76; the new mark takes the colour the
  // bar showed there.
  const float* shown = gradient.cacheEntry(int(t * 255.0f));
  const float expected[3] = {shown[0], shown[1], shown[2]};
  ui.click(mouseX, barY + 20.0f);
  // Adding a mark reports no modification on its frame or the next, yet selects the mark; it sorts
  // to index 1 between the two ends and has alpha 0.
  EXPECT_FALSE(frame());
  ASSERT_EQ(gradient.getMarks().size(), 3u);
  const ImGradientMark* added = gradient.getMarks()[1].get();
  EXPECT_FLOAT_EQ(added->position, t);
  EXPECT_NEAR(added->position, 0.3f, 1.0f / barW);
  EXPECT_EQ(added->r, expected[0]);
  EXPECT_EQ(added->g, expected[1]);
  EXPECT_EQ(added->b, expected[2]);
  EXPECT_EQ(added->a, 0.0f);
  EXPECT_EQ(gradientEditorSelectedMark, added);
  EXPECT_FALSE(frame());
}

TEST_F(GradientEditorTest, DraggingMovesClampsAndDeletesAMark) {
  fill(gradient, {{0.0f, 0, 0, 0}, {0.5f, 1, 0, 0}, {1.0f, 1, 1, 1}});
  frame();
  ImGradientMark* middle = gradient.getMarks()[1].get();
  // The bar's bottom is taken at barY + 40; the press lands 6 pixels below it, at the middle
  // mark's x.
  const float markX = barX + 0.5f * barW, markY = barY + 40.0f + 6.0f;
  ui.mouseMove(markX, markY);
  ui.mouseButton(0, true);
  frame();
  ASSERT_EQ(gradientEditorDraggingMark, middle);
  EXPECT_EQ(gradientEditorSelectedMark, middle);
  // Left, past the bar's start but within 40 pixels: clamped at 0.
  ui.mouseMove(barX - 30.0f, markY);
  EXPECT_TRUE(frame());
  EXPECT_EQ(middle->position, 0.0f);
  // Beyond 40 pixels the mark stays where it is.
  ui.mouseMove(barX - 45.0f, markY);
  EXPECT_FALSE(frame());
  EXPECT_EQ(middle->position, 0.0f);
  // 70 pixels below the bar's bottom: deleted.
  ui.mouseMove(barX - 45.0f, barY + 40.0f + 70.0f);
  EXPECT_TRUE(frame());
  EXPECT_EQ(gradient.getMarks().size(), 2u);
  EXPECT_EQ(gradientEditorDraggingMark, nullptr);
  ui.mouseButton(0, false);
  EXPECT_FALSE(frame());
  // After the deletion the selection falls to the first remaining mark.
  EXPECT_EQ(gradientEditorSelectedMark, gradient.getMarks()[0].get());
}

TEST_F(GradientEditorTest, MarksOfAnotherGradientAreNeverEdited) {
  ImGradient other;
  fill(other, {{0.2f, 1, 0, 0}});
  // Pointers left at another gradient's mark are not used: this gradient's frame selects its own
  // first mark and clears the drag.
  gradientEditorSelectedMark = gradientEditorDraggingMark = other.getMarks()[0].get();
  fill(gradient, {{0.7f, 0, 0, 1}});
  frame();
  EXPECT_EQ(gradientEditorSelectedMark, gradient.getMarks()[0].get());
  EXPECT_EQ(gradientEditorDraggingMark, nullptr);
  {
    // When this gradient is destroyed at the end of the block, both globals that pointed at its
    // mark become null.
    ImGradient gone;
    fill(gone, {{0.5f, 1, 1, 1}});
    gradientEditorSelectedMark = gradientEditorDraggingMark = gone.getMarks()[0].get();
  }
  EXPECT_EQ(gradientEditorSelectedMark, nullptr);
  EXPECT_EQ(gradientEditorDraggingMark, nullptr);
}

// True when the draw list holds a vertex at `pos` of colour `col`.
bool hasVertex(const ImDrawList* list, ImVec2 pos, ImU32 col) {
  // Positions are compared exactly, so the expected vertices must lie on the very values the bar
  // computes.
  for (const ImDrawVert& v : list->VtxBuffer)
    if (v.pos.x == pos.x && v.pos.y == pos.y && v.col == col) return true;
  return false;
}

TEST(GradientBar, DrawsTheFrameAndStripsOfTheCache) {
  ImGuiHarness ui;
  ImGradient empty, ramp;
  empty.RefreshCache();
  fill(ramp, {{0.0f, 0, 0, 0}, {1.0f, 1, 0, 0}});
  const ImVec2 at(40, 60);
  ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 400));
    ImGui::Begin("bar test");
    const ImDrawList* list = ImGui::GetWindowDrawList();
    empty.DrawGradientBar(at, 100, 20);
    // The grey frame starts 2 pixels outside the bar drawn at (40, 60).
    EXPECT_TRUE(hasVertex(list, ImVec2(38, 58), IM_COL32(100, 100, 100, 255)));
    EXPECT_TRUE(hasVertex(list, ImVec2(40, 60), IM_COL32(255, 255, 255, 255)));  // no marks: white
    EXPECT_TRUE(hasVertex(list, ImVec2(90, 60), IM_COL32(0, 0, 0, 255)));        // zero cache: black strips
    // The bar leaves the cursor at 90, which is 30 below its top for a height of 20.
    EXPECT_EQ(ImGui::GetCursorScreenPos().y, 90.0f);
    ramp.DrawGradientBar(ImVec2(at.x, 200), 100, 20);
    // The strip ending at d = 50 takes cache entry trunc(0.5 * 255) = 127 on its right.
    const int red = int(ramp.cacheEntry(127)[0] * 255.0f + 0.5f);
    EXPECT_EQ(red, 127);
    EXPECT_TRUE(hasVertex(list, ImVec2(90, 200), IM_COL32(red, 0, 0, 255)));
    EXPECT_FALSE(hasVertex(list, ImVec2(40, 200), IM_COL32(255, 255, 255, 255)));
    ImGui::End();
  });
}

TEST(GradientBar, NullGradientsReportNothing) {
  ImGuiHarness ui;
  ui.frame([] {
    ImGui::Begin("null test");
    EXPECT_FALSE(ImGui::GradientButton(nullptr));
    EXPECT_FALSE(ImGui::GradientEditor(nullptr));
    ImGui::End();
  });
}

// ---- the editor cache -----------------------------------------------------------------------------

TEST(GradientEditorCache, AGradientPreviewedFirstKeepsItsKeys) {
  // Keys hold r, g, b, alpha and position; the first key's position of −0.2 must come out clamped
  // to 0 in the editor's copy.
  Gradient sky;
  sky.keys = {{0.1f, 0.2f, 0.3f, 0.5f, -0.2f}, {0.9f, 0.8f, 0.7f, 1.0f, 1.0f}};
  sky.interpolation = GradientLABSpline;
  // has() starts false. Previewing through GradientButton on one frame creates the entry from the
  // keys, and later gets return that same object until forget drops it.
  ASSERT_FALSE(gradient_editor_cache_has(&sky));
  ImGuiHarness ui;
  ui.frame([&] {
    ImGui::Begin("preview");
    ImGui::GradientButton(&gradient_editor_cache_get(&sky));
    ImGui::End();
  });
  ImGradient& entry = gradient_editor_cache_get(&sky);
  ASSERT_EQ(entry.getMarks().size(), 2u);
  EXPECT_EQ(entry.getMarks()[0]->position, 0.0f);  // clamped into 0..1
  EXPECT_EQ(entry.getMarks()[0]->r, 0.1f);
  EXPECT_EQ(entry.getMarks()[1]->b, 0.7f);
  EXPECT_EQ(entry.evaluator, &ImGradientCieLABCurveEvaluator::instance);
  // Entry 255 is x = 1, where the last key lies, so its red is 0.9.
  EXPECT_NEAR(entry.cacheEntry(255)[0], 0.9f, 1e-4f);
  EXPECT_EQ(&gradient_editor_cache_get(&sky), &entry);
  gradient_editor_cache_forget(&sky);
  EXPECT_FALSE(gradient_editor_cache_has(&sky));
}

}  // namespace
