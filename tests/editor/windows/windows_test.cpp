// The "Event log" and "GPUQueries" windows drawn headless.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/ui_shell_fixture.h"
#include "editor/windows/event_log_window.h"
#include "editor/windows/gpu_queries_window.h"
#include "engine/api/grd_context.h"
#include "engine/core/event_log.h"
#include "engine/core/timer.h"
#include "engine/renderer/raytrace/object_table.h"

namespace {

// The event log is shared state, so it is cleared before and after each test. TearDown also clears
// the filter so later tests see every line.
class EventLogWindowTest : public EditorShellTest {
 protected:
  void SetUp() override {
    EditorShellTest::SetUp();
    ui_event_log_clear(event_log());
  }
  void TearDown() override {
    uiEventLogSetFilter("");
    ui_event_log_clear(event_log());
    EditorShellTest::TearDown();
  }
  // The texts of the log window's scrolling region, after two frames (a new window is hidden
  // on its first).
  std::vector<std::string> shown() {
    // Two frames, because the window is hidden on its first frame. Only texts from a window whose
    // name contains "scrolling" are kept, which leaves out the toolbar and the filter field.
    ui.frame([] { ui_event_log_window(&uiState().showEventLog); });
    ui.frame([] { ui_event_log_window(&uiState().showEventLog); });
    std::vector<std::string> out;
    for (const HarnessText& t : ui.texts())
      if (t.window.find("scrolling") != std::string::npos) out.push_back(t.text);
    return out;
  }
};

// "a\nb" leaves "b" unterminated, so the next add continues that line, giving "bc". In the filter
// cases, a plain word matches as a substring, a leading '-' excludes lines containing the word,
// and a comma separates alternatives, so "a,c" keeps both lines.
TEST_F(EventLogWindowTest, FilterShowsTheLinesThatPass) {
  ui_event_log_add(event_log(), "a\nb");
  ui_event_log_add(event_log(), "c\n");
  EXPECT_EQ(shown(), (std::vector<std::string>{"a", "bc"}));
  struct Case {
    const char* filter;
    std::vector<std::string> lines;
  } cases[] = {{"b", {"bc"}}, {"a", {"a"}}, {"-a", {"bc"}}, {"a,c", {"a", "bc"}}, {"zzz", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    uiEventLogSetFilter(c.filter);
    EXPECT_EQ(shown(), c.lines);
  }
}

// Percent signs in appended text stay literal. add_line uses its first argument as the format, so
// "%s" prints the second argument unchanged. Filtering on "%" keeps both lines.
TEST_F(EventLogWindowTest, TextIsNeverReadAsAFormat) {
  ui_event_log_append(event_log(), "%s%n %d\n");
  ui_event_log_add_line(event_log(), "%s", "100% done");
  EXPECT_EQ(shown(), (std::vector<std::string>{"%s%n %d", "100% done"}));
  uiEventLogSetFilter("%");
  EXPECT_EQ(shown(), (std::vector<std::string>{"%s%n %d", "100% done"}));
}

TEST_F(EventLogWindowTest, ClearEmptiesTheLogAndTheCloseButtonHidesTheWindow) {
  ui_event_log_add_line(event_log(), "x");
  EXPECT_EQ(shown(), (std::vector<std::string>{"x"}));
  const HarnessText* clear = ui.find("Clear", "Event log");
  ASSERT_NE(clear, nullptr) << ui.dump();
  // The button's position is read once, because the harness rebuilds its text list every frame.
  // The offset of 4 pixels puts the click inside the label.
  const float clearX = clear->x + 4, clearY = clear->y + 4;  // the texts are read again each frame
  ui.click(clearX, clearY);
  ui.frame([] { ui_event_log_window(&uiState().showEventLog); });
  ui.frame([] { ui_event_log_window(&uiState().showEventLog); });
  EXPECT_TRUE(event_log().text.empty());
  EXPECT_TRUE(shown().empty());
  ui.click(clearX, clearY);  // on an empty log
  ui.frame([] { ui_event_log_window(&uiState().showEventLog); });
  ui.frame([] { ui_event_log_window(&uiState().showEventLog); });
  EXPECT_TRUE(event_log().text.empty());
  ImGuiWindow* window = ImGui::FindWindowByName("Event log");
  ASSERT_NE(window, nullptr);
  // Aims at the close button in the title bar's top-right corner. x is the right edge less half
  // the font size and the frame padding, and y is half the frame height below the top.
  const ImVec2 corner(window->Pos.x + window->Size.x - ImGui::GetFontSize() * 0.5f - ImGui::GetStyle().FramePadding.x,
                      window->Pos.y + ImGui::GetFrameHeight() * 0.5f);
  ui.click(corner.x, corner.y);
  ui.frame([] { ui_event_log_window(&uiState().showEventLog); });
  ui.frame([] { ui_event_log_window(&uiState().showEventLog); });
  EXPECT_FALSE(uiState().showEventLog);
}

// TearDown empties the object table and the profiler results, and turns the short-scope filter
// back on, so the next test starts from the defaults.
class GpuQueriesWindowTest : public EditorShellTest {
 protected:
  void TearDown() override {
    raytraceObjectTable() = {};
    GpuProfiler& profiler = gfxContext().profiler;
    profiler.resultCount = 0;
    uiGpuQueriesFilter() = true;
    EditorShellTest::TearDown();
  }
  // Two frames (a new window is hidden on its first), wide enough for every table cell.
  void draw() {
    ui.frame([] { ui_gpu_queries_window(&uiState().showGpuQueries); });
    // The window exists only after the first frame, so its position and size are set between the
    // two frames.
    ImGui::SetWindowPos("GPUQueries", ImVec2(0, 0));
    ImGui::SetWindowSize("GPUQueries", ImVec2(1200, 400));
    ui.frame([] { ui_gpu_queries_window(&uiState().showGpuQueries); });
  }
  // Overwrites the profiler's results from index 0, and resultCount ends at the number of results
  // given.
  void scopes(std::initializer_list<GpuProfilerResult> results) {
    GpuProfiler& profiler = gfxContext().profiler;
    profiler.resultCount = 0;
    for (const GpuProfilerResult& r : results) profiler.results[profiler.resultCount++] = r;
  }
};

// There is no timer node and no objects yet, so the window shows "Timer not found", empty texture
// figures and a total of zero. The command buffer count is read back from the context.
TEST_F(GpuQueriesWindowTest, BeforeTheFirstTimedFrame) {
  draw();
  EXPECT_TRUE(ui.shows("Timer not found")) << ui.dump();
  EXPECT_TRUE(ui.shows("Volatile Textures: 0/0MB 0 Textures")) << ui.dump();
  EXPECT_TRUE(ui.shows("Command Buffers:" + std::to_string(gfxContext().commandBufferCount))) << ui.dump();
  EXPECT_FALSE(ui.find("Name")) << "no table without a ray tracer";
  EXPECT_TRUE(ui.shows("Total Inner: ms:0.0000")) << ui.dump();
}

// 210 frame times of 0.02 s each. Both the last value and the average show as 0.020 s, which is 50
// fps.
TEST_F(GpuQueriesWindowTest, TheFrameTimerLine) {
  TimerNode* node = System::Timer::timerCreateNode();
  ASSERT_NE(node, nullptr);
  for (int i = 0; i < 210; ++i) System::Timer::timernodeAddValue(node, 0.02f);
  draw();
  EXPECT_TRUE(ui.shows("<frame>:  0.020(  50.0fps),AVG: 0.020(  50.0fps),TOT:0.200")) << ui.dump();
}

TEST_F(GpuQueriesWindowTest, ObjectRowsAndTotal) {
  // One object: 12 faces (last face index 11), 30 vertices, ray traced, not voxelized.
  raytraceObjectTable().names = {"Cube"};
  // The row uses four groups of four values. In the first group, the second value is the object's
  // last face index and the third its vertex count. The second group holds the ray-traced and
  // voxelized flags. The last two groups hold the bounding box minimum and maximum, each padded
  // with a 0.
  raytraceObjectTable().rows = {0, 11, 30, 0, /**/ 1, 0, 0, 0, /**/ -1, -2, -3, 0, /**/ 4, 5, 6, 0};
  draw();
  for (const char* cell : {"Name", "Faces", "Vectices", "BBox", "RT", "VX", "Cube", "12", "30", "[-1,-2,-3]:[4,5,6]",
                           "Y", "N", "Total", "12 (0.000M)", "30 (0.000M)"})
    EXPECT_TRUE(ui.shows(cell)) << cell << "\n" << ui.dump();
  // A second object counts from where the first ended.
  raytraceObjectTable().names.push_back("Sphere");
  // The second object's counts are cumulative ends. Its faces are 2011 - 11 = 2000 and its
  // vertices are 1030 - 30 = 1000. The totals are 2012 faces (2011 + 1, shown as 0.002M) and 1030
  // vertices (shown as 0.001M).
  raytraceObjectTable().rows.insert(raytraceObjectTable().rows.end(),
                                    {0, 2011, 1030, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0});
  draw();
  for (const char* cell : {"Sphere", "2000", "1000", "2012 (0.002M)", "1030 (0.001M)"})
    EXPECT_TRUE(ui.shows(cell)) << cell << "\n" << ui.dump();
}

TEST_F(GpuQueriesWindowTest, ShortScopesAreShownOnlyWithTheFilterOff) {
  // Times show divided by 1000, so 2000 appears as 2.0000. "Tiny" is hidden while the filter is
  // on. The inner total of 5.3000 is 5000 + 300: it includes the unnamed scope and "Deep", but not
  // the depth-0 "Frame" or the filtered "Tiny".
  scopes({{"Frame", 2000, 1500, 0, {}, 0, 0},
          {"Tiny", 50, 40, 0, {}, 0, 1},
          {nullptr, 5000, 0, 0, {}, 0, 3},
          {"Deep", 300, 0, 0, {}, 0, 3}});
  draw();
  EXPECT_TRUE(ui.shows("Frame : ms:2.0000 [1.5000]")) << ui.dump();
  EXPECT_FALSE(ui.find("Tiny")) << ui.dump();
  EXPECT_TRUE(ui.shows("Deep : ms:0.3000 [0.0000]")) << ui.dump();
  EXPECT_TRUE(ui.shows("Total Inner: ms:5.3000")) << ui.dump();  // the unnamed scope counts too
  // Indented by depth.
  EXPECT_GT(ui.find("Deep")->x, ui.find("Frame")->x);
  uiGpuQueriesFilter() = false;
  draw();
  EXPECT_TRUE(ui.shows("Tiny : ms:0.0500 [0.0400]")) << ui.dump();
}

}  // namespace
