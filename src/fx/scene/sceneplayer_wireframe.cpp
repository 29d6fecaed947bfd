// The scene player's wireframe overlay (empty for now: nothing is drawn).
#include "fx/scene/sceneplayer_wireframe.h"

#include "fx/scene/sceneplayerfx.h"

void sceneplayerRenderWireframe(sceneplayerfx* player, Camera* camera, Timestep timestep) {
  (void)player;
  (void)camera;
  (void)timestep;
}
