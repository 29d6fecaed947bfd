#pragma once
// What the editor's viewport asks of the current project's scene player without naming its
// class: the picking position it hands over, the component picked there, the overlay switch,
// the free camera put back on the scene's camera, the viewport's display choices (bounding
// boxes, the image the composite presents) and which nodes a manipulator poses from their tracks. The scene nodes' library fills the hooks at install
// (fx_scene_install); before that, or with no scene player, every call does nothing and every
// answer is empty. Main thread only.
class EngineComponent;

struct ViewportHooks {
  // The pixel of the player's picture that its picking pass identifies.
  void (*setPickPosition)(int x, int y) = nullptr;
  // The component the player's picking pass found at that pixel, or null.
  EngineComponent* (*pickedComponent)() = nullptr;
  // Whether the player draws its wireframe overlay.
  void (*setOverlay)(bool enabled) = nullptr;
  // The player's free camera follows the scene's camera again (Ctrl+D).
  void (*attachCamera)() = nullptr;
  // Bounding boxes drawn by the overlay (0 "None", 1 "All", 2 "Selected") and the image the
  // composite presents (0 the picture, else one of the renderer's targets).
  void (*setDisplay)(int bboxMode, int image) = nullptr;
  // Whether the node's pose is what its position and rotation tracks say at the cursor (a
  // camera), not last frame's matrix: a manipulator starts from the tracks then.
  bool (*posedByTracks)(const EngineComponent* component) = nullptr;
};

// Makes `hooks` the ones answering from now on; returns the previous ones (for a test to put back).
ViewportHooks viewportHooksInstall(const ViewportHooks& hooks);

// The installed calls; a missing hook does nothing, or answers null.
void viewportSetPickPosition(int x, int y);
EngineComponent* viewportPickedComponent();
void viewportSetOverlay(bool enabled);
void viewportAttachCamera();
void viewportSetDisplay(int bboxMode, int image);
bool viewportPosedByTracks(const EngineComponent* component);
