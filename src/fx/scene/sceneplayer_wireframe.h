#pragma once
// The scene player's wireframe overlay: the lights, cameras and entities of the graph drawn as
// helper shapes over the picture in the RenderWireframe pass, while the player's overlay switch
// is on. Main thread only.
#include "engine/renderer/timestep.h"

struct Camera;
class sceneplayerfx;

// Draws the overlay of `player` for `camera` into the current renderer's frame.
void sceneplayerRenderWireframe(sceneplayerfx* player, Camera* camera, Timestep timestep);
