#pragma once
// The camera controller: lets the user fly a camera. It owns a camera and may be linked to a
// scene camera (of a camera node or a loaded scene). While attached it follows the linked
// camera; once moved it is detached and keeps its own pose; with "follow detached" the linked
// camera, or the transform variables of the node that owns it, is dragged along.
//
// The scene player and the camera node make controllers and call Update once per frame before
// the camera renders; the editor's viewport moves them with MoveLocal and writes "detached".

#include <string>

#include "engine/core/math.h"
#include "engine/graph/cvar.h"
#include "engine/scene/entity.h"

struct CameraController {
  // A camera from entCreateCamera(90) named `name` with the given aspect; the six settings are
  // registered in a "controller" branch under the current cvar branch (which stays current).
  CameraController(const std::string& name, float aspect);
  // Frees the camera and takes the six settings out of their branch, so the tree never points
  // at them once they are gone. Destroy a controller before the tree that holds its branch.
  ~CameraController();
  CameraController(const CameraController&) = delete;
  CameraController& operator=(const CameraController&) = delete;

  // Moves along the controller's own axes (x right, y up, z forward) by move * "sensitivity";
  // `move` receives the world-space step. Detaches the controller.
  void MoveLocal(Vector& move);
  // Follows the linked camera while attached, copies its lens, writes a detached pose back when
  // following, and rebuilds the owned camera's world and view.
  void Update();

  bool IsDetached() const { return detached.value[0] > 0.5f; }
  bool IsFollowingDetached() const { return followDetached.value[0] > 0.5f; }

  Camera* camera = nullptr;          // owned
  Entity* linkedCamera = nullptr;    // followed, or null
  Matrix basis;                      // rows: right, up, forward (position in column 3), (0,0,0,1)

  Cvar sensitivity;     // "sensitivity" 0.01..10, default 1
  Cvar position;        // "position"
  Cvar direction;       // "direction" (forward axis), default (0, 0, 1)
  Cvar up;              // "up", default (0, 1, 0)
  Cvar detached;        // "detached" bool, default true
  Cvar followDetached;  // "follow detached" bool, default false
  CvarTreeNode* settingsBranch = nullptr;  // the "controller" branch holding the six settings
};

// One step of re-orthonormalising the rows of the upper-left 3x3 (in place): nearly orthonormal
// rows become more so; rows far from unit length are not normalised. Row 2 is rebuilt from the
// other two; column 3 and row 3 are untouched.
void Matrix3Orthonormalize(Matrix* m);
