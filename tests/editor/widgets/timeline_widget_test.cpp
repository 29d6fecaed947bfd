// The timeline widget drawn headless over rows of plain ranges: selecting and moving ranges,
// the header's labels and zooming.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "editor/widgets/im_sequencer.h"
#include "support/imgui_harness.h"

namespace {

// Rows of ranges, recording the moves the widget reports.
struct RangeRows : ImSequencer::SequenceInterface {
  int frameMax = 200;
  std::vector<std::vector<FrameRange>> rows;
  std::vector<int> moves;

  int GetFrameMin() const override { return 0; }
  int GetFrameMax() const override { return frameMax; }
  int GetItemCount() const override { return int(rows.size()); }
  void BeginEdit(int, int) override {}
  void OnItemMoved(int, int, int delta) override { moves.push_back(delta); }
  void SetRangeStart(int i, int r, int f) override { rows[size_t(i)][size_t(r)].start = f; }
  void SetRangeEnd(int i, int r, int f) override { rows[size_t(i)][size_t(r)].end = f; }
  void EndEdit() override {}
  int GetItemTypeCount() const override { return 0; }
  const char* GetItemTypeName(int) const override { return ""; }
  const char* GetItemLabel(int i) const override {
    static std::string label;
    label = "row" + std::to_string(i);
    return label.c_str();
  }
  int GetItemRangeCount(int i) const override { return int(rows[size_t(i)].size()); }
  int GetItemDepth(int) const override { return 0; }
  uint32_t GetItemColor(int) const override { return 0xFFFFFFFF; }
  void Get(int i, int r, int* s, int* e, int* type, uint32_t* color) override {
    if (s) *s = rows[size_t(i)][size_t(r)].start;
    if (e) *e = rows[size_t(i)][size_t(r)].end;
    if (type) *type = 0;
    if (color) *color = 0xFF8080FF;
  }
  void Add(int) override {}
  void Del(int) override {}
  void Duplicate(int) override {}
  void Copy() override {}
  void Paste() override {}
  size_t GetCustomHeight(int) override { return 0; }
  bool DoubleClick(int) override { return false; }
  void BeginCustomDraw(ImDrawList*, const ImRect&, bool) override {}
  void CustomDraw(int, ImDrawList*, const ImRect&, const ImRect&, const ImRect&, const ImRect&, bool) override {}
  void CustomDrawCompact(int, ImDrawList*, const ImRect&, const ImRect&, bool) override {}
  void EndCustomDraw(ImDrawList*, const ImRect&, bool) override {}
};

// Rows whose own drawing writes a text into each rectangle the widget hands over, clipped as the
// Sequencer window clips its track names and key marks; every other row has a custom height.
struct DrawingRows : RangeRows {
  size_t GetCustomHeight(int i) override { return i % 2 == 0 ? 40 : 0; }
  void CustomDraw(int i, ImDrawList* drawList, const ImRect& rc, const ImRect& legend, const ImRect& clip,
                  const ImRect& legendClip, bool) override {
    drawList->PushClipRect(legendClip.Min, legendClip.Max, true);
    drawList->AddText(legend.Min, 0xFFFFFFFF, ("legend " + std::to_string(i)).c_str());
    drawList->PopClipRect();
    drawList->PushClipRect(clip.Min, clip.Max, true);
    drawList->AddText(ImVec2(clip.Min.x + 10, rc.Min.y), 0xFFFFFFFF, ("key " + std::to_string(i)).c_str());
    drawList->PopClipRect();
  }
  void CustomDrawCompact(int i, ImDrawList* drawList, const ImRect& rc, const ImRect& clip, bool) override {
    drawList->PushClipRect(clip.Min, clip.Max, true);
    drawList->AddText(ImVec2(clip.Min.x + 10, rc.Min.y), 0xFFFFFFFF, ("compact " + std::to_string(i)).c_str());
    drawList->PopClipRect();
  }
};

class TimelineWidgetTest : public testing::Test {
 protected:
  void SetUp() override { ImSequencer::ResetWidgetState(); }
  void TearDown() override { ImSequencer::ResetWidgetState(); }

