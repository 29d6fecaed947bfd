#pragma once
// Shared between the cvar tree and its file reader; not for other folders.

#include "engine/graph/cvar.h"

// A new loader placeholder (`loader_owned` set), owned by the tree until a registration adopts
// its value and destroys it, or the branch holding it is destroyed.
Cvar* cvarMakePlaceholder();

// A new curve for a curve the loader read. Loaded curves are handed to cvars that do not own
// them, so they live for the rest of the run.
CvarCurve* cvarMakeLoadedCurve();

// The number of options of a null-terminated option list (0 for null).
int cvarEnumOptionCount(const char** options);
