// The opened window on lavapipe with validation: what the player and the editor present, the
// swapchain rebuild after a resize, the loading present and the mouse callback.
//
// The window is opened once per process by appSetupWindow ("-win", 1280 wide; the asked height
// of 720 is outside the accepted range, so 1080); what reaches the screen is read back from the
// X server. The player's picture keeps its proportions: a square image fills the middle 1080
// by 1080 of the window, with black bars beside it.
// Sections: helpers (command lines, the frame loop, images); the window fixture; opening and the
// player's blit; resize; wide pictures; close requests and background sleeps; redisplay; the
// editor; mouse buttons.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/swapchain.h"
#include "app/window.h"
#include "editor/editor.h"
#include "editor/windows/renderer_window.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/cmdline.h"
#include "engine/core/timer.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/vulkan_validation.h"
#include "x11_capture.h"

namespace {

constexpr int kW = 1280, kH = 1080;
// Where a square image lands in the window: the full height, centred.
constexpr PresentRect kSquare{100, 0, 1180, 1080};

TestCommandLine& openArgs() {
  static TestCommandLine a({"-win", "-width", "1280", "-height", "720"});
  return a;
}
TestCommandLine& playerArgs() {
  static TestCommandLine a({"-win"});
  return a;
}
TestCommandLine& editorArgs() {
  static TestCommandLine a({"-win", "-ui"});
  return a;
}

bool g_opened = false;
std::string g_error;

void openOnce() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  if (!validation_layer_available()) {
    g_error = "the Khronos validation layer is not installed";
    return;
  }
  openArgs().use();
  static VkDebugUtilsMessengerCreateInfoEXT messenger = validation_messenger_info();
  eglutVulkanExtras.validation = true;
  eglutVulkanExtras.messenger = &messenger;
  referenceWidth = 64;
  referenceHeight = 32;
  testing::internal::CaptureStdout();
  g_opened = appSetupWindow();
  testing::internal::GetCapturedStdout();
  if (!g_opened) g_error = "appSetupWindow could not open the window";
}

int g_framesLeft = 0;
void countdown() {
  if (--g_framesLeft <= 0) quitRequested = true;
}

// Runs the frame loop for n iterations.
void runFrames(int n) {
  g_framesLeft = n;
  quitRequested = false;
  eglutState.display = countdown;
  eglutRunLoop();
}

uint32_t rgba(int r, int g, int b) { return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16) | 0xFF000000u; }

