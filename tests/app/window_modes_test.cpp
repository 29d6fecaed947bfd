// The window itself under each mode option: full screen or windowed, cursor, placement.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "app/window.h"
#include "engine/core/cmdline.h"
#include "support/command_line.h"

// Each case sets the command line, creates the real window and checks full screen (a monitor is
// attached), cursor mode, size and, where asked, position; the window is destroyed and GLFW
// terminated at the end of each case, so every case starts from a fresh library.
TEST(WindowModes, FullScreenWindowedCursorAndPlacement) {
  struct Case {
    std::vector<std::string> args;
    bool fullScreen;
    int cursor;
    int x, y;  // checked when x >= 0
  };
  // Every placement case expects y 30 beside the requested x, and option names match in any case,
  // as "-WIN" shows.
  const Case cases[] = {
      {{}, true, GLFW_CURSOR_DISABLED, -1, -1},
      {{"-win"}, false, GLFW_CURSOR_DISABLED, -1, -1},
      {{"-ui"}, false, GLFW_CURSOR_NORMAL, -1, -1},
      {{"-WIN", "-left", "200"}, false, GLFW_CURSOR_DISABLED, 200, 30},
      {{"-ui", "-left", "75"}, false, GLFW_CURSOR_NORMAL, 75, 30},
      {{"-win", "-left"}, false, GLFW_CURSOR_DISABLED, 0, 30},  // no value: x 0
      {{"-left", "200"}, true, GLFW_CURSOR_DISABLED, -1, -1},   // ignored in full screen
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& w : c.args) what += w + " ";
    TestCommandLine a(c.args);
    // The size is put into eglutState before creation, and the window's own size must then equal
    // it, in full screen as well as windowed.
    eglutState.width = c.fullScreen ? 1920 : 1280;
    eglutState.height = c.fullScreen ? 1080 : 720;
    ASSERT_TRUE(eglutCreateWindow()) << what;
    GLFWwindow* window = eglutState.window;
    ASSERT_NE(window, nullptr) << what;
    EXPECT_EQ(eglutState.title, "Rendering Window");
    EXPECT_EQ(glfwGetWindowMonitor(window) != nullptr, c.fullScreen) << what;
    EXPECT_EQ(glfwGetInputMode(window, GLFW_CURSOR), c.cursor) << what;
    int w = 0, h = 0;
    glfwGetWindowSize(window, &w, &h);
    EXPECT_EQ(w, eglutState.width) << what;
    EXPECT_EQ(h, eglutState.height) << what;
    if (c.x >= 0) {
      // Pending events are handled before the position is read back, so the read sees the
      // placement the window system applied.
      glfwPollEvents();
      int x = -1, y = -1;
      glfwGetWindowPos(window, &x, &y);
      EXPECT_EQ(x, c.x) << what;
      EXPECT_EQ(y, c.y) << what;
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    // The handle is cleared because the window it named was destroyed above.
    eglutState.window = nullptr;
  }
}
