#pragma once
// What the scene player's source files share among themselves (not for other nodes).
#include "fx/scene/sceneplayer/sceneplayerfx.h"

struct ShaderProgram;

// The background and fetch programs of all scene players, from the program library (the first
// Create asks for both).
ShaderProgram* sceneFetchProgram();
// Drops the pass functions' binding to `player` (it is going away).
void scenePassFunctionsForget(sceneplayerfx* player);