// An rgba8 texture holding the given pixels (row by row).
TextureDesc* makeTexture(const char* name, uint32_t w, uint32_t h, const std::vector<uint32_t>& pixels) {
  TextureDesc* t = txtCreate(name, TEXTURE_2D, w, h, IMAGE_TYPE_RGBA8);
  const uint64_t size = (uint64_t)w * h * 4;
  GpuBuffer* staging = gpubufferCreateStaging("window test upload", size);
  std::memcpy(gpubufferFind(staging->id)->mapped, pixels.data(), size);
  {
    RenderContext context;
    BeginRender(context);
    TextureGpuRecord& record = txtTableGet(t->id);
    ImageTransition(context, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    vkCmdCopyBufferToImage(context.cmd(), gpubufferVk(staging), record.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
    EndRender(context);
  }
  gpu_finish();
  gpubufferDestroy(staging);
  return t;
}

const Rgb8 kTopLeft{200, 40, 10}, kTopRight{10, 200, 40}, kBottomLeft{40, 10, 200}, kBottomRight{250, 250, 20};

// 2 by 2: one colour per quadrant.
TextureDesc* quadrantTexture() {
  static TextureDesc* t = nullptr;
  if (!t)
    t = makeTexture("quadrants", 2, 2,
                    {rgba(kTopLeft.r, kTopLeft.g, kTopLeft.b), rgba(kTopRight.r, kTopRight.g, kTopRight.b),
                     rgba(kBottomLeft.r, kBottomLeft.g, kBottomLeft.b),
                     rgba(kBottomRight.r, kBottomRight.g, kBottomRight.b)});
  return t;
}

// 64 by 64 of one colour; made once per colour and kept for the run, like the quadrants.
TextureDesc* uniformTexture(const Rgb8& c) {
  static std::map<uint32_t, TextureDesc*> made;
  TextureDesc*& t = made[rgba(c.r, c.g, c.b)];
  if (!t) t = makeTexture("uniform", 64, 64, std::vector<uint32_t>(64 * 64, rgba(c.r, c.g, c.b)));
  return t;
}

::testing::AssertionResult pixelIs(int x, int y, const Rgb8& want, int tolerance = 0) {
  Rgb8 got = x11WindowPixel(eglutState.window, x, y);
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got.r << "," << got.g << ","
                                       << got.b << "; want " << want.r << "," << want.g << "," << want.b;
}

// The four quadrants of the picture at `r`, sampled near their corners and centres, and black
// just outside it where the window has bars.
void expectQuadrants(const PresentRect& r, int windowWidth, int windowHeight) {
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  const int xs[2][3] = {{1, w / 4, w / 2 - 2}, {w / 2 + 1, 3 * w / 4, w - 1}};
  const int ys[2][3] = {{1, h / 4, h / 2 - 2}, {h / 2 + 1, 3 * h / 4, h - 1}};
  const Rgb8 want[2][2] = {{kTopLeft, kTopRight}, {kBottomLeft, kBottomRight}};
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx)
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(pixelIs(r.x0 + xs[qx][i], r.y0 + ys[qy][i], want[qy][qx]));
  const Rgb8 black{0, 0, 0};
  if (r.x0 > 0) {
    EXPECT_TRUE(pixelIs(r.x0 - 1, r.y0 + h / 2, black)) << "bar on the left";
  }
  if (r.x1 < windowWidth) {
    EXPECT_TRUE(pixelIs(r.x1, r.y0 + h / 2, black)) << "bar on the right";
  }
  if (r.y0 > 0) {
    EXPECT_TRUE(pixelIs(r.x0 + w / 2, r.y0 - 1, black)) << "bar above";
  }
  if (r.y1 < windowHeight) {
    EXPECT_TRUE(pixelIs(r.x0 + w / 2, r.y1, black)) << "bar below";
  }
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    openOnce();
    ASSERT_TRUE(g_opened) << g_error;
    playerArgs().use();
    savedResources = currentResources;
    currentResources = &manager;
  }
  void TearDown() override {
    currentResources = savedResources;
    for (auto* r : owned) delete r;
    if (!g_opened) return;
    gpu_finish();
    EXPECT_EQ(currentRenderContext, nullptr);
  }

  ImageBufferResource* addImage(const char* name, TextureDesc* colour, bool layerRecord) {
    auto* r = new ImageBufferResource(name, nullptr);
    r->colour = colour;
    r->excludedFromPresentation = layerRecord;
    resInsert(&manager, r);
    owned.push_back(r);
    return r;
  }

  ResourceManager manager;
  ResourceManager* savedResources = nullptr;
  std::vector<ImageBufferResource*> owned;
};

