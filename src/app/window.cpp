// The window layer's state, start-up and input callbacks.
//
// Sections: window state; start-up; input.
#include "app/window.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/program.h"
#include "app/swapchain.h"
#include "app/ui_renderer.h"
#include "editor/editor.h"
#include "engine/api/grd_context.h"
#include "engine/core/cmdline.h"
#include "engine/core/log.h"
#include "engine/core/math.h"
#include "engine/core/timer.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/camera_controller.h"
#include "sequencer/sequencer.h"
#include "system/vulkan/vk_result.h"

// Opens the GLFW window, brings up Vulkan, the swapchain and the user-interface library, and turns
// mouse drags into camera steering. appSetupWindow reads the size options and calls
// eglutOpenWindow. That in turn calls eglutCreateWindow, then makes the Vulkan instance, surface,
// format, present mode and swapchain, and only then the library context, its GLFW back end, this
// program's UI renderer, uiSetup and the font atlas. GLFW button events pass through
// onGlfwMouseButton to eglutState.mouseButton. onMouseButton and onMouseMotion share mouseLastX,
// mouseLastY and mouseDragMode, through which drags rotate the current project's camera
// controller.
EglutState eglutState;
bool quitRequested = false;
EglutVulkanExtras eglutVulkanExtras;
// Both entries must be positive to replace the 1920 by 1080 reference size in appSetupWindow.
int referenceSizeOverride[2] = {0, 0};

// The cursor position of the last button or motion event; onMouseMotion takes its deltas from it.
float mouseLastX = 0.0f;
float mouseLastY = 0.0f;
// 0 while no button is held, 1 after a left press and 2 after a right press; it selects the
// steering done in mouseSteer.
int mouseDragMode = 0;

// ---- start-up ----------------------------------------------------------------------------------

int eglutSizeOption(const char* option, int fallback) {
  // Only 1280 to 3840 inclusive is accepted. For example, `-width 800` warns and yields the
  // fallback 1920.
  const int value = cmdlineArgInt(option);
  if (value >= 1280 && value <= 3840) return value;
  if (cmdlineHasArg(option)) {
    // A size the window cannot take is not silently replaced: the player's console shows it.
    const std::string message = fmt::format("{0} <{1}> is outside 1280 to 3840; the window uses {2}", option,
                                            cmdlineArgValue(option), fallback);
    LOG_WARN_AS("appSetupWindow", "%s", message.c_str());
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
  }
  return fallback;
}

bool appSetupWindow() {
  eglutState.width = eglutSizeOption("-width", 1920);
  eglutState.height = eglutSizeOption("-height", 1080);
  const bool opened = eglutOpenWindow();
  if (!opened) LOG_ERROR("The window could not be opened; nothing can be shown");
  // Mouse steering is wired up only with -ui; otherwise eglutState's handlers are not set here,
  // and onGlfwMouseButton passes nothing on.
  if (cmdlineHasArg("-ui")) {
    eglutState.mouseButton = onMouseButton;
    eglutState.mouseMotion = onMouseMotion;
  }
  const bool overridden = referenceSizeOverride[0] > 0 && referenceSizeOverride[1] > 0;
  referenceWidth = overridden ? referenceSizeOverride[0] : 1920;
  referenceHeight = overridden ? referenceSizeOverride[1] : 1080;
  // The player presents at the reference size and draws at the render scale of it; the editor
  // draws at the reference size itself.
  presentationWidth = cmdlineHasArg("-ui") ? 0 : referenceWidth;
  presentationHeight = cmdlineHasArg("-ui") ? 0 : referenceHeight;
  System::Timer::timerStart();
  return opened;
}

namespace {
// No-op callbacks installed before the library's GLFW back end, which chains to whatever callbacks
// exist when it is initialised.
void ignoreCursorMotion(GLFWwindow*, double, double) {}
void ignoreCharacter(GLFWwindow*, unsigned int) {}
}  // namespace

