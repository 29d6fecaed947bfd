#pragma once
// The "Renderer" window: the editor's viewport. It shows the image the player would present for
// the current project, chooses what the scene player outputs and how bounding boxes are drawn,
// moves the project's camera with the arrow keys (Shift: five times as far), forwards mouse drags
// to the camera controller, picks a component by Ctrl+click and shows a translate, rotate and
// scale manipulator on the selected components that expose transform variables, writing the
// result back into their variables and, with "Auto Keyframes" while the show is paused, into
// their keys.
//
// The pieces below the window call are the window's own arithmetic, kept apart so they can be
// checked without a frame. Main thread only.
#include <vector>

#include "engine/core/math.h"

struct Cvar;
class EngineComponent;
struct DebugDrawEntry;

// The window's switches and display choices; the shell keeps them in its state record.
struct RendererWindowSettings {
  bool holdsMouse = false;  // a button went down over the image and is not yet released
  bool worldSpace = true;   // "Transform World Space"
  bool grid = false;        // "Grid"
  bool gizmos = true;       // "Gizmos": the scene player's overlay
  int bboxMode = 2;         // "BBox": 0 "None", 1 "All", 2 "Selected"
  int image = 0;            // "Main": 0 "Composite" to 15 "Debug Image"
};
inline constexpr int kRendererWindowBBoxModes = 3;
inline constexpr int kRendererWindowImages = 16;

// Draws the window (every frame; uiFrame says which project is current during the call) and
// hands its display choices to the scene player through the viewport hooks.
void ui_renderer_window(RendererWindowSettings& settings, const char* title);

// The application's mouse callbacks the window forwards drags to (button 0 left, 2 right; action
// 4 pressed, 3 released). The program installs its own at start-up; unset calls are skipped.
struct RendererWindowMouseHooks {
  void (*button)(int button, int state, int x, int y) = nullptr;
  void (*motion)(int x, int y) = nullptr;
};
// Makes `hooks` the ones called from now on; returns the previous ones (for a test to put back).
RendererWindowMouseHooks rendererWindowMouseHooksInstall(const RendererWindowMouseHooks& hooks);

// ---- what the last frame showed (read only; for tests that aim the mouse) ---------------------

// A manipulator drawn in the last frame, in screen coordinates of the user interface.
struct RendererWindowManipulator {
  int componentId = 0;
  bool translate = false, rotate = false, scale = false;
  bool local = true;     // the kit's local mode (else world)
  float origin[2] = {};  // where the manipulated matrix's origin lands
  // A point of each of the X, Y and Z translate arrows that a press grabs (near the arrow's tip;
  // where another handle lies over the arrow, a point the arrow still takes), when translating.
  float arrowTip[3][2] = {};
};
struct RendererWindowView {
  bool image = false;                              // an image was shown with a size above zero
  float left = 0, top = 0, width = 0, height = 0;  // the image rectangle
  int textureWidth = 0, textureHeight = 0;
  std::vector<RendererWindowManipulator> manipulators;
  bool manipulating = false;  // a manipulator was in use
};
const RendererWindowView& rendererWindowLastView();

// ---- the window's arithmetic -------------------------------------------------------------------

// Where the image goes: texture (tw, th), the content region's far corner (W, H) measured from the
// window's top-left, and the cursor (cx, cy) before the image. False (nothing placed) without a
// texture size or when the rectangle has no area, so nothing divides by zero.
bool rendererWindowPlaceImage(int tw, int th, float W, float H, float cx, float cy, RendererWindowView& view);
// The scene player's picking pixel for a mouse position over the placed image; false (nothing
// written) when the view holds no image.
bool rendererWindowPickPosition(const RendererWindowView& view, float mouseX, float mouseY, int* x, int* y);

// The manipulator's operations for a component's transform variables: translation with a
// position, rotation with a rotation, scale with a scale unless "Transform World Space" is on;
// the mode is local when scale is offered, else world with "Transform World Space", else local.
struct RendererWindowOperations {
  bool translate = false, rotate = false, scale = false;
  bool local = true;
  bool any() const { return translate || rotate || scale; }
};
RendererWindowOperations rendererWindowOperations(const Cvar* position, const Cvar* rotation, const Cvar* scale,
                                                  bool worldSpace);

// A transform split into its parts: translation from elements 3, 7 and 11, scale from the lengths
// of the columns of the rotation part, rotation from those columns normalised, in Euler degrees as
// the timeline converts a rotation matrix. `turnedAndScaled` is false (rotation and scale left at
// zero) when a column is shorter than kRendererWindowMinColumn, which would divide by zero; a
// matrix holding a value that is not a finite number gives `valid` false.
inline constexpr float kRendererWindowMinColumn = 1e-6f;
struct RendererWindowTransform {
  float position[3] = {};
  float rotation[3] = {};
  float scale[3] = {};
  bool turnedAndScaled = false;
  bool valid = false;
};
RendererWindowTransform rendererWindowSplitTransform(const Matrix& m);

// The inverse of a 4 by 4 matrix; false (out untouched) when it has none.
bool rendererWindowInvert(const Matrix& m, Matrix* out);

// One manipulator's edit written back: the change from the entry's world matrix to `manipulated`
// applied to the entry's local matrix (for a camera node, to the pose its position and rotation
// tracks give at `frame`), split and written into the variables present (rotation and scale only
// from a usable split), each written variable's owner told VariableChanged. With `autoKeys`, each
// written variable that is animatable and already keyed gets a key at `frame`. False when nothing
// was written (no inverse of the world matrix, or no finite result).
bool rendererWindowWriteBack(EngineComponent* component, const DebugDrawEntry& entry, const Matrix& manipulated,
                             Cvar* position, Cvar* rotation, Cvar* scale, bool autoKeys, int frame);
