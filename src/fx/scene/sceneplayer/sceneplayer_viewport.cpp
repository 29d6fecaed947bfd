/*
 * Answers the editor viewport's hooks from the first scene player of the current project, found
 * afresh on every call. Picking, overlay and camera hooks read or write fields on that player and
 * do nothing when there is none. The display hook writes the wireframe globals, and posedByTracks
 * marks camera components.
 */
#include "fx/scene/sceneplayer/sceneplayer_viewport.h"

#include "engine/graph/project.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/scene/camera_controller.h"
#include "fx/common/viewport_hooks.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/sceneplayer/sceneplayer_wireframe.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"

namespace {

// The first scene player of the current project, or null.
sceneplayerfx* currentScenePlayer() {
  if (!currentComponents) return nullptr;
  // Only the first match counts; null entries and other types are skipped.
  for (EngineComponent* c : *currentComponents)
    if (c && c->typeIndex == sceneplayerfx::kTypeIndex) return static_cast<sceneplayerfx*>(c);
  return nullptr;
}

}  // namespace

void install_sceneplayer_viewport() {
  ViewportHooks hooks;
  hooks.setPickPosition = [](int x, int y) {
    if (sceneplayerfx* player = currentScenePlayer()) {
      player->pickX = x;
      player->pickY = y;
    }
  };
  hooks.pickedComponent = []() -> EngineComponent* {
    sceneplayerfx* player = currentScenePlayer();
    return player ? player->pickedComponent : nullptr;
  };
  hooks.setOverlay = [](bool enabled) {
    if (sceneplayerfx* player = currentScenePlayer()) player->overlayEnabled = enabled;
  };
  hooks.attachCamera = [] {
    sceneplayerfx* player = currentScenePlayer();
    // Writes zero to the first value of the controller's detached variable, and only when a
    // controller exists.
    if (player && player->controller) player->controller->detached.value[0] = 0.0f;
  };
  // Does not need a scene player: it sets the globals that the wireframe pass reads.
  hooks.setDisplay = [](int bboxMode, int image) {
    viewportBBoxMode = bboxMode;
    viewportImageBuffer = image;
  };
  hooks.posedByTracks = [](const EngineComponent* component) {
    return component && component->typeIndex == camerafx::kTypeIndex;
  };
  viewportHooksInstall(hooks);
}
