// The window layer's rules that need no window: size options, background sleeps, mouse state,
// camera steering, swapchain choices, the player's image choice and the error reports.
// Sections: size options; the picture's proportions; background sleeps; mouse and steering (the
// steered project); dropped files; swapchain choices; the player's image choice; error reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/swapchain.h"
#include "app/window.h"
#include "editor/editor.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/cmdline.h"
#include "engine/core/log.h"
#include "engine/core/math.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "support/command_line.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "system/vulkan/vk_result.h"

namespace {

// Each word is followed by a space, so an empty command line labels a failure with an empty
// string.
std::string join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += w + " ";
  return s;
}

// Compares component by component, each within 1e-5.
void expectNear(const Vector& v, const Vector& want, const char* what) {
  EXPECT_NEAR(v.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(v.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(v.z, want.z, 1e-5f) << what;
}

}  // namespace

// A refused value is said on standard error (the player's console) with the size used instead.
TEST(WindowSize, WidthAndHeightKeepOnlyValuesFrom1280To3840) {
  // One range, 1280 to 3840, holds for both options, so a height of 720 or 1200 is refused, and a
  // refused value falls back to the default passed in: "-width 1280 -height 720" gives 1280 x
  // 1080.
  struct Case {
    std::vector<std::string> args;
    int width, height;
    std::string err;
  };
  const Case cases[] = {
      {{}, 1920, 1080, ""},
      {{"-width", "2560", "-height", "1440"}, 2560, 1440, ""},
      {{"-height", "1200"}, 1920, 1080, "-height <1200> is outside 1280 to 3840; the window uses 1080\n"},
      {{"-width", "1280", "-height", "720"}, 1280, 1080, "-height <720> is outside 1280 to 3840; the window uses 1080\n"},
      {{"-width", "1280", "-height", "3840"}, 1280, 3840, ""},
      {{"-width", "1279", "-height", "3841"}, 1920, 1080,
       "-width <1279> is outside 1280 to 3840; the window uses 1920\n"
       "-height <3841> is outside 1280 to 3840; the window uses 1080\n"},
      {{"-WIDTH", "2000x", "-Height", "1300px"}, 2000, 1300, ""},  // any case; leading digits
      {{"-width", "abc", "-height", "-1500"}, 1920, 1080,
       "-width <abc> is outside 1280 to 3840; the window uses 1920\n"
       "-height <-1500> is outside 1280 to 3840; the window uses 1080\n"},
      {{"-height", "1400", "-width"}, 1920, 1400,  // a last option has no value
       "-width <> is outside 1280 to 3840; the window uses 1920\n"},
  };
  // Each refusal must reach both standard error and the log: the log's count of the message equals
  // the number of lines on standard error.
  for (const Case& c : cases) {
    TestCommandLine a(c.args);
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(eglutSizeOption("-width", 1920), c.width) << join(c.args);
    EXPECT_EQ(eglutSizeOption("-height", 1080), c.height) << join(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << join(c.args);
    EXPECT_EQ(log.count("is outside 1280 to 3840"), std::count(c.err.begin(), c.err.end(), '\n')) << join(c.args);
  }
}

// Lets gtest print a PresentRect by its corners in a failed comparison.
void PrintTo(const PresentRect& r, std::ostream* os) {
  *os << "(" << r.x0 << ", " << r.y0 << ") to (" << r.x1 << ", " << r.y1 << ")";
}

// The player's picture keeps its proportions in a window of others: centred, with bars above
// and below or beside, and one to one when the proportions agree.
TEST(WindowPresent, ThePictureKeepsItsProportions) {
  // The picture's size (pw, ph), the target's size (tw, th) and the expected rectangle in target
  // pixels.
  struct Case {
    int pw, ph, tw, th;
    PresentRect rect;
  };
  // Worked case: 1920 x 1080 in 1280 x 1080 scales by 1280 / 1920 to 1280 x 720, leaving (1080 -
  // 720) / 2 = 180 above and below. In 3840 x 1280 the width 2275.55 rounds to 2276, and (3840 -
  // 2276) / 2 = 782.
  const Case cases[] = {
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},   // the default: one to one
      {1920, 1080, 3840, 2160, {0, 0, 3840, 2160}},   // same proportions, scaled
      {1920, 1080, 1280, 1080, {0, 180, 1280, 900}},  // "-width 1280 -height 720": bars above and below
      {1920, 1080, 1600, 1280, {0, 190, 1600, 1090}},
      {1920, 1080, 1280, 3840, {0, 1560, 1280, 2280}},
      {1920, 1080, 3840, 1280, {782, 0, 3058, 1280}},  // 2275.55.. wide: rounded, centred
      {64, 64, 1280, 1080, {100, 0, 1180, 1080}},     // square: bars beside
      {2, 2, 1024, 600, {212, 0, 812, 600}},
      {3, 1, 100, 100, {0, 33, 100, 66}},
      {10000, 1, 100, 100, {0, 49, 100, 50}},          // never thinner than one pixel
      {0, 1080, 1280, 1080, {0, 0, 1280, 1080}},      // no picture size: the whole target
      {1920, 1080, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PresentRect r = presentPictureRect(c.pw, c.ph, c.tw, c.th);
    EXPECT_EQ(r, c.rect) << c.pw << "x" << c.ph << " in " << c.tw << "x" << c.th;
  }
}

// Behind another window, "-limit_bg_activity_high" sleeps 99 ms and "-limit_bg_activity_low" 66
// ms; both together add up to 165. In front the sleep is always zero, whatever the options, and
// option names match in any case.
TEST(WindowLoop, BackgroundSleepOnlyWhileAnotherWindowIsInFront) {
  struct Case {
    std::vector<std::string> args;
    bool foreground;
    int ms;
  };
  const Case cases[] = {
      {{}, false, 0},
      {{"-limit_bg_activity_high"}, false, 99},
      {{"-limit_bg_activity_low"}, false, 66},
      {{"-limit_bg_activity_low", "-LIMIT_BG_ACTIVITY_HIGH"}, false, 165},
      {{"-limit_bg_activity_high", "-limit_bg_activity_low"}, true, 0},
  };
  for (const Case& c : cases) {
    TestCommandLine a(c.args);
    EXPECT_EQ(eglutBackgroundSleepMs(c.foreground), c.ms) << join(c.args) << (c.foreground ? "in front" : "behind");
  }
}

// Button 0 pressed starts mode 1 and buttons 1 and 2 start mode 2; a release or an unknown state
// (7) ends the drag. The mode is set to 5 first, so each case shows that it was written, and the
// last position is stored in every case.
TEST(WindowInput, MouseButtonSetsDragModeAndLastPosition) {
  struct Case {
    int button, state, mode;
  };
  const Case cases[] = {
      {0, kMouseStatePressed, 1},  {2, kMouseStatePressed, 2},  {1, kMouseStatePressed, 2},
      {0, kMouseStateReleased, 0}, {2, kMouseStateReleased, 0}, {0, 7, 0},
  };
  for (const Case& c : cases) {
    mouseDragMode = 5;
    onMouseButton(c.button, c.state, 31, -4);
    EXPECT_EQ(mouseDragMode, c.mode) << c.button << " " << c.state;
    EXPECT_EQ(mouseLastX, 31.0f);
    EXPECT_EQ(mouseLastY, -4.0f);
  }
}

// Mode 1 orbits and mode 2 rolls and moves, at 0.1 degree of turn and 0.1 unit of move per pixel;
// mode 0 returns false.
TEST(WindowInput, SteeringOrbitsRollsAndMoves) {
  // Orbit: a vertical move of 900 pixels turns 90 degrees about the right axis (up x direction).
  {
    // Looking along +z with up +y, 900 pixels down pitch the direction to -y and up to +z, and the
    // move vector passes through untouched.
    Vector d(0, 0, 1), u(0, 1, 0), move(9, 9, 9);
    ASSERT_TRUE(mouseSteer(1, 0.0f, 900.0f, d, u, move));
    expectNear(d, Vector(0, -1, 0), "orbit pitch direction");
    expectNear(u, Vector(0, 0, 1), "orbit pitch up");
    expectNear(move, Vector(9, 9, 9), "orbit does not move");
  }
  // Orbit: a horizontal move turns the direction about up and leaves up alone.
  {
    Vector d(0, 0, 1), u(0, 1, 0), move;
    ASSERT_TRUE(mouseSteer(1, 900.0f, 0.0f, d, u, move));
    expectNear(d, Vector(1, 0, 0), "orbit yaw direction");
    expectNear(u, Vector(0, 1, 0), "orbit yaw up");
  }
  // Orbit keeps unit vectors even when given longer ones.
  {
    // Inputs of length 3 and 2 come back as unit vectors at right angles.
    Vector d(0, 0, 3), u(0, 2, 0), move;
    ASSERT_TRUE(mouseSteer(1, 123.0f, -45.0f, d, u, move));
    EXPECT_NEAR(Vec3Length(d), 1.0f, 1e-5f);
    EXPECT_NEAR(Vec3Length(u), 1.0f, 1e-5f);
    EXPECT_NEAR(Vec3Dot(d, u), 0.0f, 1e-5f);
  }
  // Roll and move: up turns about the direction; the vertical move becomes a local up move.
  {
    // 900 pixels across roll up from +y to -x; 25 pixels down become a move of 2.5 along the
    // unrolled up.
    Vector d(0, 0, 1), u(0, 1, 0), move;
    ASSERT_TRUE(mouseSteer(2, 900.0f, 25.0f, d, u, move));
    expectNear(d, Vector(0, 0, 1), "roll direction");
    expectNear(u, Vector(-1, 0, 0), "roll up");
    expectNear(move, Vector(0, 2.5f, 0), "roll move");
  }
  // No drag: nothing changes.
  {
    // With no drag, direction, up and move all stay as given.
    Vector d(0, 0, 1), u(0, 1, 0), move(1, 2, 3);
    EXPECT_FALSE(mouseSteer(0, 50.0f, 50.0f, d, u, move));
    expectNear(d, Vector(0, 0, 1), "idle direction");
    expectNear(u, Vector(0, 1, 0), "idle up");
    expectNear(move, Vector(1, 2, 3), "idle move");
  }
}

// A project with a camera controller looking along +z with up +y, the only project shown.
struct SteeredProject : testing::Test {
  // This node is made current while the fixture exists and the previous one is restored in the
  // destructor.
  CvarTreeNode branch{"viewer", nullptr};
  // These initialisers run before the constructor body replaces the globals, so they hold the
  // values the destructor puts back.
  CvarTreeNode* previousBranch = cvarTreeCurrent;
  std::vector<Project*> previousList = projectList;
  Project* project = nullptr;
  CameraController* controller = nullptr;

  // The branch is made current before the controller is constructed, and the project list is
  // replaced so the steered project is the only one shown.
  SteeredProject() {
    cvarTreeCurrent = &branch;
    controller = new CameraController("Viewer", 16.0f / 9.0f);
    project = projectCreate("steered");
    project->cameraController = controller;
    projectList = {project};
  }
  // The shared project list goes back first, then the controller is deleted, then the earlier cvar
  // branch is restored.
  ~SteeredProject() override {
    projectList = previousList;
    delete controller;
    cvarTreeCurrent = previousBranch;
  }
  // Reads the first three values of a cvar as a vector.
  Vector get(const Cvar& c) const { return {c.value[0], c.value[1], c.value[2]}; }
  // Writes the pose into the controller's cvars, clears detached and calls Update, so each case
  // starts from the same attached basis.
  void pose(Vector direction, Vector up, Vector position) {
    for (int i = 0; i < 3; ++i) {
      controller->direction.value[i] = (&direction.x)[i];
      controller->up.value[i] = (&up.x)[i];
      controller->position.value[i] = (&position.x)[i];
    }
    controller->detached.value[0] = 0.0f;
    controller->Update();
  }
};

// The motion passes the last position minus the new one: from (500, 400) to (-400, 350) gives 900
// across and 50 down, a 90-degree roll and a move of 5 up.
TEST_F(SteeredProject, CursorMotionSteersTheShownProjectsCamera) {
  struct Case {
    const char* what;
    int mode;
    int x, y;  // from (500, 400)
    Vector direction, up, position;
    bool detached;
  };
  const Case cases[] = {
      {"orbit up", 1, 500, -500, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}, true},
      {"orbit sideways", 1, -400, 400, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, true},
      {"roll and move", 2, -400, 350, {0, 0, 1}, {-1, 0, 0}, {0, 5, 0}, true},
      {"no drag", 0, 0, 0, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    pose({0, 0, 1}, {0, 1, 0}, {0, 0, 0});
    mouseDragMode = c.mode;
    mouseLastX = 500.0f;
    mouseLastY = 400.0f;
    onMouseMotion(c.x, c.y);
    expectNear(get(controller->direction), c.direction, c.what);
    expectNear(get(controller->up), c.up, c.what);
    // The move runs along the basis of the last update, before the roll.
    expectNear(get(controller->position), c.position, c.what);
    // Any steering detaches the camera; with no drag it stays attached.
    EXPECT_EQ(controller->IsDetached(), c.detached) << c.what;
    EXPECT_EQ(mouseLastX, (float)c.x) << c.what;
    EXPECT_EQ(mouseLastY, (float)c.y) << c.what;
  }
  mouseDragMode = 0;
}

// With no controller, and then with no project at all, motion only records the cursor position.
TEST_F(SteeredProject, WithoutAControllerOnlyThePositionIsKept) {
  project->cameraController = nullptr;
  mouseDragMode = 1;
  mouseLastX = mouseLastY = 0.0f;
  onMouseMotion(12, 34);
  EXPECT_EQ(mouseLastX, 12.0f);
  EXPECT_EQ(mouseLastY, 34.0f);
  // The fixture's destructor restores the list after the clear.
  projectList.clear();
  onMouseMotion(56, 78);
  EXPECT_EQ(mouseLastX, 56.0f);
  EXPECT_EQ(mouseLastY, 78.0f);
  mouseDragMode = 0;
  project->cameraController = controller;
}

// Paths are appended after those already queued, in the given order and whole (spaces kept). A
// count of zero with no array adds nothing, and the window argument may be null.
TEST(WindowInput, DroppedFilesAreAppendedInOrder) {
  uiState().droppedFiles = {"earlier.glb"};
  const char* paths[] = {"/tmp/a b.png", "/tmp/scene.gltf"};
  onGlfwDrop(nullptr, 2, paths);
  EXPECT_EQ(uiState().droppedFiles, (std::vector<std::string>{"earlier.glb", "/tmp/a b.png", "/tmp/scene.gltf"}));
  onGlfwDrop(nullptr, 0, nullptr);
  EXPECT_EQ(uiState().droppedFiles.size(), 3u);
  // The queue lives in shared ui state, so it is emptied for the tests that follow.
  uiState().droppedFiles.clear();
}

// The first requested format offered in the wanted colour space wins, in request order rather than
// offer order. With no match the first offered is taken, and a lone UNDEFINED entry gets the first
// requested format.
TEST(Swapchain, SurfaceFormatFollowsThePreferenceOrder) {
  const auto srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  const auto other = VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT;
  struct Case {
    const char* what;
    std::vector<VkSurfaceFormatKHR> offered;
    VkSurfaceFormatKHR want;
  };
  const Case cases[] = {
      {"first preference", {{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
       {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
      {"second preference", {{VK_FORMAT_B8G8R8A8_SRGB, srgb}, {VK_FORMAT_R8G8B8A8_UNORM, srgb}},
       {VK_FORMAT_R8G8B8A8_UNORM, srgb}},
      {"colour space must match", {{VK_FORMAT_B8G8R8A8_UNORM, other}, {VK_FORMAT_R8G8B8_UNORM, srgb}},
       {VK_FORMAT_R8G8B8_UNORM, srgb}},
      {"nothing requested offered", {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, srgb}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}},
       {VK_FORMAT_A2B10G10R10_UNORM_PACK32, srgb}},
      {"surface leaves the choice", {{VK_FORMAT_UNDEFINED, srgb}}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
  };
  for (const Case& c : cases) {
    VkSurfaceFormatKHR got = swapchainChooseFormat(c.offered, swapchainRequestedFormats(), srgb);
    EXPECT_EQ(got.format, c.want.format) << c.what;
    EXPECT_EQ(got.colorSpace, c.want.colorSpace) << c.what;
  }
}

// The wanted present mode is used only when offered; otherwise FIFO.
TEST(Swapchain, PresentModeImageCountAndExtent) {
  EXPECT_EQ(swapchainChoosePresentMode({VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR},
                                       VK_PRESENT_MODE_IMMEDIATE_KHR),
            VK_PRESENT_MODE_IMMEDIATE_KHR);
  EXPECT_EQ(swapchainChoosePresentMode({VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
                                       VK_PRESENT_MODE_IMMEDIATE_KHR),
            VK_PRESENT_MODE_FIFO_KHR);

  struct CountCase {
    uint32_t wanted, min, max, want;
  };
  // The wanted count is clamped to the minimum and, when the maximum is non-zero, to the maximum;
  // a maximum of 0 sets no upper bound.
  const CountCase counts[] = {
      {2, 3, 0, 3},  // the X11 software swapchain needs three
      {2, 2, 8, 2},
      {4, 1, 3, 3},
      {2, 1, 0, 2},
  };
  for (const CountCase& c : counts) {
    VkSurfaceCapabilitiesKHR caps{};
    caps.minImageCount = c.min;
    caps.maxImageCount = c.max;
    EXPECT_EQ(swapchainChooseImageCount(c.wanted, caps), c.want) << c.wanted << " in " << c.min << ".." << c.max;
  }

  VkSurfaceCapabilitiesKHR caps{};
  caps.currentExtent = {1280, 720};
  VkExtent2D e = swapchainChooseExtent(1920, 1080, caps);
  EXPECT_EQ(e.width, 1280u);
  EXPECT_EQ(e.height, 720u);
  // An all-ones current extent leaves the size to the caller: the request is clamped per axis, so
  // 1920 becomes 1600 and 0 and 8 become 16.
  caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  caps.minImageExtent = {16, 16};
  caps.maxImageExtent = {1600, 4096};
  e = swapchainChooseExtent(1920, 1080, caps);
  EXPECT_EQ(e.width, 1600u);
  EXPECT_EQ(e.height, 1080u);
  e = swapchainChooseExtent(0, 8, caps);
  EXPECT_EQ(e.width, 16u);
  EXPECT_EQ(e.height, 16u);
}

// Among image-buffer records not excluded from presentation, the one last by byte-wise name order
// gives its colour texture, even when that is null. A texture record named "zzz", last of all, is
// never chosen.
TEST(WindowPresent, ColourImageIsTheLastPresentableImageBufferByByteOrder) {
  TextureDesc texA, texB, texC;
  struct Entry {
    const char* name;
    TextureDesc* colour;
    bool excluded;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    TextureDesc* want;
  };
  const Case cases[] = {
      {"no records", {}, nullptr},
      {"only layer records", {{"layer/a", &texA, true}, {"layer/a/x", &texB, true}}, nullptr},
      {"last by name", {{"p/a/MainOutput", &texA, false}, {"p/b/MainOutput", &texB, false}}, &texB},
      {"byte order puts lower case last", {{"a", &texA, false}, {"B", &texB, false}}, &texA},
      {"layer records are skipped", {{"a", &texA, false}, {"layer/z", &texB, true}}, &texA},
      {"the last one has no image yet", {{"a", &texA, false}, {"b", nullptr, false}}, nullptr},
  };
  // The global resource manager is swapped for a local one and restored at the end.
  ResourceManager manager;
  ResourceManager* saved = currentResources;
  currentResources = &manager;
  for (const Case& c : cases) {
    std::vector<ImageBufferResource*> owned;
    manager.resources.clear();
    TextureResource unrelated("zzz");
    unrelated.texture = &texC;
    resInsert(&manager, &unrelated);
    for (const Entry& e : c.entries) {
      auto* r = new ImageBufferResource(e.name, nullptr);
      r->colour = e.colour;
      r->excludedFromPresentation = e.excluded;
      resInsert(&manager, r);
      owned.push_back(r);
    }
    EXPECT_EQ(presentColorImage(), c.want) << c.what;
    // The manager is emptied before the records are deleted, so it never holds freed pointers; the
    // unrelated record belongs to this iteration.
    manager.resources.clear();
    for (auto* r : owned) delete r;
  }
  currentResources = nullptr;
  EXPECT_EQ(presentColorImage(), nullptr) << "no current project";
  currentResources = saved;
}

// With no present override, eglutPostRedisplay leaves the present counter alone and only logs a
// warning. The log is sent to a file for the call and reset before the file is read.
TEST(WindowPresent, PostRedisplayWithoutOverrideOnlyWarns) {
  testpaths::TempDir dir;
  const std::string logPath = (dir.path / "log.txt").string();
  log_reset(logPath.c_str());
  eglutState.presentOverride = nullptr;
  const uint32_t before = eglutState.presentCounter;
  eglutPostRedisplay();
  log_reset();
  EXPECT_EQ(eglutState.presentCounter, before);
  const std::string log = testpaths::read_file(logPath);
  EXPECT_NE(log.find("\x1b[33m[eglutPostRedisplay : "), std::string::npos) << log;
  EXPECT_NE(log.find("\"No present source override present. PostRedisplay() is a no-op in this case\""),
            std::string::npos)
      << log;
}

// VK_SUCCESS prints nothing; a positive result (VK_SUBOPTIMAL_KHR, 1000001003) is printed and the
// program goes on; a negative one (VK_ERROR_DEVICE_LOST, -4) is printed and ends the process. GLFW
// errors print their code and text.
TEST(WindowErrors, ReportsGoToTheErrorStream) {
  testing::internal::CaptureStderr();
  vkWindowCheck(VK_SUCCESS);
  vkWindowCheck(VK_SUBOPTIMAL_KHR);  // positive: reported, the program goes on
  onGlfwError(65544, "X11: failed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vulkan] Error: VkResult = 1000001003\nGlfw Error 65544: X11: failed\n");
  EXPECT_DEATH(vkWindowCheck(VK_ERROR_DEVICE_LOST), "\\[vulkan\\] Error: VkResult = -4");
}
