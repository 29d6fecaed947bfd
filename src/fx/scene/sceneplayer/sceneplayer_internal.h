#pragma once
// What the scene player's source files share among themselves (not for other nodes).
#include "fx/scene/scene_programs.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"

struct ShaderProgram;

// The background and fetch programs of all scene players (scenePrograms.sceneBackgroundProgram,
// scenePrograms.sceneFetchProgram) are null until the first Create.
// Builds both programs on the first call; later calls do nothing.
void scenePlayerSharedProgramsInit();
// Drops the pass functions' binding to `player` (it is going away).
void scenePassFunctionsForget(sceneplayerfx* player);
