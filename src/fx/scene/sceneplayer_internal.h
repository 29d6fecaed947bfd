#pragma once
// What the scene player's source files share among themselves (not for other nodes).
#include "fx/scene/sceneplayerfx.h"

struct ShaderProgram;

// The background and fetch programs of all scene players; null until the first Create.
extern ShaderProgram* sceneBackgroundProgram;
extern ShaderProgram* sceneFetchProgram;
// Builds both programs on the first call; later calls do nothing.
void scenePlayerSharedProgramsInit();
// Drops the pass functions' binding to `player` (it is going away).
void scenePassFunctionsForget(sceneplayerfx* player);
