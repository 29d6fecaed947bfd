// Installs the scene rendering nodes. Each class keeps its own install function beside it; this
// file only calls them, in registry order.
#include "engine/graph/registry.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/lightcomponent.h"
#include "fx/scene/materialnode.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/nullcomponent.h"
#include "fx/scene/raymarchproceduralfx.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/scenegroupfx.h"
#include "fx/scene/sceneplayer/sceneplayer_viewport.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "fx/scene/shadowmapcapturefx.h"
#include "fx/scene/voxelizationfx.h"

void fx_scene_install() {
  // One line per class: install_<class>();
  install_voxelizationfx();
  install_lightcomponent();
  install_camerafx();
  install_nullcomponent();
  install_scenegroupfx();
  install_meshrendererfx();
  install_materialnode();
  install_shadowmapcapturefx();
  install_raymarchproceduralfx();
  install_raytracerfx();
  install_sceneplayerfx();
  // The editor viewport's questions to the scene player.
  install_sceneplayer_viewport();
}
