#pragma once
// Matrices the tests build their placements from.
#include "engine/core/math.h"

// A translation by (x, y, z) (row-major: the offset in the last column).
inline Matrix translation(float x, float y, float z) { return MatrixTranslation(x, y, z); }
