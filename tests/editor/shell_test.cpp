// The editor's frame run headless: switches, menu, keys, layout presets and the pause key.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "editor/editor.h"
#include "support/imgui_harness.h"

namespace {

TEST(EditorShellTest, TheHarnessReadsBackWhatAFrameDrew) {
  ImGuiHarness ui;
  const auto body = [] {
    ImGui::Begin("Probe");
    ImGui::TextUnformatted("hello  world\nsecond line");
    ImGui::End();
  };
  ui.frame(body);  // a new window that fits its contents is hidden for its first frame
  ui.frame(body);
  EXPECT_TRUE(ui.shows("hello  world")) << ui.dump();
  EXPECT_TRUE(ui.shows("second line")) << ui.dump();
  const HarnessText* title = ui.find("Probe");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->window, "Probe");
}

}  // namespace