bool eglutCreateWindow() {
  glfwSetErrorCallback(onGlfwError);
  if (!glfwInit()) return false;

  eglutState.title = "Rendering Window";
  glfwDefaultWindowHints();
  // No OpenGL context is made; the window gets a Vulkan surface instead.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  const bool editor = cmdlineHasArg("-ui");
  GLFWwindow* window = nullptr;
  // The editor and -win get a window; otherwise the window is fullscreen on the primary monitor.
  // The cursor is hidden and captured in every mode except the editor.
  if (editor || cmdlineHasArg("-win")) {
    window = glfwCreateWindow(eglutState.width, eglutState.height, eglutState.title.c_str(), nullptr, nullptr);
    if (window && !editor) glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    // -left places the window at that x, with y fixed at 30.
    if (window && cmdlineHasArg("-left")) glfwSetWindowPos(window, cmdlineArgInt("-left"), 30);
  } else {
    window = glfwCreateWindow(eglutState.width, eglutState.height, eglutState.title.c_str(), glfwGetPrimaryMonitor(),
                              nullptr);
    if (window) glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
  }
  if (!window) {
    // Terminates GLFW again so that a failed create leaves it uninitialised.
    glfwTerminate();
    return false;
  }
  eglutState.window = window;

  glfwSetMouseButtonCallback(window, onGlfwMouseButton);
  glfwSetDropCallback(window, onGlfwDrop);
  glfwSetCursorPosCallback(window, ignoreCursorMotion);
  glfwSetCharCallback(window, ignoreCharacter);
  return true;
}