TEST_F(Window, OpensWithTheSwapchainTheBlitNeeds) {
  EglutWindowData* wd = eglutState.windowData;
  ASSERT_NE(wd, nullptr);
  EXPECT_TRUE(eglutState.created);
  EXPECT_EQ(eglutState.width, kW);
  EXPECT_EQ(eglutState.height, kH);
  EXPECT_EQ(referenceWidth, 1920);
  EXPECT_EQ(referenceHeight, 1080);
  EXPECT_NE(System::Timer::timeSource.started, 0);
  EXPECT_EQ(eglutState.mouseButton, nullptr) << "the player has no mouse handling";
  EXPECT_EQ(eglutState.minImageCount, 2u);
  EXPECT_EQ(wd->width, kW);
  EXPECT_EQ(wd->height, kH);
  EXPECT_TRUE(wd->imageUsage & VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  EXPECT_TRUE(wd->imageUsage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  EXPECT_EQ(wd->surfaceFormat.format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(wd->presentMode, VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_GE(wd->imageCount, 2u);
  EXPECT_EQ(wd->frames.size(), wd->imageCount);
  EXPECT_EQ(wd->semaphores.size(), wd->imageCount);
  EXPECT_NE(ImGui::GetCurrentContext(), nullptr);
  EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
}

TEST_F(Window, PlayerBlitsTheWholeImageWithItsProportions) {
  // A 2 by 2 image fills the height of the 1280 by 1080 window; the layer record that sorts
  // after it is not presented.
  addImage("a/output/MainOutput", quadrantTexture(), false);
  addImage("layer/previous", uniformTexture({255, 0, 255}), true);
  const uint32_t presents = eglutState.presentCounter;
  const uint64_t advances = gfxContext().frameNumber;
  runFrames(4);
  EXPECT_EQ(eglutState.presentCounter, presents + 4);
  EXPECT_EQ(gfxContext().frameNumber, advances + 4);
  EXPECT_FALSE(eglutState.swapchainRebuild);
  expectQuadrants(kSquare, kW, kH);
}

TEST_F(Window, PlayerWithoutAnImagePresentsBlack) {
  const Rgb8 black{0, 0, 0};
  struct Case {
    const char* what;
    bool layerRecordOnly;
  };
  for (const Case& c : {Case{"no image buffers", false}, Case{"only a layer record", true}}) {
    // Show something first, so black is what this frame presented.
    ImageBufferResource* shown = addImage("a/output/MainOutput", uniformTexture({90, 120, 30}), false);
    runFrames(3);
    EXPECT_TRUE(pixelIs(kW / 2, kH / 2, {90, 120, 30})) << c.what;
    remove_resource(shown);
    if (c.layerRecordOnly) addImage("layer/previous", uniformTexture({255, 0, 255}), true);
    const uint32_t presents = eglutState.presentCounter;
    runFrames(3);
    EXPECT_EQ(eglutState.presentCounter, presents + 3) << c.what;
    EXPECT_TRUE(pixelIs(kW / 2, kH / 2, black)) << c.what;
    EXPECT_TRUE(pixelIs(0, 0, black)) << c.what;
    EXPECT_TRUE(pixelIs(kW - 1, kH - 1, black)) << c.what;
    manager.resources.clear();
  }
}

TEST_F(Window, ResizeRebuildsTheSwapchain) {
  addImage("a/output/MainOutput", quadrantTexture(), false);
  EglutWindowData* wd = eglutState.windowData;
  struct Size {
    int w, h;
    PresentRect square;
  };
  for (const Size s : {Size{1024, 600, {212, 0, 812, 600}}, Size{kW, kH, kSquare}}) {
    const uint32_t created = wd->createCount;
    glfwSetWindowSize(eglutState.window, s.w, s.h);
    for (int i = 0; i < 30 && wd->createCount == created; ++i) runFrames(1);
    EXPECT_GT(wd->createCount, created) << s.w << "x" << s.h;
    EXPECT_EQ(wd->width, s.w);
    EXPECT_EQ(wd->height, s.h);
    EXPECT_EQ(wd->frames.size(), wd->imageCount);
    runFrames(3);
    EXPECT_FALSE(eglutState.swapchainRebuild);
    expectQuadrants(s.square, s.w, s.h);
  }
}

// Resizes the window and runs frames until the swapchain has been made for the new size.
void resizeWindow(int w, int h) {
  EglutWindowData* wd = eglutState.windowData;
  const uint32_t created = wd->createCount;
  glfwSetWindowSize(eglutState.window, w, h);
  for (int i = 0; i < 30 && wd->createCount == created; ++i) runFrames(1);
  runFrames(3);
}

// A 16:9 picture (the reference size's proportions) in a window of other proportions keeps
// its shape: the circle in it is as tall as it is wide on the screen, with black bars above and
// below. The window sizes are those the command line gives for the options (a height of 720 is
// refused and becomes 1080). The part of the window on the X screen is written to
// <name>.png for a person to look at.
TEST_F(Window, AWidePictureStaysUndistortedInAWindowOfOtherProportions) {
  constexpr int kPw = 320, kPh = 180, kRadius = 60;
  const Rgb8 disc{255, 255, 255}, ground{20, 30, 90};
  std::vector<uint32_t> pixels(kPw * kPh);
  for (int y = 0; y < kPh; ++y)
    for (int x = 0; x < kPw; ++x) {
      const float dx = x + 0.5f - kPw / 2, dy = y + 0.5f - kPh / 2;
      const bool in = dx * dx + dy * dy <= float(kRadius * kRadius);
      pixels[y * kPw + x] = in ? rgba(disc.r, disc.g, disc.b) : rgba(ground.r, ground.g, ground.b);
    }
  static TextureDesc* circle = makeTexture("circle", kPw, kPh, pixels);  // kept for the run, as the others
  addImage("a/output/MainOutput", circle, false);
  struct Case {
    std::vector<std::string> args;
    const char* png;
  };
  const Case cases[] = {
      {{"-win", "-width", "1280", "-height", "720"}, "window_1280x720_asked.png"},
      {{"-win", "-width", "1600", "-height", "1280"}, "window_1600x1280.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.png);
    int w = 0, h = 0;
    {
      TestCommandLine args(c.args);
      testing::internal::CaptureStderr();
      w = eglutSizeOption("-width", 1920);
      h = eglutSizeOption("-height", 1080);
      testing::internal::GetCapturedStderr();
    }
    playerArgs().use();
    resizeWindow(w, h);
    ASSERT_EQ(eglutState.windowData->width, w);
    ASSERT_EQ(eglutState.windowData->height, h);

    // What the X screen shows of the window (a window taller than the screen is cut).
    const WindowShot shot = x11WindowShot(eglutState.window, c.png);
    const int cw = shot.width, ch = shot.height;
    ASSERT_GT(cw, 0);
    ASSERT_GT(ch, 0);
    auto at = [&](int x, int y) { return shot.at(x, y); };
    auto isDisc = [&](int x, int y) { return at(x, y).r > 128; };

    // The disc's extent through its centre, across and down.
    const int cx = w / 2, cy = h / 2;
    ASSERT_LT(cy, ch);
    ASSERT_TRUE(isDisc(cx, cy));
    int left = cx, right = cx, top = cy, bottom = cy;
    while (left > 0 && isDisc(left - 1, cy)) --left;
    while (right + 1 < cw && isDisc(right + 1, cy)) ++right;
    while (top > 0 && isDisc(cx, top - 1)) --top;
    while (bottom + 1 < ch && isDisc(cx, bottom + 1)) ++bottom;
    const int across = right - left + 1, down = bottom - top + 1;
    const int diameter = 2 * kRadius * w / kPw;  // the picture spans the window's width
    EXPECT_NEAR(across, diameter, 2) << across << " across, " << down << " down";
    EXPECT_NEAR(down, across, 2) << across << " across, " << down << " down";

    // The picture's height keeps 16:9 of the width; black bars above and below it.
    const int pictureHeight = w * kPh / kPw, y0 = (h - pictureHeight) / 2;
    for (int x : {1, cx, cw - 1}) {
      const Rgb8 bar = at(x, y0 - 1), edge = at(x, y0);
      EXPECT_EQ(bar.r + bar.g + bar.b, 0) << "bar above at x " << x;
      EXPECT_EQ(edge.b, ground.b) << "the picture's top at x " << x;
      if (y0 + pictureHeight < ch) {
        const Rgb8 below = at(x, y0 + pictureHeight), last = at(x, y0 + pictureHeight - 1);
        EXPECT_EQ(below.r + below.g + below.b, 0) << "bar below at x " << x;
        EXPECT_EQ(last.b, ground.b) << "the picture's bottom at x " << x;
      }
    }
  }
  resizeWindow(kW, kH);
}

int g_displayCalls = 0;
void countCalls() { ++g_displayCalls; }

TEST_F(Window, ACloseRequestEndsTheLoopAfterAFullFrame) {
  addImage("a/output/MainOutput", uniformTexture({70, 20, 160}), false);
  glfwSetWindowShouldClose(eglutState.window, GLFW_TRUE);
  g_displayCalls = 0;
  quitRequested = false;
  eglutState.display = countCalls;
  const uint32_t presents = eglutState.presentCounter;
  const uint64_t advances = gfxContext().frameNumber;
  eglutRunLoop();
  glfwSetWindowShouldClose(eglutState.window, GLFW_FALSE);
  EXPECT_TRUE(quitRequested);
  EXPECT_EQ(g_displayCalls, 1);
  EXPECT_EQ(eglutState.presentCounter, presents + 1);
  EXPECT_EQ(gfxContext().frameNumber, advances + 1);
  EXPECT_TRUE(pixelIs(kW / 2, kH / 2, {70, 20, 160}));
}

TEST_F(Window, BackgroundLimitsSleepWhileAnotherWindowIsInFront) {
  static TestCommandLine limited({"-win", "-limit_bg_activity_high", "-limit_bg_activity_low"});
  limited.use();
  // Another window takes the focus.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* other = glfwCreateWindow(64, 64, "other", nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  glfwFocusWindow(other);
  for (int i = 0; i < 100 && glfwGetWindowAttrib(eglutState.window, GLFW_FOCUSED); ++i) {
    glfwPollEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(glfwGetWindowAttrib(eglutState.window, GLFW_FOCUSED), 0);
  const auto start = std::chrono::steady_clock::now();
  runFrames(2);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(ms.count(), 2 * (99 + 66));
  glfwDestroyWindow(other);
  glfwFocusWindow(eglutState.window);
  for (int i = 0; i < 100 && !glfwGetWindowAttrib(eglutState.window, GLFW_FOCUSED); ++i) {
    glfwPollEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(Window, PostRedisplayPresentsTheOverrideOnce) {
  const Rgb8 loader{30, 60, 220};
  eglutState.presentOverride = uniformTexture(loader);
  const uint32_t presents = eglutState.presentCounter;
  const uint64_t advances = gfxContext().frameNumber;
  eglutPostRedisplay();
  EXPECT_EQ(eglutState.presentOverride, nullptr);
  EXPECT_EQ(eglutState.presentCounter, presents + 1);
  EXPECT_EQ(gfxContext().frameNumber, advances + 1);
  gpu_finish();
  EXPECT_TRUE(pixelIs(kW / 2, kH / 2, loader));
  EXPECT_TRUE(pixelIs(kSquare.x0, 0, loader));
  EXPECT_TRUE(pixelIs(kSquare.x1 - 1, kH - 1, loader));
  EXPECT_TRUE(pixelIs(kSquare.x0 - 1, 0, {0, 0, 0}));
  EXPECT_TRUE(pixelIs(kSquare.x1, kH - 1, {0, 0, 0}));
}

// The editor presents its user interface (drawn by our renderer, the font included) over the
// clear colour, its viewport showing the image; the picture is written to window_editor.png.
TEST_F(Window, EditorDrawsOverItsClearColour) {
  editorArgs().use();
  addImage("a/output/MainOutput", quadrantTexture(), false);  // the editor does not blit it
  // The windows that float over the viewport closed, so the viewport's image is in sight.
  uiState().showEventLog = uiState().showGpuQueries = false;
  const uint32_t presents = eglutState.presentCounter;
  runFrames(3);
  uiState().showEventLog = uiState().showGpuQueries = true;
  EXPECT_EQ(eglutState.presentCounter, presents + 3);
  const WindowShot shot = x11WindowShot(eglutState.window, "window_editor.png");
  ASSERT_EQ(shot.width, kW);
  const Rgb8 clear{115, 140, 153};  // (0.45, 0.55, 0.60) in 8 bits
  // The first-use tiles leave the closed event log's and GPU timings' place in the bottom band
  // empty: the clear colour shows there.
  EXPECT_TRUE(pixelIs(kW * 7 / 10, kH - 1, clear, 1));
  // The centre is the "Renderer" window's: it shows the image the player would present, its first
  // row at the top (the pixel whose centre lies first in the image's top-left texel).
  const RendererWindowView& view = rendererWindowLastView();
  ASSERT_TRUE(view.image);
  EXPECT_TRUE(pixelIs(int(std::ceil(view.left - 0.5f)), int(std::ceil(view.top - 0.5f)), kTopLeft));
  // The menu bar along the top row, with the light glyphs of its "Windows" menu at its left.
  const ImVec4 bar = ImGui::GetStyle().Colors[ImGuiCol_MenuBarBg];
  const Rgb8 barColour{int(std::lround(bar.x * 255)), int(std::lround(bar.y * 255)), int(std::lround(bar.z * 255))};
  int barPixels = 0, glyphPixels = 0;
  for (int x = 0; x < kW; ++x) {
    const Rgb8 p = shot.at(x, 3);
    if (std::abs(p.r - barColour.r) <= 2 && std::abs(p.g - barColour.g) <= 2 && std::abs(p.b - barColour.b) <= 2)
      ++barPixels;
  }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 60; ++x) glyphPixels += shot.at(x, y).r > 160;
  EXPECT_GT(barPixels, 20);
  EXPECT_GT(glyphPixels, 10);
  // Back to the player: the blit path takes over again.
  playerArgs().use();
  runFrames(3);
  expectQuadrants(kSquare, kW, kH);
}

struct ButtonCall {
  int button, state, x, y;
};
std::vector<ButtonCall> g_calls;
void recordButton(int button, int state, int x, int y) { g_calls.push_back({button, state, x, y}); }

TEST_F(Window, MouseButtonsReachTheInstalledCallbackUnlessTheUserInterfaceWantsThem) {
  GLFWwindow* window = eglutState.window;
  eglutState.mouseButton = recordButton;
  glfwSetCursorPos(window, 100.75, 50.5);
  // The user-interface back end's callback is installed over ours and chains to it.
  GLFWmousebuttonfun installed = glfwSetMouseButtonCallback(window, nullptr);
  glfwSetMouseButtonCallback(window, installed);
  ASSERT_NE(installed, nullptr);
  struct Case {
    int button, action;
    bool uiWantsMouse;
    bool called;
    int wantButton, wantState;
  };
  const Case cases[] = {
      {GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, false, true, 0, kMouseStatePressed},
      {GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, false, true, 0, kMouseStateReleased},
      {GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, false, true, 2, kMouseStatePressed},
      {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, false, false, 0, 0},
      {GLFW_MOUSE_BUTTON_LEFT, 2, false, false, 0, 0},
      {GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    ImGui::GetIO().WantCaptureMouse = c.uiWantsMouse;
    installed(window, c.button, c.action, 0);
    ASSERT_EQ(g_calls.size(), c.called ? 1u : 0u) << c.button << " " << c.action << " " << c.uiWantsMouse;
    if (c.called) {
      EXPECT_EQ(g_calls[0].button, c.wantButton);
      EXPECT_EQ(g_calls[0].state, c.wantState);
      EXPECT_EQ(g_calls[0].x, 100);
      EXPECT_EQ(g_calls[0].y, 50);
    }
  }
  ImGui::GetIO().WantCaptureMouse = false;
  eglutState.mouseButton = nullptr;
}

}  // namespace
