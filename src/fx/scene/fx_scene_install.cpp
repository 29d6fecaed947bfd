// Installs the scene rendering nodes. Each class keeps its own install function beside it; this
// file only calls them, in registry order.
#include "engine/graph/registry.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/sceneplayerfx.h"

void fx_scene_install() {
  // One line per class: install_<class>();
  install_sceneplayerfx();
}
