#pragma once
// The window layer: the program's one window, Vulkan brought up on it, the user-interface
// context, the frame loop and the two present paths (the player's blit, the editor's user
// interface).
//
//   EglutState, eglutState ....... the layer's state; quitRequested ends the loop
//   start-up ..................... appSetupWindow, eglutOpenWindow
//   frame loop ................... eglutRunLoop (one iteration: eglutRunFrame), eglutPostRedisplay
//   present paths ................ blitTextureToSwapchain, drawUiToSwapchain, presentSwapchainImage
//   input ........................ editor mouse state, onMouseButton, onMouseMotion, GLFW callbacks
//
// Main thread only; GLFW calls the callbacks from inside its event polling.
#include <cstdint>
#include <string>
#include <unordered_set>

struct GLFWwindow;
struct TextureDesc;
struct ImDrawData;
struct EglutWindowData;
struct Vector;
struct VkDebugUtilsMessengerCreateInfoEXT;

// ---- state ---------------------------------------------------------------------------------------

struct EglutState {
  bool created = false;          // eglutOpenWindow completed
  int width = 0;                 // requested window size ("-width", "-height")
  int height = 0;
  std::string title;             // "Rendering Window" once the window exists
  uint32_t presentCounter = 0;   // presents requested so far
  bool swapchainRebuild = false; // the swapchain is out of date; rebuilt at the next loop start
  uint32_t minImageCount = 2;    // raised to the surface's minimum when the swapchain is made
  GLFWwindow* window = nullptr;
  EglutWindowData* windowData = nullptr;
  void (*display)() = nullptr;                                   // once per frame (onFrame)
  void (*mouseButton)(int button, int state, int x, int y) = nullptr;  // editor: onMouseButton
  void (*mouseMotion)(int x, int y) = nullptr;                   // editor: onMouseMotion
  TextureDesc* presentOverride = nullptr;  // presented once by eglutPostRedisplay
};
extern EglutState eglutState;

// The frame loop runs while this is false; set when the window is asked to close or the show
// ends.
extern bool quitRequested;

// Set-up extras for the Vulkan instance of eglutOpenWindow (tests turn validation on).
struct EglutVulkanExtras {
  bool validation = false;
  const VkDebugUtilsMessengerCreateInfoEXT* messenger = nullptr;
};
extern EglutVulkanExtras eglutVulkanExtras;

// ---- start-up ----------------------------------------------------------------------------------

// A size option's value (decimal) when it lies in 1280..3840, else the fallback. A value given
// and refused is said on standard error and in the log, with the size used instead.
int eglutSizeOption(const char* option, int fallback);
// Reads "-width" (else 1920) and "-height" (else 1080), opens the window, installs onFrame and
// (with "-ui") the mouse callbacks, sets the renderer's reference size (referenceWidth and
// referenceHeight of engine/renderer/deferred/deferred.h) to 1920 by 1080 and starts the time source. False
// when the window could not be opened (the error is logged; nothing can be shown then).
bool appSetupWindow();
// The render targets' reference size appSetupWindow sets: the player's 1920 x 1080 unless a test
// asks for a smaller one here (width and height above 0).
extern int referenceSizeOverride[2];
// GLFW, the window (full screen, or windowed with "-win" or "-ui" and placed by "-left") and
// its input callbacks. False when GLFW or the window is not available.
bool eglutCreateWindow();
// eglutCreateWindow, then Vulkan (SetupVulkan with GLFW's instance extensions), the surface, the
// swapchain, the user-interface context with its GLFW and Vulkan back ends, uiSetup and the
// font upload. False on failure.
bool eglutOpenWindow();

// ---- frame loop ----------------------------------------------------------------------------------

// Runs eglutRunFrame until quitRequested; then waits for the device to be idle.
void eglutRunLoop();
// SIGINT and SIGTERM close the program as closing its window does: the handler only notes the
// signal, the next frame ends the loop, and the shutdown after it saves every project. A second
// signal ends the process at once (the default action), for a close that does not come.
void eglutInstallCloseSignals();
// The signal that asked the program to close, or 0.
int eglutCloseSignal();
// Called after each frame the player presents, when set (start-up sets it to start the music
// with the show's first picture).
extern void (*eglutAfterPresent)();
// One iteration: events, swapchain rebuild, display callback, submission, present (player or
// editor), background-activity sleep, frame advance.
void eglutRunFrame();
// Rebuilds a swapchain marked out of date once the framebuffer has a size; true when rebuilt.
bool eglutRebuildSwapchainIfNeeded();
// Presents presentOverride once and clears it; without one, logs a warning and does nothing.
void eglutPostRedisplay();
// The player's image: the colour texture of the current project's last image-buffer resource
// (name order) that is not a layer record; null when there is none.
TextureDesc* presentColorImage();
// Milliseconds to sleep this frame for "-limit_bg_activity_high" (99) and
// "-limit_bg_activity_low" (66) while our window is not in the foreground.
int eglutBackgroundSleepMs(bool foreground);

// ---- present paths -------------------------------------------------------------------------------

// Where a picture of pictureWidth by pictureHeight lands in a target of targetWidth by
// targetHeight: as large as fits with its own proportions, centred, the rest left as bars
// (above and below, or beside). Corners x0, y0 (inclusive) to x1, y1 (exclusive); the whole
// target when either picture side is not above 0.
struct PresentRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PresentRect&) const = default;
};
PresentRect presentPictureRect(int pictureWidth, int pictureHeight, int targetWidth, int targetHeight);

// Player: acquires the next swapchain image, blits the texture's mip 0 into it with the
// picture's own proportions (presentPictureRect; black bars around it, all black for null), submits waiting on the acquire and signalling the slot's
// render-complete semaphore and the image's fence. Nothing while a rebuild is pending.
void blitTextureToSwapchain(TextureDesc* texture);
// Editor: acquires, draws the user interface over the image cleared to the window data's clear
// colour, submits as above.
void drawUiToSwapchain(EglutWindowData* wd, ImDrawData* drawData);
// Presents the acquired image waiting on the slot's render-complete semaphore, then moves to
// the next semaphore slot. An out-of-date or suboptimal swapchain is rebuilt at the next loop
// start. Nothing when no image was acquired.
void presentSwapchainImage(EglutWindowData* wd, uint32_t counter);
// Moves every listed texture into the shader-read layout.
void transitionUiTextures(const std::unordered_set<uint32_t>& textureIds);

// ---- input ---------------------------------------------------------------------------------------

inline constexpr int kMouseStatePressed = 4;
inline constexpr int kMouseStateReleased = 3;

extern float mouseLastX;
extern float mouseLastY;
extern int mouseDragMode;  // 0 none, 1 left button held (orbit), 2 other button held (roll and move)

void onMouseButton(int button, int state, int x, int y);
// Steers the camera controller of the project the editor shows (Sequencer::GetCurrentProject)
// with the drag mode; the controller becomes detached.
void onMouseMotion(int x, int y);
// The steering of one cursor move by (dx, dy) = last position - new position: mode 1 orbits
// direction and up, mode 2 rolls up about direction and gives the local move (0, dy * 0.1, 0);
// false for other modes.
bool mouseSteer(int dragMode, float dx, float dy, Vector& direction, Vector& up, Vector& localMove);

void onGlfwError(int code, const char* text);
void onGlfwMouseButton(GLFWwindow* window, int button, int action, int mods);
void onGlfwDrop(GLFWwindow* window, int count, const char** paths);