  // One frame of the widget in a borderless window at the origin, legendWidth 300.
  void draw() {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 400));
      ImGui::Begin("timeline", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                       ImGuiWindowFlags_NoSavedSettings);
      result = ImSequencer::Sequencer(sequence, &current, &expanded, entry, &first, &zoom, 10, 300);
      ImGui::End();
    });
  }
  // The top-left of the rows' content area, from where row 0's label was drawn.
  ImVec2 contentOrigin() {
    const HarnessText* label = ui.find("row0");
    EXPECT_NE(label, nullptr) << ui.dump();
    return label ? ImVec2(label->x - 3, label->y - 2) : ImVec2(0, 0);
  }
  // The screen point of a frame on a row's bar (fpw as asked by zoom).
  ImVec2 at(int row, float frame) {
    const ImVec2 c = contentOrigin();
    return ImVec2(c.x + 300 - float(first) * zoom + frame * zoom, c.y + 20.0f * float(row) + 10);
  }
  // Press at `from`, move to `to` over `steps` frames, release.
  void drag(ImVec2 from, ImVec2 to, int steps = 2) {
    ui.mouseMove(from.x, from.y);
    draw();
    ui.mouseButton(0, true);
    draw();
    for (int s = 1; s <= steps; ++s) {
      ui.mouseMove(from.x + (to.x - from.x) * float(s) / float(steps), from.y);
      draw();
    }
    ui.mouseButton(0, false);
    draw();
  }

  ImGuiHarness ui{1600, 600};
  RangeRows rows;
  ImSequencer::SequenceInterface* sequence = &rows;
  float width = 1400;
  int current = 0;
  bool expanded = true;
  int entry[2] = {-1, -1};
  int first = 0;
  float zoom = 10;
  bool result = false;
};

TEST_F(TimelineWidgetTest, ClickReleaseSelectsARangeWhileADragOfAnUnselectedRowMovesNothing) {
  rows.rows = {{{10, 20}}, {{50, 80}}};
  draw();
  // A drag on row 1 while nothing is selected: nothing moves, nothing is selected.
  drag(at(1, 65), at(1, 75));
  EXPECT_EQ(rows.rows[1][0], (FrameRange{50, 80}));
  EXPECT_TRUE(rows.moves.empty());
  EXPECT_EQ(entry[0], -1);
  // Press and release in place: row 1's range is selected, in the frame of the release only.
  ui.mouseMove(at(1, 65).x, at(1, 65).y);
  draw();
  ui.mouseButton(0, true);
  draw();
  EXPECT_FALSE(result);
  ui.mouseButton(0, false);
  draw();
  EXPECT_TRUE(result);
  EXPECT_EQ(entry[0], 1);
  EXPECT_EQ(entry[1], 0);
  draw();
  EXPECT_FALSE(result);
  // Now selected, the same drag moves it.
  drag(at(1, 65), at(1, 75));
  EXPECT_EQ(rows.rows[1][0], (FrameRange{60, 90}));
}

// Rows scrolled with the wheel: what their own drawing puts into the rectangles the widget hands
// over stays in the rows' area, never over the header above it.
TEST_F(TimelineWidgetTest, RowDrawingStaysInTheRowsAreaWhenTheyScroll) {
  DrawingRows drawing;
  drawing.rows.assign(30, {{0, 10}});
  sequence = &drawing;
  draw();
  const HarnessText* frame0 = ui.find("0 [0:00]");
  ASSERT_NE(frame0, nullptr) << ui.dump();
  const float rowsTop = frame0->y + 20;  // the header is one row high
  ASSERT_NE(ui.find("legend 0"), nullptr) << ui.dump();
  ui.mouseMove(150, 250);
  draw();
  ui.wheel(-10);
  draw();
  draw();
  EXPECT_EQ(ui.find("legend 0"), nullptr) << "the rows did not scroll:\n" << ui.dump();
  int seen = 0;
  for (const HarnessText& t : ui.texts()) {
    if (t.text.rfind("legend ", 0) != 0 && t.text.rfind("key ", 0) != 0 && t.text.rfind("compact ", 0) != 0) continue;
    ++seen;
    EXPECT_GT(t.y + ImGui::GetFontSize(), rowsTop) << t.text << " drawn above the rows, at y " << t.y;
  }
  EXPECT_GT(seen, 0) << ui.dump();
}

