#pragma once
// The viewport's manipulator: translate arrows, rotate rings (about X, Y, Z and the screen) and
// scale boxes over a screen rectangle, seen through a camera's view and projection, that turn a
// mouse drag into a new 4x4 matrix; and a reference grid.
//
// Matrices are the engine's own (engine/core/math.h: row-major, column vectors, translation in
// elements 3, 7 and 11), the view and projection exactly as the renderer's cameras carry them
// (Camera::view, Camera::projection). The rectangle is the shown image: clip-space y = +1 is its
// top edge (the renderer draws with a flipped viewport) and depth runs 0 (near) .. 1 (far), so a
// point lands on the same pixel of the rectangle as in the rendered picture.
//
// Input is read from the user-interface library's IO (mouse position, left button down, clicked,
// released), so a headless context drives it. A drag runs from a left press on a handle to the
// left release. Several Manipulate calls in one frame are told apart by their order in the
// frame. Main thread only; one state for the program.
#include "engine/core/math.h"

struct ImDrawList;

namespace Manipulator {

// Which handles Manipulate offers; any combination.
enum Operation : unsigned {
  TRANSLATE_X = 1u << 0,
  TRANSLATE_Y = 1u << 1,
  TRANSLATE_Z = 1u << 2,
  ROTATE_X = 1u << 3,
  ROTATE_Y = 1u << 4,
  ROTATE_Z = 1u << 5,
  ROTATE_SCREEN = 1u << 6,
  SCALE_X = 1u << 7,
  SCALE_Y = 1u << 8,
  SCALE_Z = 1u << 9,
  TRANSLATE = 7u,
  ROTATE = 120u,
  SCALE = 896u,
};

// LOCAL: the handles follow the matrix's own axes (its columns, normalised; a column shorter
// than a small length falls back to the world axis). WORLD: the world axes at the matrix's
// position. Scale always acts on the matrix's own columns: that is the only scale that splits
// back into position, rotation and per-axis scale.
enum Mode { LOCAL, WORLD };

// Starts the manipulator's frame: a borderless, transparent, input-less window "gizmo" over the
// whole main viewport, whose draw list becomes this frame's (until SetDrawlist) and whose area
// becomes the rectangle (until SetRect). Call inside the library's frame, every frame.
void BeginFrame();

// The draw list the rest of this frame's calls draw into; null: the current window's. Each
// frame starts on the current window's.
void SetDrawlist(ImDrawList* drawList = nullptr);

// The screen rectangle (pixels, top-left corner and size) the projection's clip space maps onto.
void SetRect(float x, float y, float width, float height);

// Lines on the y = 0 plane of `model`, from -gridSize to +gridSize along its x and z, one every
// 100 units, at alpha 0.25; cut at the near plane and at the rectangle.
void DrawGrid(const Matrix& view, const Matrix& projection, const Matrix& model, float gridSize);

// Draws the handles of `operation` at `matrix` and, while one of them is dragged, writes the
// dragged result into `matrix`. True when this call changed `matrix`. `delta`, when given,
// receives the change made by this call (matrix after = delta * matrix before; identity when
// nothing changed, or when a scale was applied to a matrix that has no inverse).
bool Manipulate(const Matrix& view, const Matrix& projection, unsigned operation, Mode mode, Matrix& matrix,
                Matrix* delta = nullptr);

// True from the frame a left press lands on a handle through the frame of the left release (so
// the press and the release both belong to the manipulator, never to what lies under it).
bool IsUsing();

// True when the mouse is over a handle of a Manipulate call of this frame (or one is dragged).
bool IsOver();

// Where the handle `operation` (one bit) of this frame's most recent Manipulate call shows: a
// whole pixel of the screen where a press takes that handle (and no other). False when that call
// did not show the handle, or other handles cover all of it.
bool HandleScreenPoint(unsigned operation, float* x, float* y);

// Where the world point `point` shows in the rectangle, in screen pixels, through `view` and
// `projection`; false when it lies behind the near plane.
bool WorldToScreen(const Matrix& view, const Matrix& projection, const Vector& point, float* x, float* y);

}  // namespace Manipulator
