/*
 * Forwards each viewport call to one file-level ViewportHooks set, all null until
 * viewportHooksInstall replaces the whole set and returns the previous one. Each forwarder tests
 * its hook and otherwise does nothing, returns null or returns false.
 */
#include "fx/common/viewport_hooks.h"

namespace {
ViewportHooks installed;
}  // namespace

ViewportHooks viewportHooksInstall(const ViewportHooks& hooks) {
  const ViewportHooks previous = installed;
  installed = hooks;
  return previous;
}

void viewportSetPickPosition(int x, int y) {
  if (installed.setPickPosition) installed.setPickPosition(x, y);
}

EngineComponent* viewportPickedComponent() { return installed.pickedComponent ? installed.pickedComponent() : nullptr; }

void viewportSetOverlay(bool enabled) {
  if (installed.setOverlay) installed.setOverlay(enabled);
}

void viewportAttachCamera() {
  if (installed.attachCamera) installed.attachCamera();
}

void viewportSetDisplay(int bboxMode, int image) {
  if (installed.setDisplay) installed.setDisplay(bboxMode, image);
}

bool viewportPosedByTracks(const EngineComponent* component) {
  return installed.posedByTracks && installed.posedByTracks(component);
}