bool eglutOpenWindow() {
  if (!eglutCreateWindow()) return false;
  GLFWwindow* window = eglutState.window;

  if (!glfwVulkanSupported()) {
    printf("GLFW: Vulkan Not Supported\n");
    return false;
  }
  uint32_t extensionCount = 0;
  const char** extensions = glfwGetRequiredInstanceExtensions(&extensionCount);
  VulkanSetupOptions options;
  // GLFW's required surface extensions become the instance extensions; a null list leaves them
  // empty.
  if (extensions) options.instanceExtensions.assign(extensions, extensions + extensionCount);
  options.validation = eglutVulkanExtras.validation;
  options.messenger = eglutVulkanExtras.messenger;
  SetupVulkan(options);
  grdPipelinesInstall();  // render contexts build their pipelines through the pipeline floor

  EglutWindowData* wd = new EglutWindowData();  // lives as long as the window
  eglutState.windowData = wd;
  // The surface needs the instance that SetupVulkan made, so it must come after it.
  vkWindowCheck(glfwCreateWindowSurface(gfxContext().instance, window, nullptr, &wd->surface));

  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  VkBool32 presentable = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(gfxContext().physicalDevice, gfxContext().queueFamily, wd->surface, &presentable);
  // The chosen queue family must be able to present to this surface; otherwise the process exits
  // with -1.
  if (presentable != VK_TRUE) {
    fprintf(stderr, "Error no WSI support on physical device 0\n");
    exit(-1);
  }

  uint32_t formatCount = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(gfxContext().physicalDevice, wd->surface, &formatCount, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(formatCount);
  vkGetPhysicalDeviceSurfaceFormatsKHR(gfxContext().physicalDevice, wd->surface, &formatCount, formats.data());
  wd->surfaceFormat = swapchainChooseFormat(formats, swapchainRequestedFormats(), VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);

  // FIFO waits for vertical blank. -novsync asks for IMMEDIATE instead, and
  // swapchainChoosePresentMode picks among the modes the surface supports.
  VkPresentModeKHR requested = VK_PRESENT_MODE_FIFO_KHR;
  if (cmdlineHasArg("-novsync")) {
    printf("VSync Disabled...\n");
    requested = VK_PRESENT_MODE_IMMEDIATE_KHR;
  }
  uint32_t modeCount = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(gfxContext().physicalDevice, wd->surface, &modeCount, nullptr);
  std::vector<VkPresentModeKHR> modes(modeCount);
  vkGetPhysicalDeviceSurfacePresentModesKHR(gfxContext().physicalDevice, wd->surface, &modeCount, modes.data());
  wd->presentMode = swapchainChoosePresentMode(modes, requested);

  // Sized from the framebuffer, which can differ from the window size on scaled displays.
  swapchainCreateOrResize(wd, width, height, eglutState.minImageCount);

  // The user-interface library: context, colours and both back ends. This version has neither
  // docking nor multiple viewports.
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForVulkan(window, true);  // chains to the callbacks installed above
  // Our own renderer in place of the library's Vulkan back end: it binds every draw command's
  // texture, so editor windows can show engine textures.
  if (!uiRendererInit()) return false;

  uiSetup();  // both modes: editor state, fonts, the user interface's save handlers
  uiViewportMouseHooksInstall(&onMouseButton, &onMouseMotion);  // the viewport's drags
  // The atlas is uploaded after uiSetup so that it holds the fonts uiSetup adds. If the upload
  // fails, this is only logged, and the window still counts as opened.
  if (!uiRendererCreateFontsTexture()) LOG_ERROR("The user interface's font atlas could not be uploaded");

  eglutState.created = true;
  return true;
}

// ---- input ---------------------------------------------------------------------------------------

void onMouseButton(int button, int state, int x, int y) {
  // Stores the press point so the first motion delta starts from it. Button 0 selects mode 1, any
  // other pressed button mode 2, and a release ends the drag.
  mouseLastX = (float)x;
  mouseLastY = (float)y;
  if (state == kMouseStatePressed)
    mouseDragMode = button == 0 ? 1 : 2;
  else
    mouseDragMode = 0;
}

// Turns a drag into camera rotation at 0.1 degree per pixel. Mode 1 pitches direction and up about
// up × direction by dy, then yaws direction about the new up by dx; for example, dx 10 yaws by 1
// degree. Mode 2 rolls up about direction by dx and returns a local move of dy * 0.1 along y. Any
// other mode changes nothing and returns false.
bool mouseSteer(int dragMode, float dx, float dy, Vector& direction, Vector& up, Vector& localMove) {
  if (dragMode == 1) {
    Vector axis = Vec3Cross(up, direction);
    // When up and direction are parallel the axis has zero length and is used as it is,
    // unnormalised.
    if (Vec3Length(axis) != 0.0f) axis = Vec3Normalize(axis);
    VectorRotateAroundAxisDegrees(direction, axis, dy * 0.1f);
    VectorRotateAroundAxisDegrees(up, axis, dy * 0.1f);
    direction = Vec3Normalize(direction);
    up = Vec3Normalize(up);
    VectorRotateAroundAxisDegrees(direction, up, dx * 0.1f);
    direction = Vec3Normalize(direction);
    return true;
  }
  if (dragMode == 2) {
    VectorRotateAroundAxisDegrees(up, direction, dx * 0.1f);
    up = Vec3Normalize(up);
    localMove = Vector(0.0f, dy * 0.1f, 0.0f);
    return true;
  }
  return false;
}

// Deltas are last minus current, so moving the cursor 10 pixels right gives dx -10. Steering marks
// the controller detached, writes back direction and up, and applies the local move only in mode
// 2.
void onMouseMotion(int x, int y) {
  Project* project = Sequencer::GetCurrentProject();
  CameraController* controller = project ? project->cameraController : nullptr;
  if (controller) {
    Vector direction(controller->direction.value[0], controller->direction.value[1], controller->direction.value[2]);
    Vector up(controller->up.value[0], controller->up.value[1], controller->up.value[2]);
    Vector move;
    if (mouseSteer(mouseDragMode, mouseLastX - (float)x, mouseLastY - (float)y, direction, up, move)) {
      controller->detached.value[0] = 1.0f;
      controller->direction.value[0] = direction.x;
      controller->direction.value[1] = direction.y;
      controller->direction.value[2] = direction.z;
      controller->up.value[0] = up.x;
      controller->up.value[1] = up.y;
      controller->up.value[2] = up.z;
      if (mouseDragMode == 2) controller->MoveLocal(move);
    }
  }
  // The stored position is updated even with no project or no drag, so a later drag starts from
  // the current point.
  mouseLastX = (float)x;
  mouseLastY = (float)y;
}

void onGlfwError(int code, const char* text) { fprintf(stderr, "Glfw Error %d: %s\n", code, text ? text : ""); }

void onGlfwMouseButton(GLFWwindow* window, int button, int action, int mods) {
  // Clicks the library wants stay with the library and never reach the steering handler.
  if (ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse) return;
  double x = 0.0, y = 0.0;
  glfwGetCursorPos(window, &x, &y);
  // Only the left and right buttons are passed on. Right becomes button 2, so onMouseButton gives
  // it mode 2.
  if (button != GLFW_MOUSE_BUTTON_LEFT && button != GLFW_MOUSE_BUTTON_RIGHT) return;
  int state;
  if (action == GLFW_PRESS)
    state = kMouseStatePressed;
  else if (action == GLFW_RELEASE)
    state = kMouseStateReleased;
  else
    return;
  if (eglutState.mouseButton) eglutState.mouseButton(button == GLFW_MOUSE_BUTTON_LEFT ? 0 : 2, state, (int)x, (int)y);
}

// Appends each dropped path to the UI state's droppedFiles, skipping null entries.
void onGlfwDrop(GLFWwindow* window, int count, const char** paths) {
  for (int i = 0; i < count; ++i)
    if (paths[i]) uiState().droppedFiles.emplace_back(paths[i]);
}