TEST_F(TimelineWidgetTest, MovingTheSelectedRowsRangesAndHandles) {
  struct Case {
    const char* what;
    FrameRange range;
    float grab;   // frame under the mouse at the press
    float delta;  // frames the mouse moves
    FrameRange expected;
    std::vector<int> moves;  // the shifts reported
  } cases[] = {
      {"start handle right past the end", {10, 20}, 10.2f, 15, {20, 20}, {15}},
      {"whole range left past frame 0", {5, 15}, 10.5f, -10, {0, 10}, {-5}},
      {"end handle right", {10, 20}, 20.8f, 5, {10, 25}, {5}},
      {"end handle left past the start", {10, 20}, 20.8f, -15, {10, 10}, {-15}},
      {"whole range right", {10, 20}, 15.5f, 30, {40, 50}, {30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImSequencer::ResetWidgetState();
    rows.rows = {{c.range}};
    rows.moves.clear();
    entry[0] = 0;
    entry[1] = 0;
    draw();
    drag(at(0, c.grab), at(0, c.grab + c.delta), 1);
    EXPECT_EQ(rows.rows[0][0], c.expected);
    EXPECT_EQ(rows.moves, c.moves);
    EXPECT_FALSE(result);  // a move is not a click
  }
}

TEST_F(TimelineWidgetTest, HeaderLabelsFollowTheZoom) {
  rows.rows = {{{0, 10}}};
  rows.frameMax = 10000;
  auto labels = [&] {
    std::vector<int> frames;
    for (const HarnessText& t : ui.texts()) {
      int f = 0, m = 0, s = 0;
      if (std::sscanf(t.text.c_str(), "%d [%d:%d]", &f, &m, &s) == 3) frames.push_back(f);
    }
    return frames;
  };
  struct Case {
    float fpw;
    int firstFrame;
    std::vector<int> some, none;
  } cases[] = {
      {1, 0, {0, 160, 320, 960}, {10, 80, 100, 150}},
      {15, 0, {0, 10, 20, 60}, {5, 15}},
      {15, 6100, {6110, 6150}, {6155}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fpw);
    ImSequencer::ResetWidgetState();
    zoom = c.fpw;
    first = c.firstFrame;
    draw();
    const std::vector<int> shown = labels();
    for (int f : c.some) EXPECT_NE(std::find(shown.begin(), shown.end(), f), shown.end()) << f << "\n" << ui.dump();
    for (int f : c.none) EXPECT_EQ(std::find(shown.begin(), shown.end(), f), shown.end()) << f;
  }
  EXPECT_TRUE(ui.shows("6150 [1:01]")) << ui.dump();
  // Minutes and seconds at 100 frames per second.
  EXPECT_TRUE(ui.shows("6110 [1:01]"));
  int mod = 0, step = 0;
  ImSequencer::FrameLineSpacing(1.0f, &mod, &step);
  EXPECT_EQ(mod, 160);
  EXPECT_EQ(step, 16);
  ImSequencer::FrameLineSpacing(15.0f, &mod, &step);
  EXPECT_EQ(mod, 10);
  EXPECT_EQ(step, 1);
  ImSequencer::FrameLineSpacing(0.01f, &mod, &step);
  EXPECT_GE(float(mod) * 0.01f, 150.0f);
}

TEST_F(TimelineWidgetTest, ZoomingOutALongShowStaysFiniteAndInRange) {
  // 26,300 frames in 900 pixels: fewer than one pixel per frame.
  rows.rows = {{{0, 26300}}};
  rows.frameMax = 26300;
  width = 900 + 300 + 16;
  struct Case {
    int firstFrame;
    float wheel;
  } cases[] = {{0, -1}, {26300, -1}, {13000, -1}, {0, 1}, {26300, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstFrame);
    ImSequencer::ResetWidgetState();
    zoom = 0.3f;
    first = c.firstFrame;
    draw();
    ui.keyDown(GLFW_KEY_LEFT_CONTROL);
    for (int i = 0; i < 60; ++i) {
      const ImVec2 p = at(0, float(first) + 10);
      ui.mouseMove(std::min(p.x, width - 20), p.y);
      ui.wheel(c.wheel);
      draw();
      ASSERT_TRUE(std::isfinite(zoom)) << i;
      ASSERT_GE(zoom, ImSequencer::kMinFramePixelWidth);
      ASSERT_LE(zoom, ImSequencer::kMaxFramePixelWidth);
      const ImSequencer::WidgetState& st = ImSequencer::widgetState();
      ASSERT_TRUE(std::isfinite(st.framePixelWidth));
      ASSERT_GT(st.framePixelWidth, 0.0f);
      ASSERT_GE(first, 0);
      ASSERT_LE(first, rows.frameMax);
    }
    ui.keyUp(GLFW_KEY_LEFT_CONTROL);
    draw();
    if (c.wheel < 0 && c.firstFrame == 0) {
      EXPECT_NEAR(zoom, 900.0f / 26300.0f, 0.002f);  // the whole show fits
    }
  }
  // A first frame beyond the show (a shortened show) comes back into it.
  ImSequencer::ResetWidgetState();
  rows.frameMax = 100;
  first = 5000;
  draw();
  EXPECT_EQ(first, 100);
}

TEST_F(TimelineWidgetTest, ScrollbarHandlePansWithinTheShow) {
  rows.rows = {{{0, 100}}};
  rows.frameMax = 2000;
  zoom = 1;
  draw();
  // The window's content starts at (8, 8) and is 384 pixels high; the scrollbar is its last 14.
  const float span = width - 16 - 300;
  const int visible = int(std::floor(span / zoom));
  const float handle = float(visible) / 2000.0f * span;
  const float y = 8 + 384 - 14 + 6;
  struct Case {
    float move;
    int expected;
  } cases[] = {{100, int(100 / (handle / float(visible)))}, {-50, 0}, {5000, 2000 - visible}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    first = 0;
    draw();
    drag(ImVec2(8 + 300 + handle / 2, y), ImVec2(8 + 300 + handle / 2 + c.move, y), 1);
    EXPECT_EQ(first, c.expected);
  }
}

TEST_F(TimelineWidgetTest, HeaderDragMovesTheCurrentFrameAndTheBoxCollapses) {
  rows.rows = {{{0, 100}}};
  draw();
  const ImVec2 c = contentOrigin();
  // The header is the 20 pixels above the content (and its item spacing).
  const float headerY = 8 + 10;
  ui.mouseMove(c.x + 300 + 42 * zoom + 2, headerY);
  draw();
  ui.mouseButton(0, true);
  draw();
  EXPECT_EQ(current, 42);
  ui.mouseMove(c.x + 300 + 5000 * zoom, headerY);  // past the end: held at the last frame
  draw();
  EXPECT_EQ(current, 200);
  ui.mouseButton(0, false);
  draw();
  ui.mouseMove(8 + 10, 8 + 10);
  ui.click(8 + 10, 8 + 10);
  draw();
  EXPECT_TRUE(expanded);  // on the release
  draw();
  EXPECT_FALSE(expanded);
  draw();
  EXPECT_TRUE(ui.shows("200 Frames / 1 entries")) << ui.dump();
}

}  // namespace
